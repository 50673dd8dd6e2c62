#include "models/user/full_info_user.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "json/json.hpp"
#include "file_io.hpp"
#include "models/user/user_file.hpp"
#include "utf8.hpp"
#include "input_received.hpp"
#include "watched_file.hpp"

namespace ostrel::models::user::full_info_user {

std::shared_mutex USERS_FILE_LOCK;

std::string FullUserInfoError::text() const {
  switch (kind_) {
    case Kind::ParseFailed:
      return fmt::format("couldn't parse user information: {}", cause_);
    case Kind::ReadFailed:
      return fmt::format("failed to read user info; io error: {}", cause_);
    case Kind::UpdateFailed:
      return fmt::format("error while update user info: {}", cause_);
    case Kind::WriteFailed:
      return fmt::format("error while write updated user info: {}", cause_);
  }
  return cause_;
}

namespace {

using Kind = FullUserInfoError::Kind;

// Far above what the users limit allows (16 users take a few KiB): a file beyond it is not ours.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

tl::expected<std::vector<UserFull>, FullUserInfoError> parse_text(std::string_view text) {
  if (!utf8::is_valid(text)) {
    return tl::unexpected(FullUserInfoError(Kind::ReadFailed, "stream did not contain valid UTF-8"));
  }
  auto users = json::read_strict<std::vector<UserFull>>(text);
  if (!users) return tl::unexpected(FullUserInfoError(Kind::ParseFailed, users.error().text()));
  return std::move(*users);
}

// The last text that parsed, with its records. Parsing is a function of the text alone: a file read
// again after an event that left its bytes as they were (a mode change, a rewrite with the same list)
// takes the records of the identical text. Only texts that parsed are kept; a failing one fails anew
// every time.
struct ParsedText {
  std::string text;
  StoredUsers users;
};
std::atomic<std::shared_ptr<const ParsedText>> last_parsed;

tl::expected<StoredUsers, FullUserInfoError> read_and_parse(const std::string& path) {
  auto text = file_io::read_regular_file(path, kMaxFileSize);
  if (!text) return tl::unexpected(FullUserInfoError(Kind::ReadFailed, std::move(text.error())));
  if (const auto last = last_parsed.load(std::memory_order_acquire); last && last->text == *text) return last->users;
  auto users = parse_text(*text);
  if (!users) return tl::unexpected(std::move(users.error()));
  auto shared = std::make_shared<const std::vector<UserFull>>(std::move(*users));
  last_parsed.store(std::make_shared<const ParsedText>(ParsedText{std::move(*text), shared}), std::memory_order_release);
  return shared;
}

WatchedFile<std::vector<UserFull>, FullUserInfoError> watched_users_file(read_and_parse);

}  // namespace

tl::expected<StoredUsers, FullUserInfoError> users_full_info() {
  return watched_users_file.get(user_file(), ReadsForInputReceived::current());
}

tl::expected<StoredUsers, FullUserInfoError> users_full_info_locking() {
  const std::shared_lock lock(USERS_FILE_LOCK);
  return users_full_info();
}

tl::expected<void, FullUserInfoError> write_users(const std::vector<UserFull>& users) {
  const auto text = json::write_indented(users);
  if (!text) return tl::unexpected(FullUserInfoError(Kind::UpdateFailed, std::string(json::to_string(text.error()))));
  // Written indented, a file read in compact form may grow past the bound that reading it again
  // refuses: that would lock everyone out.
  if (text->size() > kMaxFileSize) {
    return tl::unexpected(FullUserInfoError(Kind::WriteFailed, file_io::larger_than(kMaxFileSize)));
  }
  if (auto replaced = file_io::replace_file(std::string(user_file()), *text); !replaced) {
    return tl::unexpected(FullUserInfoError(Kind::WriteFailed, std::move(replaced.error())));
  }
  return {};
}

tl::expected<void, std::string> remove_leftover_temporaries() {
  return file_io::remove_leftover_temporaries(std::string(user_file()));
}

tl::expected<StoredUsers, FullUserInfoError> write_users_and_reread(const std::vector<UserFull>& users) {
  if (auto written = write_users(users); !written) return tl::unexpected(std::move(written.error()));
  return users_full_info();
}

}  // namespace ostrel::models::user::full_info_user
