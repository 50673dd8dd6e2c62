#include "support/stalled_senders.hpp"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "support/process.hpp"

namespace ostrel::test {
namespace {

// The number after `key` in an ss line ("notsent:123", or "tb4194304" inside "skmem:(...)"); ss leaves
// out some fields when they are 0, and the caller says what their absence means.
std::optional<std::size_t> field(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t value = 0;
  std::size_t digits = 0;
  for (auto i = at + key.size(); i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<std::size_t>(line[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// A connection's line of `ss -tmniO`: its socket's memory ("skmem:(...,tbSNDBUF,...,wQUEUED,...)") and
// its TCP state, where ss leaves out a shut window (snd_wnd 0) and nothing unsent (notsent 0). The
// kernel reports a socket writable only while its free room is at least half of what it holds queued.
bool stalled(std::string_view line) {
  const auto memory_at = line.find("skmem:(");
  if (memory_at == std::string_view::npos) return false;
  const auto memory = line.substr(memory_at, line.find(')', memory_at) - memory_at);
  const auto send_buffer = field(memory, ",tb");
  const auto queued = field(memory, ",w");
  if (!send_buffer || !queued) return false;
  const bool window_shut = field(line, " snd_wnd:").value_or(0) == 0;
  const bool waiting = field(line, " notsent:").value_or(0) > 0;
  const bool no_room = 2 * (*send_buffer - std::min(*queued, *send_buffer)) < *queued;
  return window_shut && waiting && no_room;
}

}  // namespace

bool all_stalled(std::uint16_t port, std::size_t count) {
  const RunResult listed =
      run("/usr/bin/ss", {.args = {"-tmniOH", "state", "established", "sport", "=", ":" + std::to_string(port)}});
  if (listed.status != 0) return false;
  std::istringstream lines(listed.out);
  std::size_t connections = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (!stalled(line)) return false;
    ++connections;
  }
  return connections >= count;
}

}  // namespace ostrel::test
