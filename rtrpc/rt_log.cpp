/*
 * Turns a printf-style call into one line on standard error, if the driver's log configuration
 * lets it through. rt_log and write_line differ in the reader they hand to write_formatted_line,
 * which fetches the configuration, applies filter, formats into a shared buffer, has render build
 * the whole line and issues one write. The last initialised flag read outlives the call, so a
 * failed read falls back on it. filter and render touch no shared state.
 */
#include "rtrpc/rt_log.hpp"

#include <unistd.h>

#include <cstdarg>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "rtrpc/debug.hpp"
#include "rtrpc/result.hpp"
#include "rtrpc/stub.hpp"
#include "rtrpc/transport.hpp"

// A name's position is its bit number, so an insertion would shift the names after it.
const char* const rtLogModuleName[kLogModuleNames] = {
    "general", "flowctrl", "init", "l2",     "mirror", "nic",     "port",     "qos",       "rate",
    "stat",    "stp",      "switch", "trap", "trunk",  "vlan",    "pie",      "hal",       "dal",
    "rtdrv",   "rtusr",    "diagshell", "unittest", "oam", "l3",  "rtcore",   "eee",       "sec",
    "led",     "time",     "acl",    "mpls", "diag",   "stack",   "common",   "tunnel",    "openflow",
    "capwap",  "mcast",    "ipmcast", "bpe", "bsp",    "phy",     "vxlan",    "sds",       "",
};

namespace {

using LogConfigRead = rtrpc::stubs::rtrpc_rt_log_config_get;
// read_config sends the record itself as the message, so the two sizes must agree.
static_assert(LogConfigRead::kGroup.size == sizeof(rtrpc::LogConfig));
constexpr std::uint32_t kBlockFormat = 1;
constexpr std::uint32_t kNoLevel = 9;

// The driver's log-initialised flag as last read, the text buffer, and the lock that serialises lines.
std::atomic<std::uint32_t> log_init{0};
// Shared by all calls, so it is filled and read only under line_mutex.
char text_buffer[rtrpc::log::kTextBuffer];
std::mutex line_mutex;

// A number as printf's "%0<width>d" writes it.
std::string padded(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

}  // namespace

namespace rtrpc::log {

Verdict filter(const LogConfig& config, std::uint32_t initialised, std::uint32_t level, std::uint64_t module) {
  // A zero flag bypasses even the type check: the line is written whatever the configuration
  // holds.
  if (initialised == 0) return Verdict::write;
  const auto low_word = static_cast<std::uint32_t>(module);
  switch (config.type) {
    case 0:
      // Lower levels pass first: threshold 6 lets 6 through and stops 7, while threshold 9 stops
      // every level.
      if (config.threshold == kNoLevel || level >= kNoLevel || level > config.threshold) return Verdict::filtered;
      break;
    case 1:
      // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
      // Mask 0x8 passes level 3 alone.
      if (level >= 32 || (config.level_mask & (std::uint32_t{1} << level)) == 0) return Verdict::filtered;
      break;
    default:
      return Verdict::invalid_type;
  }
  // One shared bit is enough: module 0x80000 passes mask 0x80001.
  return (low_word & config.module_mask) == 0 ? Verdict::filtered : Verdict::write;
}

std::string render(std::uint32_t format, std::uint32_t level, std::string_view module_name, const std::tm& time,
                   std::string_view text) {
  const std::string number = std::to_string(static_cast<std::int32_t>(level));
  const std::string clock = padded(time.tm_hour, 2) + ":" + padded(time.tm_min, 2) + ":" + padded(time.tm_sec, 2);
  std::string line;
  if (format == kBlockFormat) {
    line += "* ------------------------------------------------------------\n\n";
    line += "* Level : " + number + "\n\n";
    line.append("* Module: ").append(module_name).append("\n\n");
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    line += "* Date  : " + padded(time.tm_year + 1900, 4) + "-" + padded(time.tm_mon + 1, 2) + "-" +
            padded(time.tm_mday, 2) + "\n\n";
    line += "* Time  : " + clock + "\n\n";
    line.append("* Log   : ").append(text).append("\n\n");
  } else {
    line.append("[").append(number).append("][").append(module_name).append("] ").append(clock).append(" ");
    line.append(text).append("\n");
  }
  return line;
}

}  // namespace rtrpc::log

const char* rt_log_moduleName_get(std::uint64_t module) {
  // Bits 0 to 43. The zero test below also keeps 0 away from __builtin_ctzll, whose result is
  // undefined for it; 0x80000 gives 19, "rtusr".
  constexpr std::uint64_t kKnownBits = (std::uint64_t{1} << 44) - 1;
  if (module == 0 || (module & ~kKnownBits) != 0) return rtLogModuleName[44];
  return rtLogModuleName[__builtin_ctzll(module)];
}

namespace {

std::int32_t write_formatted_line(rtrpc::log::ConfigReader read, std::uint32_t level, std::uint64_t module,
                                  const char* format, std::va_list arguments) {
  rtrpc::LogConfig config;
  if (read(&config) == rtrpc::kOk) {
    log_init = config.initialised;
  } else {
    // With module_mask now 0, a nonzero flag from an earlier read filters the line; a zero flag
    // writes it with an empty module name.
    config = {};
  }
  // The flag is read and the line written under the lock, so that concurrent lines never mix.
  const std::lock_guard lock(line_mutex);
  switch (rtrpc::log::filter(config, log_init, level, module)) {
    case rtrpc::log::Verdict::filtered:
      return rtrpc::kLogFiltered;
    case rtrpc::log::Verdict::invalid_type:
      return -1;
    case rtrpc::log::Verdict::write:
      break;
  }
  // The size of 1023 includes the terminating zero. A longer text is cut, not refused, since
  // vsnprintf then returns its full length, which is not negative.
  if (std::vsnprintf(text_buffer, rtrpc::log::kTextLimit + 1, format, arguments) < 0) return -1;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Only bits that the mask enables can name the line: module 0x80008 under mask 0x80000 gives
  // "rtusr", not "l2".
  const char* const name = rt_log_moduleName_get(config.module_mask & static_cast<std::uint32_t>(module));
  const std::string line = rtrpc::log::render(config.format, level, name, local, text_buffer);
  // Errors of the write are not checked: there is nowhere left to report them.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  return 0;
}

}  // namespace

namespace rtrpc::log {

std::int32_t read_config(const SystemCalls& system, LogConfig* config) {
  // Silent because a failure line sent through rt_log would start another read, and with it
  // another failure. The exchange is called directly, so the stub's unit-translation hook does not
  // run.
  constexpr stub::Operation kRead = LogConfigRead::kOperation;
  return exchange(system, kRead.direction, stub::kFixedUnit, kRead.command(), config, sizeof *config,
                  FailureLines::silent);
}

std::int32_t write_line(ConfigReader read, std::uint32_t level, std::uint64_t module, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::int32_t result = write_formatted_line(read, level, module, format, arguments);
  va_end(arguments);
  return result;
}

}  // namespace rtrpc::log

std::int32_t rtrpc_rt_log_config_get(rtrpc::LogConfig* config) {
  return rtrpc::log::read_config(rtrpc::operating_system(), config);
}

std::int32_t rt_log(std::uint32_t level, std::uint64_t module, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::int32_t result = write_formatted_line(rtrpc_rt_log_config_get, level, module, format, arguments);
  va_end(arguments);
  return result;
}
