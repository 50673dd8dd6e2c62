// The users file: the daemon's only store of users, read whole on every use and replaced whole after
// every change, behind USERS_FILE_LOCK.
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "models/user/records.hpp"

namespace ostrel::models::user::full_info_user {

using user::UserFull;

class FullUserInfoError {
 public:
  enum class Kind { ParseFailed, ReadFailed, UpdateFailed, WriteFailed };

  FullUserInfoError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // The fixed prefix of the kind, then the cause.
  [[nodiscard]] std::string text() const;

  bool operator==(const FullUserInfoError&) const = default;

 private:
  Kind kind_;
  std::string cause_;  // the reader's or writer's message, or the system's error text
};

// Guards the users file: readers hold it shared across their one read, so that they do not queue behind
// each other; changes hold it exclusive from their first read through the re-read of their answer.
// Not re-entrant.
extern std::shared_mutex USERS_FILE_LOCK;

// The records of the users file in file order, read whole from disk at every call. The caller holds
// USERS_FILE_LOCK. A text identical to the last one that parsed takes that text's records instead of
// being parsed again.
[[nodiscard]] tl::expected<std::vector<UserFull>, FullUserInfoError> users_full_info();

// users_full_info for the readers: takes USERS_FILE_LOCK shared for the file's read only and parses after
// releasing it, so that concurrent requests do not queue behind each other's parsing.
[[nodiscard]] tl::expected<std::vector<UserFull>, FullUserInfoError> users_full_info_locking();

// Replaces the users file with the indented form of the list. The caller holds USERS_FILE_LOCK.
[[nodiscard]] tl::expected<void, FullUserInfoError> write_users(const std::vector<UserFull>& users);

// Removes the temporary copies of the users file that changes cut short (a kill) left beside it; each
// holds all the hashes. For start-up, before any change.
[[nodiscard]] tl::expected<void, std::string> remove_leftover_temporaries();

// The end of every change: writes the list, then reads the file back for the answer. The caller holds
// USERS_FILE_LOCK.
[[nodiscard]] tl::expected<std::vector<UserFull>, FullUserInfoError> write_users_and_reread(
    const std::vector<UserFull>& users);

}  // namespace ostrel::models::user::full_info_user
