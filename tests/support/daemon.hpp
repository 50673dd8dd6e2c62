// The real daemon in a directory of its own: the binary installed beside "tls" and "templates", as on
// the device, started on a free loopback port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {

class DaemonDir {
 public:
  // Installs the binary, a fresh certificate and key in "tls", an empty "templates" directory and, with
  // the datastore stand-in, a seeded datastore repository in "sysrepo".
  DaemonDir();
  [[nodiscard]] std::filesystem::path root() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path datastore() const { return dir_.path() / "sysrepo"; }
  [[nodiscard]] std::filesystem::path binary() const { return dir_.path() / "ostrel"; }
  [[nodiscard]] const ScratchDir& scratch() const { return dir_; }
  std::filesystem::path write(std::string_view name, std::string_view content) const { return dir_.write(name, content); }

 private:
  ScratchDir dir_;
};

class RunningDaemon {
 public:
  // Starts the daemon on 127.0.0.1 and a free port and waits until it accepts connections.
  // Fails the current test (and returns null) when it does not come up.
  static std::unique_ptr<RunningDaemon> start(const DaemonDir& dir, ProcessOptions extra = {});
  // start, with the daemon running as the unprivileged user of Unprivileged when this process is root,
  // so that what that user may not read is refused to it; `handed_over` becomes that user's first.
  static std::unique_ptr<RunningDaemon> start_unprivileged(const DaemonDir& dir, ProcessOptions extra,
                                                           const std::vector<std::filesystem::path>& handed_over);

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path) const;  // https://127.0.0.1:<port><path>
  Process& process() { return process_; }

 private:
  RunningDaemon(Process process, std::uint16_t port) : process_(std::move(process)), port_(port) {}
  static std::unique_ptr<RunningDaemon> start_with(
      const DaemonDir& dir, ProcessOptions extra,
      const std::function<Process(const std::string& program, ProcessOptions options)>& spawn);
  Process process_;
  std::uint16_t port_;
};

// The daemon's log as requests_begun reads it: each request logged as it begins, without colours.
inline const std::vector<std::pair<std::string, std::optional<std::string>>> kRequestTraceEnv{
    {"OSTREL_LOG", "ostrel=info,trace_layer=debug"}, {"NO_COLOR", "1"}};
// How many requests of this method and path (query included) a daemon started with kRequestTraceEnv has
// begun to process: taken in, and passed to its lane where it has one.
[[nodiscard]] std::size_t requests_begun(RunningDaemon& daemon, std::string_view method, std::string_view path);

// curl against a running daemon: the given arguments plus -sS -k; returns its result.
RunResult curl(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace ostrel::test
