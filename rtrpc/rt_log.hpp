// The switch SDK's log formatter: lines filtered under the log configuration that the SDK's kernel driver
// holds (read over the RPC before every line), written to standard error in the SDK's own form.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "rtrpc/records.hpp"
#include "rtrpc/transport.hpp"

// Module bit 19, "rtusr": the client's own lines.
inline constexpr std::uint64_t kLogModuleRtusr = 0x80000;

inline constexpr std::size_t kLogModuleNames = 45;
// Entry n names module bit n; entry 44 is the empty text, for no known module.
extern const char* const rtLogModuleName[kLogModuleNames];

// Writes one line unless the configuration filters it out: 0 written, 0xF011 filtered out, -1 for an
// invalid configuration type or a text that could not be formatted.
std::int32_t rt_log(std::uint32_t level, std::uint64_t module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The lowest set bit among bits 0 to 43 names the module; none of them, or any bit from 44 up: "".
const char* rt_log_moduleName_get(std::uint64_t module);

// Reads the driver's log configuration into the record, which is the message itself. Its failures
// write no line.
std::int32_t rtrpc_rt_log_config_get(rtrpc::LogConfig* config);

namespace rtrpc::log {

inline constexpr std::size_t kTextBuffer = 1024;
inline constexpr std::size_t kTextLimit = 1022;  // characters kept of a formatted text

// Reads the driver's log configuration through these system calls; its failures write no line.
std::int32_t read_config(const SystemCalls& system, LogConfig* config);

// Where a line's configuration comes from: rtrpc_rt_log_config_get for rt_log, another reader in tests.
using ConfigReader = std::int32_t (*)(LogConfig* config);

// rt_log with the configuration taken from the reader.
std::int32_t write_line(ConfigReader read, std::uint32_t level, std::uint64_t module, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

enum class Verdict : std::uint8_t { write, filtered, invalid_type };

// The filter of a line of this level and module under the configuration and the initialised flag.
Verdict filter(const LogConfig& config, std::uint32_t initialised, std::uint32_t level, std::uint64_t module);

// The output of one line: the block form when format is 1, else the one-line form.
std::string render(std::uint32_t format, std::uint32_t level, std::string_view module_name, const std::tm& time,
                   std::string_view text);

}  // namespace rtrpc::log
