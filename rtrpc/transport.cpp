#include "rtrpc/transport.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rtrpc/result.hpp"
#include "rtrpc/rt_log.hpp"

std::atomic<rtrpc_unitTranslate_fn> rtrpc_unitId2remoteUnit_translate{nullptr};
std::atomic<rtrpc_pktTx_fn> rtrpc_pkt_tx{nullptr};

namespace rtrpc {
namespace {

// Both variants of strerror_r, so that the same code builds against glibc and uClibc.
[[maybe_unused]] const char* error_text(int result, const char* buffer) { return result == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* error_text(const char* result, const char*) { return result; }

void write_failure_line(const char* format, int error_number) {
  char buffer[128] = {};
  const char* text = error_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  rt_log(1, kLogModuleRtusr, format, error_number, text);
}

constexpr SystemCalls kOperatingSystem{
    .open_socket = ::socket,
    .set_option = ::setsockopt,
    .get_option = ::getsockopt,
    .close_socket = ::close,
    .allocate = std::malloc,
    .release = std::free,
    .report_failure = write_failure_line,
};

}  // namespace

const SystemCalls& operating_system() { return kOperatingSystem; }

std::int32_t exchange(const SystemCalls& system, Direction direction, std::uint32_t unit,
                      std::uint32_t command, void* buffer, std::uint32_t length, FailureLines lines) {
  if (const auto hook = rtrpc_unitId2remoteUnit_translate.load()) {
    std::uint32_t unit_variable = unit;
    if (hook(unit, &unit_variable, reinterpret_cast<std::uintptr_t>(buffer), length) != 0) return kOk;
  }
  const int fd = system.open_socket(AF_INET, kRpcSocketType, kRpcProtocol);
  if (fd < 0) {
    const int error_number = errno;
    if (lines == FailureLines::written) system.report_failure("socket error(%d) %s", error_number);
    return kTransportFailed;
  }
  if (length > UINT32_MAX - kHeaderLength) {
    system.close_socket(fd);
    return kOutOfMemory;
  }
  const std::uint32_t record_length = length + kHeaderLength;
  auto* const record = static_cast<std::uint8_t*>(system.allocate(record_length));
  if (record == nullptr) {
    system.close_socket(fd);
    return kOutOfMemory;
  }
  std::memset(record, 0, kHeaderLength);
  if (length != 0) std::memcpy(record + kHeaderLength, buffer, length);

  int status = 0;
  if (direction == Direction::set) {
    status = system.set_option(fd, kRpcLevel, static_cast<int>(command), record, record_length);
  } else {
    socklen_t option_length = record_length;
    status = system.get_option(fd, kRpcLevel, static_cast<int>(command), record, &option_length);
  }
  if (status != 0) {
    const int error_number = errno;
    if (lines == FailureLines::written) {
      system.report_failure(direction == Direction::set ? "setsockopt error(%d) %s" : "getsockopt error(%d) %s",
                            error_number);
    }
    system.release(record);
    system.close_socket(fd);
    return kTransportFailed;
  }
  system.close_socket(fd);
  if (length != 0) std::memcpy(buffer, record + kHeaderLength, length);
  std::int32_t result = 0;
  std::memcpy(&result, record + kResultAt, sizeof result);
  system.release(record);
  return result;
}

}  // namespace rtrpc

std::int32_t rtrpc_msg_set(std::uint32_t unit, std::uint32_t command, void* buffer, std::uint32_t length) {
  return rtrpc::exchange(rtrpc::operating_system(), rtrpc::Direction::set, unit, command, buffer, length,
                         rtrpc::FailureLines::written);
}

std::int32_t rtrpc_msg_get(std::uint32_t unit, std::uint32_t command, void* buffer, std::uint32_t length) {
  return rtrpc::exchange(rtrpc::operating_system(), rtrpc::Direction::get, unit, command, buffer, length,
                         rtrpc::FailureLines::written);
}

void rtrpc_unitIdTranslateFunc_reg(rtrpc_unitTranslate_fn hook) { rtrpc_unitId2remoteUnit_translate.store(hook); }

void rtrpc_txFunc_reg(rtrpc_pktTx_fn function) { rtrpc_pkt_tx.store(function); }
