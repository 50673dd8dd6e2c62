#include "support/daemon.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "support/certificates.hpp"
#include "support/free_port.hpp"
#include "support/unprivileged.hpp"

namespace ostrel::test {

DaemonDir::DaemonDir() {
  // The daemon finds its files beside its executable, so each test gets its own copy of it.
  std::error_code link_error;
  std::filesystem::create_hard_link(OSTREL_BINARY, binary(), link_error);
  if (link_error) std::filesystem::copy_file(OSTREL_BINARY, binary());
  const KeyPair pair = make_self_signed();
  dir_.write("tls/cert.pem", pair.certificate_pem);
  dir_.write("tls/key.pem", pair.private_key_pem);
  std::filesystem::create_directories(dir_.path() / "templates");
#ifdef OSTREL_SEED_REPOSITORY
  std::filesystem::copy(OSTREL_SEED_REPOSITORY, datastore(), std::filesystem::copy_options::recursive);
#endif
}

std::unique_ptr<RunningDaemon> RunningDaemon::start(const DaemonDir& dir, ProcessOptions extra) {
  return start_with(dir, std::move(extra), Process::start);
}

std::unique_ptr<RunningDaemon> RunningDaemon::start_unprivileged(const DaemonDir& dir, ProcessOptions extra,
                                                                 const std::vector<std::filesystem::path>& handed_over) {
  // Only the start runs unprivileged: the wait that follows reads the daemon's descriptors in /proc.
  return start_with(dir, std::move(extra), [&](const std::string& program, ProcessOptions options) {
    const Unprivileged unprivileged(handed_over);
    return Process::start(program, std::move(options));
  });
}

std::unique_ptr<RunningDaemon> RunningDaemon::start_with(
    const DaemonDir& dir, ProcessOptions extra,
    const std::function<Process(const std::string& program, ProcessOptions options)>& spawn) {
  if (extra.cwd.empty()) extra.cwd = dir.root().string();
  // First, so that a test's own setting wins.
  if (std::filesystem::exists(dir.datastore())) {
    extra.env.insert(extra.env.begin(), {"SYSREPO_REPOSITORY_PATH", dir.datastore().string()});
  }
  // A port found free can be taken by a parallel test before the daemon binds it: then try another.
  for (int attempt = 0;; ++attempt) {
    const std::uint16_t port = free_port();
    ProcessOptions options = extra;
    options.args.insert(options.args.end(), {"--ip", "127.0.0.1", "--port", std::to_string(port)});
    Process process = spawn(dir.binary().string(), std::move(options));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!process_listens_on(process.pid(), port)) {
      if (!process.running() || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (process.running() && process_listens_on(process.pid(), port)) {
      return std::unique_ptr<RunningDaemon>(new RunningDaemon(std::move(process), port));
    }
    process.wait_for(std::chrono::seconds(1));
    const std::string err = process.stderr_text();
    if (attempt < 3 && err.find("Address already in use") != std::string::npos) continue;
    ADD_FAILURE() << "the daemon did not come up\nstdout:\n" << process.stdout_text() << "\nstderr:\n" << err;
    return nullptr;
  }
}

std::string RunningDaemon::url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

std::size_t requests_begun(RunningDaemon& daemon, std::string_view method, std::string_view path) {
  const std::string log = daemon.process().stdout_text();
  const std::string request = fmt::format("req{{method={} uri=", method);
  std::size_t count = 0;
  for (std::size_t line = 0, end = 0; line < log.size(); line = end + 1) {
    end = log.find('\n', line);
    if (end == std::string::npos) end = log.size();
    const std::string_view text(log.data() + line, end - line);
    const auto at = text.find(request);
    if (at == std::string_view::npos || !text.ends_with("started processing request")) continue;
    std::string_view uri = text.substr(at + request.size());
    uri = uri.substr(0, uri.find(' '));
    // An HTTP/2 request's uri is whole, its scheme and authority before the path.
    if (uri.starts_with("https://")) uri.remove_prefix(std::min(uri.size(), uri.find('/', std::string_view("https://").size())));
    if (uri == path) ++count;
  }
  return count;
}

RunResult curl(std::vector<std::string> args, std::chrono::milliseconds timeout) {
  args.insert(args.begin(), {"-sS", "-k"});
  return run("/usr/bin/curl", ProcessOptions{.args = std::move(args)}, timeout);
}

}  // namespace ostrel::test
