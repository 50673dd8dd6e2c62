// An in-process stand-in for the operating-system calls of one transport exchange: records what the
// transport hands over and plays the driver's part or a failure.
#pragma once

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rtrpc/transport.hpp"

namespace rtrpc::test {

struct FakeDriver {
  // What the transport did.
  int opened = 0;
  int socket_type = -1;
  int closed = 0;
  int allocated = 0;
  int released = 0;
  int option_calls = 0;
  int level = -1;
  int option_name = -1;
  socklen_t option_length = 0;
  std::vector<std::uint8_t> sent;
  std::vector<std::string> reports;
  // What it meets.
  int socket_errno = 0;
  int option_errno = 0;
  bool allocation_fails = false;
  std::function<void(std::vector<std::uint8_t>&)> driver;  // rewrites the record in place
};

// The one driver the fake calls reach; each test resets it.
inline FakeDriver fake;

inline constexpr int kFakeFd = 41;

// Only the RPC socket, and only close-on-exec.
inline int fake_socket(int domain, int type, int protocol) {
  fake.socket_type = type;
  if (domain != AF_INET || type != (SOCK_RAW | SOCK_CLOEXEC) || protocol != 255) return errno = EINVAL, -1;
  if (fake.socket_errno != 0) return errno = fake.socket_errno, -1;
  ++fake.opened;
  return kFakeFd;
}

inline int fake_option(int fd, int level, int name, void* record, socklen_t length) {
  ++fake.option_calls;
  fake.level = level;
  fake.option_name = name;
  fake.option_length = length;
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  fake.sent.assign(bytes, bytes + length);
  if (fd != kFakeFd) return errno = EBADF, -1;
  if (fake.option_errno != 0) return errno = fake.option_errno, -1;
  if (fake.driver) {
    std::vector<std::uint8_t> answer = fake.sent;
    fake.driver(answer);
    std::memcpy(record, answer.data(), length);
  }
  return 0;
}

inline int fake_set_option(int fd, int level, int name, const void* value, socklen_t length) {
  return fake_option(fd, level, name, const_cast<void*>(value), length);
}

inline int fake_get_option(int fd, int level, int name, void* value, socklen_t* length) {
  return fake_option(fd, level, name, value, *length);
}

inline int fake_close(int) { return ++fake.closed, 0; }

inline void* fake_allocate(std::size_t size) {
  if (fake.allocation_fails) return nullptr;
  ++fake.allocated;
  return std::malloc(size);
}

inline void fake_release(void* block) {
  ++fake.released;
  std::free(block);
}

inline void fake_report(const char* format, int error_number) {
  fake.reports.push_back(std::string(format) + " / " + std::to_string(error_number));
}

inline constexpr SystemCalls kFakeSystem{
    .open_socket = fake_socket,
    .set_option = fake_set_option,
    .get_option = fake_get_option,
    .close_socket = fake_close,
    .allocate = fake_allocate,
    .release = fake_release,
    .report_failure = fake_report,
};

// A stub sender through the fake system, as rtrpc_msg_set/rtrpc_msg_get send through the real one.
struct FakeSender {
  std::int32_t operator()(Direction direction, std::uint32_t unit, std::uint32_t command, void* message,
                          std::uint32_t length) const {
    return exchange(kFakeSystem, direction, unit, command, message, length, FailureLines::written);
  }
};

// Host-order word bytes spelled out per byte order, so that the goldens also hold on the big-endian target.
inline std::vector<std::uint8_t> word_bytes(std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  if constexpr (std::endian::native == std::endian::big) {
    return {b[0], b[1], b[2], b[3]};
  } else {
    return {b[3], b[2], b[1], b[0]};
  }
}

inline void put_word(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  const auto word = word_bytes(value);
  std::copy(word.begin(), word.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace rtrpc::test
