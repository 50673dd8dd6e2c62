/*
 * Shares one sysrepo session across the whole process, behind a guard that holds the session's
 * mutex. init_sysrepo connects and fills the holder once; after that get_session hands out guards,
 * and before it only empty ones, which the operations refuse. Reads turn datastore values into
 * text and, where a number is wanted, parse that text. Writes and deletes are only staged in the
 * session until apply_changes commits them. A guard that ends with changes still staged discards
 * them, so that the next user of the session does not inherit half an operation.
 */
#include "rtk/sysrepo_session.hpp"

#include <fmt/format.h>
#include <sysrepo.h>

#include <charconv>
#include <memory>
#include <span>
#include <utility>

#include "c_handle.hpp"
#include "utf8.hpp"

namespace ostrel::rtk::sysrepo_session {
namespace {

// A text that cannot travel as a C string.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

using OwnedValue = CHandle<sr_val_t, sr_free_val>;

// The values of one sr_get_items call, freed together.
class OwnedValues {
 public:
  OwnedValues(sr_val_t* values, size_t count) : values_(values), count_(count) {}
  // A copy would free the same array twice.
  OwnedValues(const OwnedValues&) = delete;
  OwnedValues& operator=(const OwnedValues&) = delete;
  ~OwnedValues() { sr_free_values(values_, count_); }
  [[nodiscard]] std::span<const sr_val_t> view() const { return {values_, count_}; }

