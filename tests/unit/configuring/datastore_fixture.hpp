// A backend test's own datastore: a private copy of the seeded repository, a session holder for the
// backend under test, and a second session that writes the datastore's starting content and reads what
// reached it. Sessions are never closed (as the daemon's), so their holders are never freed either.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datastore_calls.hpp"
#include "rtk/sysrepo_session.hpp"
#include "unit/platform/sysrepo/test_repository.hpp"

namespace ostrel::test {

inline rtk::sysrepo_session::SessionHolder& lifetime_holder() {
  static auto* holders = new std::vector<rtk::sysrepo_session::SessionHolder*>();
  auto& holder = *holders->emplace_back(new rtk::sysrepo_session::SessionHolder());
  EXPECT_TRUE(rtk::sysrepo_session::init_sysrepo(holder));
  return holder;
}

class DatastoreFixture : public ::testing::Test {
 public:
  using Leaves = std::vector<std::pair<std::string, std::string>>;

 protected:
  // Writes the leaves (a leaf-list path once per value) and applies them, before anything is recorded.
  void seed(const Leaves& leaves) {
    auto guard = rtk::sysrepo_session::get_session(writer_);
    for (const auto& [path, value] : leaves) ASSERT_TRUE(rtk::sysrepo_session::set_string(guard, path, value)) << path;
    ASSERT_TRUE(rtk::sysrepo_session::apply_changes(guard));
    datastore_calls::clear();
  }

  // What the running datastore holds, read on the second session.
  std::optional<std::string> stored(const std::string& path) {
    const auto guard = rtk::sysrepo_session::get_session(writer_);
    return rtk::sysrepo_session::get_string(guard, path).value();
  }
  std::vector<std::string> stored_list(const std::string& path) {
    const auto guard = rtk::sysrepo_session::get_session(writer_);
    return rtk::sysrepo_session::get_string_list(guard, path).value();
  }

  TestRepository repository_;
  rtk::sysrepo_session::SessionHolder& holder_ = lifetime_holder();
  datastore_calls::Scope calls_;

 private:
  rtk::sysrepo_session::SessionHolder& writer_ = lifetime_holder();
};

}  // namespace ostrel::test
