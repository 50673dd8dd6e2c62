#include "models/user/full_info_user.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "json/json.hpp"
#include "file_io.hpp"
#include "models/user/user_file.hpp"
#include "utf8.hpp"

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

tl::expected<std::string, FullUserInfoError> read_text() {
  auto text = file_io::read_regular_file(user_file(), kMaxFileSize);
  if (!text) return tl::unexpected(FullUserInfoError(Kind::ReadFailed, std::move(text.error())));
  return std::move(*text);
}

tl::expected<std::vector<UserFull>, FullUserInfoError> parse_text(std::string_view text) {
  if (!utf8::is_valid(text)) {
    return tl::unexpected(FullUserInfoError(Kind::ReadFailed, "stream did not contain valid UTF-8"));
  }
  auto users = json::read_strict<std::vector<UserFull>>(text);
  if (!users) return tl::unexpected(FullUserInfoError(Kind::ParseFailed, users.error().text()));
  return std::move(*users);
}

// The last text that parsed, with its records. Every request reads the whole file two or three times,
// and parsing is a function of the text alone: a text identical to the last one takes its records
// instead of being parsed again, and any other text is parsed, so a changed file is seen by the very
// next read as before. Only texts that parsed are kept; a failing one fails anew every time.
struct ParsedText {
  std::string text;
  std::vector<UserFull> users;
};
std::atomic<std::shared_ptr<const ParsedText>> last_parsed;

tl::expected<std::vector<UserFull>, FullUserInfoError> parse(std::string text) {
  if (const auto last = last_parsed.load(std::memory_order_acquire); last && last->text == text) return last->users;
  auto users = parse_text(text);
  if (users) {
    last_parsed.store(std::make_shared<const ParsedText>(ParsedText{std::move(text), *users}),
                      std::memory_order_release);
  }
  return users;
}

}  // namespace

tl::expected<std::vector<UserFull>, FullUserInfoError> users_full_info() {
  auto text = read_text();
  if (!text) return tl::unexpected(text.error());
  return parse(std::move(*text));
}

tl::expected<std::vector<UserFull>, FullUserInfoError> users_full_info_locking() {
  auto text = [] {
    const std::shared_lock lock(USERS_FILE_LOCK);
    return read_text();
  }();
  if (!text) return tl::unexpected(text.error());
  return parse(std::move(*text));
}

tl::expected<void, FullUserInfoError> write_users(const std::vector<UserFull>& users) {
  const auto text = json::write_indented(users);
  if (!text) return tl::unexpected(FullUserInfoError(Kind::UpdateFailed, std::string(json::to_string(text.error()))));
  if (auto replaced = file_io::replace_file(user_file(), *text); !replaced) {
    return tl::unexpected(FullUserInfoError(Kind::WriteFailed, std::move(replaced.error())));
  }
  return {};
}

tl::expected<void, std::string> remove_leftover_temporaries() {
  return file_io::remove_leftover_temporaries(user_file());
}

tl::expected<std::vector<UserFull>, FullUserInfoError> write_users_and_reread(const std::vector<UserFull>& users) {
  if (auto written = write_users(users); !written) return tl::unexpected(std::move(written.error()));
  return users_full_info();
}

}  // namespace ostrel::models::user::full_info_user
