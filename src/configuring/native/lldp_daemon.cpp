/*
 * Learns about the daemon from outside by running programs: pidof tells whether it runs, and the
 * init script starts or stops it. Both runs are limited by a bound, and their failures become
 * ConnectionFailed with a text that says which program failed and how.
 */
#include "configuring/native/lldp_daemon.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "configuring/native/program_environment.hpp"
#include "os_error.hpp"
#include "utf8.hpp"

namespace ostrel::configuring::native::lldp {
namespace {

constexpr std::array<const char*, 2> lldpd_programs{"/usr/sbin/lldpd", "/usr/bin/lldpd"};

// Any failure of stat counts as absent, not only a missing file.
bool exists(const char* path) {
  struct stat metadata {};
  return ::stat(path, &metadata) == 0;
}

// The error text of a program that could not be run to its end.
std::string not_run_text(std::string_view program, int error, std::chrono::milliseconds bound) {
  // The bound is shown in seconds without needless zeros: 60000 ms reads "60 s" and 1500 ms reads
  // "1.5 s".
  if (error == ETIMEDOUT) {
    return fmt::format("{} did not end within {:g} s", program, std::chrono::duration<double>(bound).count());
  }
  return os_error_text(error);
}

}  // namespace

tl::expected<models::ProtocolState, SwitchConfigError> status_check(std::chrono::milliseconds bound) {
  const auto pidof = run_program("pidof", {"lldpd"}, bound);
  if (!pidof) {
    const NativeLLDPError error = NativeLLDPError::ConnectionFailed{
        fmt::format("Failed to check lldpd status: {}", not_run_text("pidof", pidof.error(), bound))};
    return tl::unexpected(error.to_switch_config_error());
  }
  // Every other exit status is taken as not running, and the installed programs then decide
  // between Disable and NonExistant.
  if (pidof->exit_status == 0) return models::ProtocolState::Enable;
  for (const char* program : lldpd_programs) {
    if (exists(program)) return models::ProtocolState::Disable;
  }
  return models::ProtocolState::NonExistant;
}

tl::expected<void, NativeLLDPError> run_init_script(std::string_view action, std::chrono::milliseconds bound) {
  const std::string script(lldpd_init_script);
  const auto run = run_program(script, {std::string(action)}, bound);
  // The timeout is told apart first, since the script did start then and "Failed to execute" would
  // mislead.
  if (!run && run.error() == ETIMEDOUT) {
    return tl::unexpected(NativeLLDPError::ConnectionFailed{
        fmt::format("{} {} lldpd failed: {}", script, action, not_run_text("the init script", ETIMEDOUT, bound))});
  }
  if (!run) {
    return tl::unexpected(NativeLLDPError::ConnectionFailed{
        fmt::format("Failed to execute init_script {}: {}", script, os_error_text(run.error()))});
  }
  if (run->exit_status != 0) {
    // The script may print any bytes, so its error output is made valid UTF-8 before it goes into
    // the message.
    return tl::unexpected(NativeLLDPError::ConnectionFailed{
        fmt::format("{} {} lldpd failed: {}", script, action, utf8::to_lossy(run->standard_error))});
  }
  return {};
}

}  // namespace ostrel::configuring::native::lldp
