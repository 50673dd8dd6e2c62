#include "configuring/native/lldpctl.hpp"

#include "utf8.hpp"

namespace ostrel::configuring::native::lldp {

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
  lldpctl_conn_t* connection = lldpctl_new(nullptr, nullptr, nullptr);
  if (connection == nullptr) return std::nullopt;
  return Connection(connection);
}

}  // namespace ostrel::configuring::native::lldp
