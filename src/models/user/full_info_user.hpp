// The users file: the daemon's only store of users, read whole on every use and replaced whole after
// every change, behind USERS_FILE_LOCK.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "models/user/records.hpp"

namespace ostrel::models::user::full_info_user {

using user::UserFull;

// The records of the users file in file order, shared by every request that read the same text: never
// changed, never copied to be read.
using StoredUsers = std::shared_ptr<const std::vector<UserFull>>;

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

// The records of the users file in file order, as the file holds them now. The caller holds
// USERS_FILE_LOCK. The file is parsed again only when it may have changed since the last read (its
// stamp, a watch on it and on the directories on its path, or its bytes read back and compared say so;
// without a watch, at every call), so any change, in place, by rename or through a shared mapping, by
// this process or another, is seen by the next call. A text identical to the last one
// that parsed takes that text's records instead of being parsed again.
[[nodiscard]] tl::expected<StoredUsers, FullUserInfoError> users_full_info();

// users_full_info for the readers: takes USERS_FILE_LOCK shared around it.
[[nodiscard]] tl::expected<StoredUsers, FullUserInfoError> users_full_info_locking();

// Replaces the users file with the indented form of the list. The caller holds USERS_FILE_LOCK.
[[nodiscard]] tl::expected<void, FullUserInfoError> write_users(const std::vector<UserFull>& users);

// Removes the temporary copies of the users file that changes cut short (a kill) left beside it; each
// holds all the hashes. For start-up, before any change.
[[nodiscard]] tl::expected<void, std::string> remove_leftover_temporaries();

// The end of every change: writes the list, then reads the file back for the answer. The caller holds
// USERS_FILE_LOCK.
[[nodiscard]] tl::expected<StoredUsers, FullUserInfoError> write_users_and_reread(
    const std::vector<UserFull>& users);

}  // namespace ostrel::models::user::full_info_user
