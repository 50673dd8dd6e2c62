#include "models/user/full_info_user.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "json/json.hpp"
#include "files/file_bytes.hpp"
#include "files/file_io.hpp"
#include "models/user/user_file.hpp"
#include "utf8.hpp"
#include "input_received.hpp"
#include "files/watched_file.hpp"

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

// The records read from the users file, with the bytes they were parsed from: at each check, the file
// is read back and compared with them (see FileBytes).
struct ParsedFile {
  std::shared_ptr<const files::FileBytes> file;
  StoredUsers users;
};

// The last text that parsed, with its records. Parsing is a function of the text alone: a file read
// again after an event that left its bytes as they were (a mode change, a rewrite with the same list)
// takes the records of the identical text. Only texts that parsed are kept; a failing one fails anew
// every time. A copy of the text, wiped when it goes: the file it was read from is not kept open by
// this, once removed or replaced, but goes with the last load that holds it.
struct LastParsed {
  std::string text;
  StoredUsers users;

  LastParsed(std::string text, StoredUsers users) : text(std::move(text)), users(std::move(users)) {}
  ~LastParsed() { OPENSSL_cleanse(text.data(), text.size()); }
  LastParsed(const LastParsed&) = delete;
  LastParsed& operator=(const LastParsed&) = delete;
};
std::atomic<std::shared_ptr<const LastParsed>> last_parsed;

tl::expected<std::shared_ptr<const ParsedFile>, FullUserInfoError> read_and_parse(const std::string& path) {
  auto file = files::FileBytes::read(path, kMaxFileSize);
  if (!file) return tl::unexpected(FullUserInfoError(Kind::ReadFailed, std::move(file.error())));
  const auto& text = (*file)->bytes();
  if (const auto last = last_parsed.load(std::memory_order_acquire); last && last->text == text) {
    return std::make_shared<const ParsedFile>(ParsedFile{std::move(*file), last->users});
  }
  auto users = parse_text(text);
  if (!users) return tl::unexpected(std::move(users.error()));
  auto parsed = std::make_shared<const ParsedFile>(
      ParsedFile{std::move(*file), std::make_shared<const std::vector<UserFull>>(std::move(*users))});
  last_parsed.store(std::make_shared<const LastParsed>(parsed->file->bytes(), parsed->users), std::memory_order_release);
  return parsed;
}

files::WatchedFile<ParsedFile, FullUserInfoError> watched_users_file(read_and_parse, [](const ParsedFile& parsed) {
  return parsed.file->unchanged();
});

}  // namespace

tl::expected<StoredUsers, FullUserInfoError> users_full_info() {
  // Handed out as part of this thread's load, whose count alone it touches (see WatchedFile).
  return watched_users_file.get(user_file(), ReadsForInputReceived::current())
      .map([](std::shared_ptr<const ParsedFile> parsed) {
        const auto* const users = parsed->users.get();
        return StoredUsers(std::move(parsed), users);
      });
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
    return tl::unexpected(FullUserInfoError(Kind::WriteFailed, files::file_io::larger_than(kMaxFileSize)));
  }
  if (auto replaced = files::file_io::replace_file(std::string(user_file()), *text); !replaced) {
    return tl::unexpected(FullUserInfoError(Kind::WriteFailed, std::move(replaced.error())));
  }
  return {};
}

tl::expected<void, std::string> remove_leftover_temporaries() {
  return files::file_io::remove_leftover_temporaries(std::string(user_file()));
}

tl::expected<StoredUsers, FullUserInfoError> write_users_and_reread(const std::vector<UserFull>& users) {
  if (auto written = write_users(users); !written) return tl::unexpected(std::move(written.error()));
  return users_full_info();
}

}  // namespace ostrel::models::user::full_info_user
