// lldpd's client library behind owning handles: a connection released when it goes, object
// references given back when they go, texts copied before the object that lends them is released.
#pragma once

#include <lldpctl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "configuring/native/lldp_error.hpp"

namespace ostrel::configuring::native::lldp {

// One reference to a library object, or none (the library's null).
class Atom {
 public:
  explicit Atom(lldpctl_atom_t* atom) : atom_(atom) {}

  [[nodiscard]] explicit operator bool() const { return atom_ != nullptr; }
  [[nodiscard]] lldpctl_atom_t* get() const { return atom_.get(); }

  // The object under `key`; none when the library gives none.
  [[nodiscard]] Atom object(lldpctl_key_t key) const;
  // The local port of an interface; none when the library gives none.
  [[nodiscard]] Atom local_port() const;
  // False when the library refuses the value.
  [[nodiscard]] bool set_int(lldpctl_key_t key, long value) const;

  // Calls `each` with every element of a list the library gives, in the library's order, until it
  // returns false; false then.
  template <class Each>
  bool for_each(Each&& each) const {
    for (lldpctl_atom_iter_t* at = atom_ ? lldpctl_atom_iter(get()) : nullptr; at != nullptr;
         at = lldpctl_atom_iter_next(get(), at)) {
      Atom element(lldpctl_atom_iter_value(get(), at));
      if (element && !each(element)) return false;
    }
    return true;
  }
  // The element the list's first iterator points at.
  [[nodiscard]] Atom first() const;

 private:
  struct Release {
    void operator()(lldpctl_atom_t* atom) const { lldpctl_atom_dec_ref(atom); }
  };
  std::unique_ptr<lldpctl_atom_t, Release> atom_;
};

// The integer under `key`; GetStateFailed when the connection's last error is not 0 after the read.
[[nodiscard]] tl::expected<long, NativeLLDPError> get_int(const Atom& atom, lldpctl_key_t key);

// The text under `key`, copied with ill-formed UTF-8 replaced; ParseOutputFailed "Null string" when
// the library gives none.
[[nodiscard]] tl::expected<std::string, NativeLLDPError> get_str(const Atom& atom, lldpctl_key_t key);

// The target under which the library's own log lines reach the daemon's log.
inline constexpr std::string_view library_log_target = "ostrel::configuring::native::lldp::lldpctl";

// The socket under a connection's requests, with the deadline of the request under way.
struct Transport;

// How long lldpd may take to answer one request: it answers in milliseconds, unless it hangs or is
// stopped.
inline constexpr std::chrono::milliseconds request_bound{5000};

// How long one whole operation on lldpd may take, all its requests together: a change is about a
// hundred requests, and an lldpd that answers each just inside the bound on one would hold the change,
// and the start or stop waiting behind it, for minutes.
inline constexpr std::chrono::milliseconds operation_bound{30000};

// When an operation on lldpd must have ended, counted from its making; the connections the operation
// opens share it.
class OperationDeadline {
 public:
  explicit OperationDeadline(std::chrono::milliseconds bound = operation_bound)
      : bound_(bound), at_(std::chrono::steady_clock::now() + bound) {}

  [[nodiscard]] std::chrono::milliseconds bound() const { return bound_; }
  [[nodiscard]] std::chrono::steady_clock::time_point at() const { return at_; }

 private:
  std::chrono::milliseconds bound_;
  std::chrono::steady_clock::time_point at_;
};

// A connection to the local lldpd over its default control socket. Opening only allocates it: the
// daemon is reached at the first request, whose object is then none when it does not answer. Every
// request is bounded, by the bound on one request and by its operation's deadline: one that lldpd has
// not answered by then gets none, the connection to lldpd is dropped, and every later request on it
// gets none too. The first opening routes the library's log lines into the daemon's log.
class Connection {
 public:
  // None when the library cannot allocate a connection.
  [[nodiscard]] static std::optional<Connection> open(const OperationDeadline& operation);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  [[nodiscard]] Atom configuration() const { return Atom(lldpctl_get_configuration(get())); }
  [[nodiscard]] Atom interfaces() const { return Atom(lldpctl_get_interfaces(get())); }

  // Whether lldpd left a request unanswered: the objects read after it are none, and what was read
  // before does not make a whole answer.
  [[nodiscard]] bool lost() const;

 private:
  struct Release {
    void operator()(lldpctl_conn_t* connection) const { lldpctl_release(connection); }
  };
  Connection(std::unique_ptr<Transport> transport, lldpctl_conn_t* connection);
  [[nodiscard]] lldpctl_conn_t* get() const { return connection_.get(); }

  // Declared first: the library's connection, which calls into it, goes before it.
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<lldpctl_conn_t, Release> connection_;
};

}  // namespace ostrel::configuring::native::lldp
