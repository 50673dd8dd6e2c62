// A telnet service on 127.0.0.1 played from a script: it accepts one connection, takes its steps in
// order and records every byte the client sends, until the client closes or the service resets. It
// listens on a free port, or on the one given (the device's 23, inside the device-service sandbox).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "file_descriptor.hpp"

namespace ostrel::test {

class ScriptedTelnetService {
 public:
  struct Send {
    std::string bytes;
  };
  struct Pause {
    std::chrono::milliseconds time;
  };
  // Waits until the client has sent this many bytes in all.
  struct AwaitReceived {
    std::size_t total;
  };
  // Ends the service's side of the stream; the client's bytes are still taken until it closes.
  struct Close {};
  // Aborts the connection once the client received all that was sent: its next read or write fails.
  struct Reset {};
  using Step = std::variant<Send, Pause, AwaitReceived, Close, Reset>;

  explicit ScriptedTelnetService(std::vector<Step> steps, std::uint16_t port = 0);
  ~ScriptedTelnetService();
  ScriptedTelnetService(const ScriptedTelnetService&) = delete;
  ScriptedTelnetService& operator=(const ScriptedTelnetService&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The bytes the client sent; waits for the service to finish.
  [[nodiscard]] const std::string& received();

 private:
  void play(std::vector<Step> steps);

  FileDescriptor listener_;
  std::uint16_t port_ = 0;
  std::string received_;
  std::thread player_;
};

}  // namespace ostrel::test
