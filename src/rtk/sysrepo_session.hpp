// The daemon's one session on the running datastore, opened at start-up and kept for the process, and
// the typed helpers through which the backends read and change the datastore.
//
// A backend operation takes the session once (get_session) and holds the guard until it returns: all its
// reads, staging calls, its apply and its read-back go through that guard. The mutex is not recursive,
// so an operation never takes the session again while it holds it. Releasing the guard discards
// whatever was staged and not applied, so a failed operation leaves nothing behind for the next one.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "configuring/switch_config_error.hpp"

struct sr_session_ctx_s;
struct sr_val_s;

namespace ostrel::rtk::sysrepo_session {

// sysrepo's return code, 0 for success, passed on unchanged.
using Code = std::int32_t;
inline constexpr Code not_found_code = 5;
// Also answered by the helpers themselves: no session, a text with a NUL byte, a value without text.
inline constexpr Code internal_error_code = 7;

// The handle of the one datastore session. It is never stopped: the daemon has no shutdown path.
struct SysrepoSession {
  sr_session_ctx_s* handle = nullptr;
};

// The held session: owns the holder's locked mutex while it lives. Empty when the holder was empty.
class SessionGuard {
 public:
  SessionGuard() = default;
  SessionGuard(std::unique_lock<std::mutex> lock, SysrepoSession session) : lock_(std::move(lock)), session_(session) {}
  SessionGuard(SessionGuard&& other) noexcept;
  SessionGuard& operator=(SessionGuard&&) = delete;
  SessionGuard(const SessionGuard&) = delete;
  ~SessionGuard();  // discards staged changes that were not applied, then unlocks

  [[nodiscard]] bool empty() const { return session_.handle == nullptr; }
  [[nodiscard]] sr_session_ctx_s* handle() const { return session_.handle; }
  // Set by every staging call, cleared by a successful apply and by a discard.
  [[nodiscard]] bool staged() const { return staged_; }

 private:
  // Only the helpers that stage, apply or discard change the flag.
  friend tl::expected<void, Code> set_string(SessionGuard& session, std::string_view path, std::string_view value);
  friend tl::expected<void, Code> delete_item(SessionGuard& session, std::string_view path);
  friend tl::expected<void, Code> apply_changes(SessionGuard& session);
  friend tl::expected<void, Code> discard_changes(SessionGuard& session);
  void set_staged(bool staged) { staged_ = staged; }

  std::unique_lock<std::mutex> lock_;
  SysrepoSession session_;
  bool staged_ = false;
};

// A set-once holder of the session behind its mutex.
class SessionHolder {
 public:
  // Stores the session; false (and the holder unchanged) when it is already filled.
  bool fill(SysrepoSession session);
  // Waits for the session's mutex; an empty guard at once when the holder is empty.
  [[nodiscard]] SessionGuard get_session();

 private:
  std::mutex fill_mutex_;
  std::atomic<bool> filled_ = false;
  std::mutex session_mutex_;
  SysrepoSession session_;
};

// The process's holder. It is never destroyed: the session outlives every request, also at exit.
extern SessionHolder& SYSREPO_SESSION;

// Connects to the datastore (options 0), starts a session on the running datastore and fills the holder.
// Errors: "sr_connect failed: <code>", "sr_session_start failed: <code>", "sysrepo session already set".
tl::expected<void, std::string> init_sysrepo(SessionHolder& holder = SYSREPO_SESSION);
[[nodiscard]] SessionGuard get_session(SessionHolder& holder = SYSREPO_SESSION);

// One leaf as text: absent when the datastore has none.
[[nodiscard]] tl::expected<std::optional<std::string>, Code> get_string(const SessionGuard& session, std::string_view path);
// The texts of every value under the path, in the datastore's order; values without text are skipped.
[[nodiscard]] tl::expected<std::vector<std::string>, Code> get_string_list(const SessionGuard& session,
                                                                           std::string_view path);

// A number as the datastore's texts hold it: one or more decimal digits, optionally after one "+",
// within T's range; none for anything else (a sign alone, "-", a blank, any other character).
template <std::unsigned_integral T>
[[nodiscard]] std::optional<T> parse_unsigned(std::string_view text);

template <typename T>
concept ParsedValue = std::same_as<T, std::string> || std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
                      std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t>;

// One leaf converted to T, or the default when it is absent, unreadable or does not convert. An
// integer is one or more decimal digits, optionally after one "+", within T's range.
template <ParsedValue T>
[[nodiscard]] T parse_sysrepo(const SessionGuard& session, std::string_view path, T default_value);

// Stages a value.
[[nodiscard]] tl::expected<void, Code> set_string(SessionGuard& session, std::string_view path, std::string_view value);

template <typename T>
concept StagedValue = std::same_as<T, std::string> || std::same_as<T, std::string_view> ||
                      std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t>;

// Stages a value in its text form (an integer in decimal); a failure is DatastoreFailed with the code.
template <StagedValue T>
[[nodiscard]] tl::expected<void, configuring::SwitchConfigError> set_sysrepo(SessionGuard& session, std::string_view path,
                                                                             const T& value);

// Stages the deletion of a leaf, a leaf-list value ("[.='v']"), a list entry or a container.
[[nodiscard]] tl::expected<void, Code> delete_item(SessionGuard& session, std::string_view path);
// Applies what is staged; on failure it stays staged until discarded (at the latest by the release).
[[nodiscard]] tl::expected<void, Code> apply_changes(SessionGuard& session);
[[nodiscard]] tl::expected<void, Code> discard_changes(SessionGuard& session);

// A datastore value as text: booleans, strings, enumerations, identities, instance identifiers (invalid
// UTF-8 repaired with U+FFFD) and integers; none for every other type.
[[nodiscard]] std::optional<std::string> val_to_string(const sr_val_s& value);

}  // namespace ostrel::rtk::sysrepo_session
