// Holds idle TLS connections to a server and reports what they cost it in memory: the resident and
// proportional set sizes of the server's processes before, with the connections open (after the
// handshake, and after one GET each when asked), and after they are closed, at once and later.
// Usage: idle_connections --port PORT --pids PID[,PID...] [--protocol h1|h2] [--count N] [--get PATH]
//                         [--settle SECONDS] [--after-close SECONDS]
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/held_tls_connection.hpp"

namespace {

using ostrel::test::HeldProtocol;
using ostrel::test::HeldTlsConnection;
using ostrel::test::ProcessMemory;

struct Options {
  std::uint16_t port = 0;
  std::vector<int> pids;
  HeldProtocol protocol = HeldProtocol::Http1;
  std::size_t count = 1000;
  std::string get_path;
  unsigned settle_seconds = 2;
  unsigned after_close_seconds = 60;
};

template <typename Number>
std::optional<Number> number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<int>> pid_list(std::string_view text) {
  std::vector<int> pids;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto pid = number<int>(text.substr(0, comma));
    if (!pid) return std::nullopt;
    pids.push_back(*pid);
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  return pids;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string_view value = argv[i + 1];
    bool ok = true;
    if (name == "--port") {
      const auto port = number<std::uint16_t>(value);
      ok = port.has_value();
      options.port = port.value_or(0);
    } else if (name == "--pids") {
      auto pids = pid_list(value);
      ok = pids.has_value() && !pids->empty();
      if (ok) options.pids = std::move(*pids);
    } else if (name == "--protocol") {
      ok = value == "h1" || value == "h2";
      options.protocol = value == "h2" ? HeldProtocol::Http2 : HeldProtocol::Http1;
    } else if (name == "--count") {
      const auto count = number<std::size_t>(value);
      ok = count.has_value() && *count > 0;
      options.count = count.value_or(0);
    } else if (name == "--get") {
      options.get_path = value;
      ok = value.starts_with('/');
    } else if (name == "--settle" || name == "--after-close") {
      const auto seconds = number<unsigned>(value);
      ok = seconds.has_value();
      (name == "--settle" ? options.settle_seconds : options.after_close_seconds) = seconds.value_or(0);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "idle_connections: bad option %s %s\n", argv[i], argv[i + 1]);
      return std::nullopt;
    }
  }
  if (argc % 2 != 1 || options.port == 0 || options.pids.empty()) {
    std::fprintf(stderr, "usage: idle_connections --port PORT --pids PID[,PID...] [--protocol h1|h2] [--count N] "
                         "[--get PATH] [--settle SECONDS] [--after-close SECONDS]\n");
    return std::nullopt;
  }
  return options;
}

ProcessMemory total_memory(const std::vector<int>& pids) {
  ProcessMemory total;
  for (const int pid : pids) {
    const auto memory = ostrel::test::process_memory(pid);
    total.rss_kib += memory.rss_kib;
    total.pss_kib += memory.pss_kib;
  }
  return total;
}

void report(std::string_view when, const ProcessMemory& memory, const ProcessMemory& before, std::size_t connections) {
  fmt::print("{:<14} rss {:>8} kB  pss {:>8} kB", when, memory.rss_kib, memory.pss_kib);
  if (connections > 0) {
    const auto per = [&](std::size_t now, std::size_t was) { return (static_cast<double>(now) - static_cast<double>(was)) / static_cast<double>(connections); };
    fmt::print("  per connection: rss {:.1f} kB  pss {:.1f} kB", per(memory.rss_kib, before.rss_kib),
               per(memory.pss_kib, before.pss_kib));
  }
  fmt::print("\n");
  std::fflush(stdout);
}

// Each connection is a descriptor here too.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) return 2;
  raise_descriptor_limit();
  const auto settle = [&] { std::this_thread::sleep_for(std::chrono::seconds(options->settle_seconds)); };

  const auto before = total_memory(options->pids);
  report("before", before, before, 0);
  std::vector<std::unique_ptr<HeldTlsConnection>> connections;
  connections.reserve(options->count);
  for (std::size_t i = 0; i < options->count; ++i) {
    connections.push_back(std::make_unique<HeldTlsConnection>(options->port, options->protocol));
    if (!connections.back()->opened()) {
      std::fprintf(stderr, "idle_connections: connection %zu could not be opened\n", i + 1);
      return 1;
    }
  }
  settle();
  report("open", total_memory(options->pids), before, options->count);
  if (!options->get_path.empty()) {
    for (auto& connection : connections) {
      if (connection->get(options->get_path) != 200) {
        std::fprintf(stderr, "idle_connections: GET %s was not answered 200\n", options->get_path.c_str());
        return 1;
      }
    }
    settle();
    report("after GET", total_memory(options->pids), before, options->count);
  }
  connections.clear();
  settle();
  report("closed", total_memory(options->pids), before, 0);
  if (options->after_close_seconds > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(options->after_close_seconds));
    report(fmt::format("closed +{}s", options->after_close_seconds), total_memory(options->pids), before, 0);
  }
  return 0;
}
