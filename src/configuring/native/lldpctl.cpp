#include "configuring/native/lldpctl.hpp"

#include <syslog.h>

#include <mutex>

#include "logging.hpp"
#include "utf8.hpp"

namespace ostrel::configuring::native::lldp {
namespace {

// The library logs with syslog severities.
logging::Level level_of(int severity) {
  if (severity <= LOG_ERR) return logging::Level::Error;
  if (severity == LOG_WARNING) return logging::Level::Warn;
  if (severity <= LOG_INFO) return logging::Level::Info;
  return logging::Level::Debug;
}

// Otherwise the library writes its lines to standard error, outside the log and its filter.
void log_library_line(int severity, const char* message) {
  const logging::Level level = level_of(severity);
  if (!logging::enabled(level, library_log_target)) return;
  logging::event(level, library_log_target, utf8::to_lossy(message != nullptr ? message : ""));
}

std::once_flag library_log_routed;

}  // namespace

Atom Atom::object(lldpctl_key_t key) const { return Atom(atom_ ? lldpctl_atom_get(get(), key) : nullptr); }

Atom Atom::local_port() const { return Atom(atom_ ? lldpctl_get_port(get()) : nullptr); }

bool Atom::set_int(lldpctl_key_t key, long value) const {
  return atom_ && lldpctl_atom_set_int(get(), key, value) != nullptr;
}

Atom Atom::first() const {
  lldpctl_atom_iter_t* at = atom_ ? lldpctl_atom_iter(get()) : nullptr;
  return Atom(at != nullptr ? lldpctl_atom_iter_value(get(), at) : nullptr);
}

tl::expected<long, NativeLLDPError> get_int(const Atom& atom, lldpctl_key_t key) {
  if (!atom) return tl::unexpected(NativeLLDPError::GetStateFailed{});
  const long value = lldpctl_atom_get_int(atom.get(), key);
  if (lldpctl_last_error(lldpctl_atom_get_connection(atom.get())) != LLDPCTL_NO_ERROR) {
    return tl::unexpected(NativeLLDPError::GetStateFailed{});
  }
  return value;
}

tl::expected<std::string, NativeLLDPError> get_str(const Atom& atom, lldpctl_key_t key) {
  const char* text = atom ? lldpctl_atom_get_str(atom.get(), key) : nullptr;
  if (text == nullptr) return tl::unexpected(NativeLLDPError::ParseOutputFailed{"Null string"});
  return utf8::to_lossy(text);
}

std::optional<Connection> Connection::open() {
  std::call_once(library_log_routed, [] { lldpctl_log_callback(log_library_line); });
  lldpctl_conn_t* connection = lldpctl_new(nullptr, nullptr, nullptr);
  if (connection == nullptr) return std::nullopt;
  return Connection(connection);
}

}  // namespace ostrel::configuring::native::lldp
