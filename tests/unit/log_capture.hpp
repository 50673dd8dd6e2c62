// Captures the lines of the logger in tests: a logger with the given filter writes into a packet socket
// pair, so that every write(2) arrives as one message and can be told apart.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "log_filter.hpp"
#include "logging.hpp"

namespace ostrel::logging::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view directives, bool colour = false)
      : sockets_(open_pair()), logger_(parse(directives), colour, sockets_[1]) {}
  ~LogCapture() {
    ::close(sockets_[0]);
    ::close(sockets_[1]);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The writes so far, one element per write(2).
  [[nodiscard]] std::vector<std::string> writes() const {
    std::vector<std::string> received;
    std::vector<char> buffer(1 << 20);
    while (true) {
      const auto n = ::recv(sockets_[0], buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    return received;
  }

  // The lines so far without their timestamps and line feeds; each must have come in a write of its own.
  [[nodiscard]] std::vector<std::string> lines() const {
    static const std::regex timestamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ([^\n]*)\n)");
    std::vector<std::string> result;
    for (const auto& write : writes()) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(write, match, timestamped)) << write;
      result.push_back(match.size() > 1 ? match[1].str() : write);
    }
    return result;
  }

 private:
  static std::array<int, 2> open_pair() {
    std::array<int, 2> fds{-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds.data()), 0);
    return fds;
  }
  static Filter parse(std::string_view directives) {
    auto filter = Filter::parse(directives);
    EXPECT_TRUE(filter.has_value()) << directives;
    return filter ? std::move(*filter) : Filter::default_filter();
  }

  std::array<int, 2> sockets_;
  testing::ScopedLogger logger_;
};

}  // namespace ostrel::logging::test
