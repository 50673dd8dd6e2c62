/*
 * Translates between LLDPGlobalConfig and the text of lldpd's configuration file, in both
 * directions. Reading starts from defaults and lets each recognised line override them, passing
 * over what it does not know; writing produces the whole text anew, so other lines and comments in
 * the old file are not carried over. The interface names are not part of the configuration: they
 * travel separately as PortNames, taken from the daemon or from the previous file.
 */
#include "configuring/native/lldp_conf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "configuring/native/lldp_text.hpp"
#include "file_descriptor.hpp"
#include "files/file_io.hpp"
#include "utf8.hpp"
#include "white_space.hpp"

namespace ostrel::configuring::native::lldp {
namespace {

using models::lldp::LLDPDisplay;
using models::lldp::LLDPGlobalConfig;
using models::lldp::LLDPStatus;

// These words have to match the ones status_of_word compares with, or a saved mode would be read
// back as No.
std::string_view status_word(LLDPStatus status) {
  switch (status) {
    case LLDPStatus::No: return "disabled";
    case LLDPStatus::Rx: return "rx-only";
    case LLDPStatus::Tx: return "tx-only";
    case LLDPStatus::RxTx: return "rx-and-tx";
  }
  return "disabled";
}

// Unknown words fall to No together with "disabled".
LLDPStatus status_of_word(std::string_view word) {
  if (word == "rx-only") return LLDPStatus::Rx;
  if (word == "tx-only") return LLDPStatus::Tx;
  if (word == "rx-and-tx") return LLDPStatus::RxTx;
  return LLDPStatus::No;
}

// Calls `each` with every line of the text (without its line feed) until it returns false.
template <class Each>
void for_each_line(std::string_view content, Each&& each) {
  // A final line feed adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\nb" gives an
  // empty line between them.
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    if (!each(content.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    content.remove_prefix(end + 1);
  }
}

// Lines are applied in file order, so a later line for the same setting or port replaces an
// earlier one.
void apply_line(std::string_view line, LLDPGlobalConfig& config) {
  const auto words = white_space::split(line);
  if (words.size() == 4 && words[0] == "configure" && words[1] == "lldp") {
    // A number that does not parse or exceeds 65535 leaves the value as it was: "tx-interval
    // 70000" keeps the default 30 if no earlier line set another.
    const auto value = parse_unsigned(words[3], 10, std::numeric_limits<std::uint16_t>::max());
    if (value && words[2] == "tx-interval") config.tx_interval = static_cast<std::uint16_t>(*value);
    if (value && words[2] == "tx-hold") config.tx_hold = static_cast<std::uint16_t>(*value);
  }
  // These four are compared as whole text, so they match only with single spaces between the
  // words, unlike the lines that are split into words.
  if (line == "configure lldp capabilities-advertisements") config.capabilities = LLDPDisplay::Show;
  if (line == "unconfigure lldp capabilities-advertisements") config.capabilities = LLDPDisplay::Hide;
  if (line == "configure lldp management-addresses-advertisements") config.management_address = LLDPDisplay::Show;
  if (line == "unconfigure lldp management-addresses-advertisements") config.management_address = LLDPDisplay::Hide;
  if (words.size() == 6 && words[0] == "configure" && words[1] == "ports" && words[3] == "lldp" &&
      words[4] == "status") {
    // The port array must be present before this line runs; parse_lldpd_conf_text fills it before
    // the first call.
    if (const auto port = port_of_interface(words[2])) (*config.ports)[*port] = status_of_word(words[5]);
  }
}

// The file's complete lines up to the first that could not be read, or nothing when it cannot be opened.
std::optional<std::string> read_readable_lines(const char* path) {
  const FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::string content;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count == 0) return content;
    if (count < 0) {
      // A read interrupted by a signal is repeated and does not count as a failure.
      if (errno == EINTR) continue;
      // Drops the piece of a line after the last line feed, so that a value cut in half, such as
      // "tx-interval 1" from "tx-interval 120", is never applied. Without any line feed nothing is
      // kept.
      const std::size_t last_line_end = content.rfind('\n');
      content.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
      return content;
    }
    content.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

}  // namespace

LLDPGlobalConfig parse_lldpd_conf_text(std::string_view content) {
  LLDPGlobalConfig config{.state = models::ProtocolState::Disable,
                          .tx_interval = default_tx_interval,
                          .tx_hold = default_tx_hold,
                          .capabilities = LLDPDisplay::Show,
                          .management_address = LLDPDisplay::Show,
                          .ports = models::PortArray<LLDPStatus>{}};
  for_each_line(content, [&config](std::string_view line) {
    // Returning false ends the walk, yet the lines already applied stay in the result.
    if (!utf8::is_valid(line)) return false;
    const std::string_view trimmed = white_space::trim(line);
    if (!trimmed.empty() && !trimmed.starts_with('#')) apply_line(trimmed, config);
    return true;
  });
  return config;
}

// The string made by value_or lives until the whole expression is done, so the view of it stays
// valid throughout the parse.
LLDPGlobalConfig parse_lldpd_conf() { return parse_lldpd_conf_text(read_readable_lines(lldpd_conf_path).value_or("")); }

std::string lldpd_conf_text(const LLDPGlobalConfig& config, const PortNames& names) {
  // An unset display is written as "unconfigure". Leaving the line out would not do the same,
  // because the parser takes a missing line as Show.
  const auto advertised = [](const std::optional<LLDPDisplay>& display) {
    return display == LLDPDisplay::Show ? "configure" : "unconfigure";
  };
  std::string text = fmt::format(
      "configure lldp tx-interval {}\n"
      "configure lldp tx-hold {}\n"
      "{} lldp capabilities-advertisements\n"
      "{} lldp management-addresses-advertisements\n",
      config.tx_interval.value_or(default_tx_interval), config.tx_hold.value_or(default_tx_hold),
      advertised(config.capabilities), advertised(config.management_address));
  for (std::size_t port = 0; port < names.size(); ++port) {
    if (!names[port]) continue;
    // A configuration without port modes writes "disabled" for each named port.
    const LLDPStatus status = config.ports ? (*config.ports)[port] : LLDPStatus::No;
    text += fmt::format("configure ports {} lldp status {}\n", *names[port], status_word(status));
  }
  return text;
}

tl::expected<void, NativeLLDPError> save_to_lldpd_conf(const LLDPGlobalConfig& config, const PortNames& names) {
  if (!files::file_io::replace_file(lldpd_conf_path, lldpd_conf_text(config, names))) {
    return tl::unexpected(NativeLLDPError::WriteConfigFailed{});
  }
  return {};
}

tl::expected<void, std::string> remove_leftover_temporaries() {
  return files::file_io::remove_leftover_temporaries(lldpd_conf_path);
}

PortNames port_names_of_text(std::string_view content) {
  PortNames names;
  // The whole text is checked at once here, so one bad byte gives no names, whereas
  // parse_lldpd_conf_text keeps the lines before it.
  if (!utf8::is_valid(content)) return names;
  for_each_line(content, [&names](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("configure ports")) return true;
    const auto words = white_space::split(line);
    // A bare "configure ports" has only two words, and words[2] would be out of range.
    if (words.size() < 3) return true;
    if (const auto port = port_of_interface(words[2])) names[*port] = std::string(words[2]);
    return true;
  });
  return names;
}

PortNames port_names_of_lldpd_conf() {
  const auto content = files::file_io::read_whole_file(lldpd_conf_path);
  return content ? port_names_of_text(*content) : PortNames{};
}

}  // namespace ostrel::configuring::native::lldp