 private:
  sr_val_t* values_;
  size_t count_;
};

// The datastore's texts may be no UTF-8; answers carry them repaired.
std::string repair_utf8(const char* c_text) { return utf8::to_lossy(c_text == nullptr ? "" : c_text); }

}  // namespace

// The holder is never deleted, so its mutexes stay valid for threads that still run during static
// destruction.
SessionHolder& SYSREPO_SESSION = *new SessionHolder();

template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text) {
  // from_chars takes no plus sign, so one is removed here: "+7" gives 7, while "++7", "+-7" and
  // "+" are refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits T: "12a" stops early and "256" overflows a uint8_t,
  // and both give nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The template's body is in this source file, so each type that other files parse needs its
// instantiation here.
template std::optional<std::uint8_t> parse_unsigned(std::string_view);
template std::optional<std::uint16_t> parse_unsigned(std::string_view);
template std::optional<std::uint32_t> parse_unsigned(std::string_view);
template std::optional<std::uint64_t> parse_unsigned(std::string_view);

// The moved-from guard is left without session or staged mark, so its destructor discards nothing
// and only the new guard answers for the changes.
SessionGuard::SessionGuard(SessionGuard&& other) noexcept
    : lock_(std::move(other.lock_)), session_(std::exchange(other.session_, {})), staged_(std::exchange(other.staged_, false)) {}

// The body runs before lock_ is destroyed, so the discard still happens under the session's mutex.
SessionGuard::~SessionGuard() {
  // The operation's own error is what it answers; a failing discard leaves nothing to do here.
  if (staged_ && session_.handle != nullptr) static_cast<void>(sr_discard_changes(session_.handle));
}

// The mutex makes check and set one step, so of two concurrent callers one gets false. That caller
// still owns its session and has to close it.
bool SessionHolder::fill(SysrepoSession session) {
  const std::lock_guard lock(fill_mutex_);
  if (filled_.load(std::memory_order_acquire)) return false;
  session_ = session;
  // Stored after session_ is written; a reader that sees true with its acquire load therefore also
  // sees the session.
  filled_.store(true, std::memory_order_release);
  return true;
}

SessionGuard SessionHolder::get_session() {
  if (!filled_.load(std::memory_order_acquire)) return {};
  // Waits while another thread's guard is alive, so staged changes of two operations do not mix in
  // the one session.
  return SessionGuard(std::unique_lock(session_mutex_), session_);
}

tl::expected<void, std::string> init_sysrepo(SessionHolder& holder) {
  sr_conn_ctx_t* connection = nullptr;
  if (const int code = sr_connect(0, &connection); code != SR_ERR_OK) {
    return tl::unexpected(fmt::format("sr_connect failed: {}", code));
  }
  sr_session_ctx_t* session = nullptr;
  if (const int code = sr_session_start(connection, SR_DS_RUNNING, &session); code != SR_ERR_OK) {
    sr_disconnect(connection);
    return tl::unexpected(fmt::format("sr_session_start failed: {}", code));
  }
  // The connection is not kept: the session holds on to it for the life of the process.
  if (!holder.fill({session})) {
    // The holder did not take this session, so it is closed here, before the connection it runs
    // on.
    sr_session_stop(session);
    sr_disconnect(connection);
    return tl::unexpected(std::string("sysrepo session already set"));
  }
  return {};
}

SessionGuard get_session(SessionHolder& holder) { return holder.get_session(); }

tl::expected<std::optional<std::string>, Code> get_string(const SessionGuard& session, std::string_view path) {
  // A NUL inside the path would cut the C string short and address a different item, so such a
  // path is refused.
  if (session.empty() || has_nul(path)) return tl::unexpected(internal_error_code);
  sr_val_t* value = nullptr;
  const int code = sr_get_item(session.handle(), std::string(path).c_str(), 0, &value);
  // A missing item is a normal answer and not an error; callers see it as an empty optional.
  if (code == not_found_code) return std::nullopt;
  if (code != SR_ERR_OK) return tl::unexpected(code);
  const OwnedValue owned(value);
  auto text = val_to_string(*owned);
  // The item exists but its type has no text form, which is kept apart from a missing item.
  if (!text) return tl::unexpected(internal_error_code);
  return text;
}

tl::expected<std::vector<std::string>, Code> get_string_list(const SessionGuard& session, std::string_view path) {
  if (session.empty() || has_nul(path)) return tl::unexpected(internal_error_code);
  sr_val_t* values = nullptr;
  size_t count = 0;
  const int code = sr_get_items(session.handle(), std::string(path).c_str(), 0, 0, &values, &count);
  if (code == not_found_code) return std::vector<std::string>();
  if (code != SR_ERR_OK) return tl::unexpected(code);
  const OwnedValues owned(values, count);
  std::vector<std::string> texts;
  texts.reserve(count);
  for (const sr_val_t& value : owned.view()) {
    // Values without a text form are left out, so the list can be shorter than count; get_string
    // reports an error in that case.
    if (auto text = val_to_string(value)) texts.push_back(std::move(*text));
  }
  return texts;
}

template <ParsedValue T>
T parse_sysrepo(const SessionGuard& session, std::string_view path, T default_value) {
  const auto text = get_string(session, path);
  // An empty guard, a failing read and a missing item all give the default, so callers cannot tell
  // them apart. The same holds for text that does not fit T: "70000" read as uint16_t gives the
  // default.
  if (!text || !*text) return default_value;
  if constexpr (std::same_as<T, std::string>) {
    return **text;
  } else {
    return parse_unsigned<T>(**text).value_or(default_value);
  }
}

template std::string parse_sysrepo(const SessionGuard&, std::string_view, std::string);
template std::uint8_t parse_sysrepo(const SessionGuard&, std::string_view, std::uint8_t);
template std::uint16_t parse_sysrepo(const SessionGuard&, std::string_view, std::uint16_t);
template std::uint32_t parse_sysrepo(const SessionGuard&, std::string_view, std::uint32_t);
template std::uint64_t parse_sysrepo(const SessionGuard&, std::string_view, std::uint64_t);

tl::expected<void, Code> set_string(SessionGuard& session, std::string_view path, std::string_view value) {
  if (session.empty()) return tl::unexpected(internal_error_code);
  // Marked before anything can fail, so that after an error the guard discards whatever the
  // operation had staged by then.
  session.set_staged(true);
  if (has_nul(path) || has_nul(value)) return tl::unexpected(internal_error_code);
  const int code = sr_set_item_str(session.handle(), std::string(path).c_str(), std::string(value).c_str(), nullptr, 0);
  if (code != SR_ERR_OK) return tl::unexpected(code);
  return {};
}

template <StagedValue T>
tl::expected<void, configuring::SwitchConfigError> set_sysrepo(SessionGuard& session, std::string_view path,
                                                               const T& value) {
  std::string text;
  if constexpr (std::is_integral_v<T>) {
    // A uint8_t of 5 becomes "5" and not a control character, because to_string promotes it to
    // int.
    text = std::to_string(value);
  } else {
    text = std::string(value);
  }
  return set_string(session, path, text).map_error([](Code code) {
    return configuring::SwitchConfigError(configuring::SwitchConfigError::DatastoreFailed{code});
  });
}

template tl::expected<void, configuring::SwitchConfigError> set_sysrepo(SessionGuard&, std::string_view,
                                                                        const std::string&);
template tl::expected<void, configuring::SwitchConfigError> set_sysrepo(SessionGuard&, std::string_view,
                                                                        const std::string_view&);
template tl::expected<void, configuring::SwitchConfigError> set_sysrepo(SessionGuard&, std::string_view,
                                                                        const std::uint8_t&);
template tl::expected<void, configuring::SwitchConfigError> set_sysrepo(SessionGuard&, std::string_view,
                                                                        const std::uint16_t&);
template tl::expected<void, configuring::SwitchConfigError> set_sysrepo(SessionGuard&, std::string_view,
                                                                        const std::uint32_t&);

tl::expected<void, Code> delete_item(SessionGuard& session, std::string_view path) {
  if (session.empty()) return tl::unexpected(internal_error_code);
  // A deletion is staged like a write and takes effect with apply_changes.
  session.set_staged(true);
  if (has_nul(path)) return tl::unexpected(internal_error_code);
  const int code = sr_delete_item(session.handle(), std::string(path).c_str(), 0);
  if (code != SR_ERR_OK) return tl::unexpected(code);
  return {};
}

tl::expected<void, Code> apply_changes(SessionGuard& session) {
  if (session.empty()) return tl::unexpected(internal_error_code);
  const int code = sr_apply_changes(session.handle(), 0);
  if (code != SR_ERR_OK) return tl::unexpected(code);
  // Cleared only on success: after a failed apply the mark stays, and the guard's destructor
  // discards the changes.
  session.set_staged(false);
  return {};
}

tl::expected<void, Code> discard_changes(SessionGuard& session) {
  if (session.empty()) return tl::unexpected(internal_error_code);
  const int code = sr_discard_changes(session.handle());
  // Cleared even when the discard failed, so the destructor does not try a second time.
  session.set_staged(false);
  if (code != SR_ERR_OK) return tl::unexpected(code);
  return {};
}

std::optional<std::string> val_to_string(const sr_val_t& value) {
  switch (value.type) {
    case SR_BOOL_T: return value.data.bool_val ? "true" : "false";
    case SR_ENUM_T: return repair_utf8(value.data.enum_val);
    case SR_IDENTITYREF_T: return repair_utf8(value.data.identityref_val);
    case SR_INSTANCEID_T: return repair_utf8(value.data.instanceid_val);
    case SR_STRING_T: return repair_utf8(value.data.string_val);
    case SR_INT8_T: return std::to_string(value.data.int8_val);
    case SR_INT16_T: return std::to_string(value.data.int16_val);
    case SR_INT32_T: return std::to_string(value.data.int32_val);
    case SR_INT64_T: return std::to_string(value.data.int64_val);
    case SR_UINT8_T: return std::to_string(value.data.uint8_val);
    case SR_UINT16_T: return std::to_string(value.data.uint16_val);
    case SR_UINT32_T: return std::to_string(value.data.uint32_val);
    case SR_UINT64_T: return std::to_string(value.data.uint64_val);
    // Types without a case here, such as containers and decimals, have no text form.
    default: return std::nullopt;
  }
}

}  // namespace ostrel::rtk::sysrepo_session
