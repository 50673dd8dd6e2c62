// The users file: its path, its strict reading, the exact bytes written, a replacement that never
// leaves a partial file, and a file removed or replaced let go.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>
#include <mutex>
#include <thread>
#include <fstream>

#include <fmt/format.h>

#include "models/user/full_info_user.hpp"
#include "models/user/user_file.hpp"
#include "files/paths.hpp"
#include "support/file_changes.hpp"
#include "users_file_fixture.hpp"

namespace ostrel::models::user::test {
namespace {

using full_info_user::FullUserInfoError;
using full_info_user::users_full_info;
using full_info_user::write_users;
using Kind = FullUserInfoError::Kind;

TEST(UserFile, IsUsersAsItIsOrBesideTheExecutable) {
  {
    // A relative path comes back as it was given and is not made absolute. The block ends this
    // setting before the next one is made.
    const ostrel::test::ScopedEnv env(ostrel::test::ScopedEnv::Changes{{"USERS", "relative/users.json"}});
    EXPECT_EQ(user_file(), "relative/users.json");
  }
  {
    const ostrel::test::ScopedEnv env(ostrel::test::ScopedEnv::Changes{{"USERS", ""}});
    // An empty value counts as set and is returned as it is; the default path is not used for it.
    EXPECT_EQ(user_file(), "");
  }
  {
    // The byte 0xff does not occur in UTF-8, so this value is not valid text. The answer is then
    // the same as with no variable at all.
    const ostrel::test::ScopedEnv env(ostrel::test::ScopedEnv::Changes{{"USERS", "bad\xff"}});
    EXPECT_EQ(user_file(), files::build_absolute_path("users.json"));
  }
  const ostrel::test::ScopedEnv env(ostrel::test::ScopedEnv::Changes{{"USERS", std::nullopt}});
  EXPECT_EQ(user_file(), files::build_absolute_path("users.json"));
}

TEST(UsersFile, ReadsRecordsInFileOrderWithDefaults) {
  const UsersFile file;
  // The first record has its keys in another order, an unknown member that is skipped and a right
  // named twice. The second is in array form and stops after the admin flag, so both sets take
  // their defaults. The third shows that an empty hash is accepted on reading.
  file.write_text(
      "[{\"name\": \"b\", \"extra\": [1, {}], \"id\": \"1\", \"hash\": \"h\", \"view\": [\"Ports\", \"Ports\"]},\n"
      " [\"2\", \"c\", \"h2\", true],\n"
      " {\"id\": \"3\", \"name\": \"d\", \"hash\": \"\", \"admin\": false, \"view\": [], \"configure\": [\"ACL\"]}]\n");
  const auto users = users_full_info();
  ASSERT_TRUE(users) << users.error().text();
  // The answer holds a handle to the list and not the list itself, so one dereference reaches the
  // handle and a second one the list.
  ASSERT_EQ((*users)->size(), 3u);
  EXPECT_EQ((**users)[0].id, "1");
  EXPECT_EQ((**users)[0].view, std::set<Permission>{Permission::Ports});
  EXPECT_FALSE((**users)[0].admin);
  EXPECT_TRUE((**users)[1].admin);
  EXPECT_TRUE((**users)[1].configure.empty());
  EXPECT_EQ((**users)[2].configure, std::set<Permission>{Permission::ACL});
}

// The content is written to the file byte for byte, and the text is the complete message expected
// for it.
struct Refusal {
  std::string name;
  std::string content;
  std::string text;
};
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class UsersFileRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(UsersFileRefusal, NamesTheCause) {
  const UsersFile file;
  file.write_text(GetParam().content);
  const auto users = users_full_info();
  ASSERT_FALSE(users);
  EXPECT_EQ(users.error().text(), GetParam().text);
}

// Bytes that are not UTF-8 count as a failed read, everything else here as a failed parse. The
// column is where the reader stopped: 4 is the "x" in "[] x", and 47 is the closing quote of
// "true". A wrong outermost type is noticed before any character is consumed, hence column 0.
INSTANTIATE_TEST_SUITE_P(
    UsersFile, UsersFileRefusal,
    ::testing::Values(
        Refusal{"NotUtf8", "[{\"id\":\"\xff\"}]", "failed to read user info; io error: stream did not contain valid UTF-8"},
        Refusal{"TrailingText", "[] x", "couldn't parse user information: trailing characters at line 1 column 4"},
        Refusal{"AdminAsText", R"([{"id":"a","name":"b","hash":"c","admin":"true"}])",
                "couldn't parse user information: invalid type: string \"true\", expected a boolean at line 1 column 47"},
        Refusal{"ConfigureNull", R"([{"id":"a","name":"b","hash":"c","configure":null}])",
                "couldn't parse user information: invalid type: null, expected a sequence at line 1 column 49"},
        Refusal{"NoHash", R"([{"id":"a","name":"b"}])",
                "couldn't parse user information: missing field `hash` at line 1 column 22"},
        Refusal{"UnknownPermission", R"([{"id":"a","name":"b","hash":"c","view":["ports"]}])",
                "couldn't parse user information: unknown variant `ports`, expected one of `Ports`, `VLANs`, "
                "`Mirroring`, `LACP`, `L2Table`, `STP`, `LLDP`, `NTP`, `ACL` at line 1 column 48"},
        Refusal{"NotAnArray", R"({"id":"a"})",
                "couldn't parse user information: invalid type: map, expected a sequence at line 1 column 0"}),
    [](const auto& info) { return info.param.name; });

TEST(UsersFile, EveryReadSeesTheFileAsItIsNow) {
  // Texts of one length, written in place one after another within one timestamp tick: each read must
  // answer the text on disk, whether it was read before, differs by a byte or no longer parses.
  const UsersFile file;
  // The names have five letters each and the rights three, and the broken text only has a bracket
  // in place of a brace. The three texts therefore have the same size, and size cannot tell them
  // apart.
  const std::string alice = R"([{"id":"1","name":"alice","hash":"h","view":["ACL"]}])";
  const std::string bobby = R"([{"id":"1","name":"bobby","hash":"h","view":["NTP"]}])";
  const std::string broken = R"([{"id":"1","name":"alice","hash":"h","view":["ACL"]]])";
  struct Step {
    // Only a reference is held, so the texts must outlive the steps.
    const std::string& text;
    std::string outcome;
  };
  const std::string empty;
  // The first text is read twice running, then changed and restored. It comes once more after the
  // broken text, which shows that a failed parse does not stick.
  const Step steps[] = {{alice, R"(alice ["ACL"])"}, {alice, R"(alice ["ACL"])"}, {bobby, R"(bobby ["NTP"])"},
                        {alice, R"(alice ["ACL"])"}, {broken, "couldn't parse user information: "},
                        {alice, R"(alice ["ACL"])"}, {empty, "couldn't parse user information: "}};
  for (const auto& step : steps) {
    {
      // Truncating keeps the same file, where a rename would put a new one in its place. The first
      // step creates it. The inner block closes the stream, so the text is on its way to the file
      // before the read.
      std::ofstream out(file.path(), std::ios::in | std::ios::out | std::ios::trunc);
      out << step.text;
    }
    const auto users = users_full_info();
    // Name and rights in one string tell the two good texts apart. For a failure only the
    // beginning of the message is compared.
    const std::string outcome =
        users ? fmt::format("{} {}", (*users)->at(0).name, json::write_compact((*users)->at(0).view).value())
              : users.error().text();
    EXPECT_TRUE(outcome.starts_with(step.outcome)) << outcome << " for " << step.text;
  }
}

TEST(UsersFile, ReadersBesideAWriterSeeOneWholeListOrTheOther) {
  const UsersFile file;
  // The lists differ in a right and in length, so a mixture of the two would equal neither text.
  const std::vector<UserFull> first = {stored("1", "alice", kHashOfUU, false, {Permission::ACL})};
  const std::vector<UserFull> second = {stored("1", "alice", kHashOfUU, false, {Permission::NTP}), stored("2", "bob")};
  const auto compact = [](const std::vector<UserFull>& users) { return json::write_compact(users).value(); };
  const std::string first_text = compact(first);
  const std::string second_text = compact(second);
  file.store(first);
  std::atomic<bool> done = false;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&] {
      while (!done) {
        const auto users = full_info_user::users_full_info_locking();
        // A failed read counts as wrong too: at no moment may the file be missing or half written
        // for a reader.
        if (!users || (compact(**users) != first_text && compact(**users) != second_text)) ++wrong;
      }
    });
  }
  for (int change = 0; change < 200; ++change) {
    // The writer takes the lock itself and holds it over the write and the read that follows,
    // while the readers call the variant that does its own locking. It is released at the end of
    // each round, so the readers get their turn.
    const std::unique_lock lock(full_info_user::USERS_FILE_LOCK);
    // The first list is already in the file, so round 0 starts with the second and each round
    // really changes the content.
    const auto& next = change % 2 == 0 ? second : first;
    const auto reread = full_info_user::write_users_and_reread(next);
    ASSERT_TRUE(reread && compact(**reread) == compact(next));
  }
  // The readers loop until this is set, so it has to come before the joins.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
}

// Whether this process holds a descriptor of the file that was at `path` before it was removed or
// replaced.
bool holds_gone_file(const std::filesystem::path& path) {
  // On Linux each entry here is a link to an open file, and the kernel adds " (deleted)" to the
  // target once that path's file has been unlinked. A rename over the file unlinks it as well.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may be closed between listing and reading its link. With an error code such an
    // entry is skipped and nothing is thrown.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string() == path.string() + " (deleted)") return true;
  }
  return false;
}

// A users file removed or replaced is not kept open once reads found it so, whether the next text is
// the same, another or none: the daemon keeps no removed file's blocks, hashes and all, from being freed.
TEST(UsersFile, AFileRemovedOrReplacedIsLetGo) {
  struct Change {
    std::string name;
    std::function<void(const UsersFile&, const std::vector<UserFull>&)> make;
  };
  // After these changes there is no file, a new file with an equal list, or a new file whose text
  // "[" fails to parse. In each case the earlier file has lost its name.
  const std::vector<Change> changes{
      {"removed", [](const UsersFile& file, const auto&) { std::filesystem::remove(file.path()); }},
      {"replaced by the same list", [](const UsersFile&, const auto& users) { ASSERT_TRUE(write_users(users)); }},
      {"replaced by a text that does not parse",
       [](const UsersFile& file, const auto&) { ostrel::test::rename_over(file.path(), "["); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    const UsersFile file;
    // A list of its own: the last text parsed is this file's.
    const std::vector<UserFull> users = {stored("1", change.name)};
    file.store(users);
    // This read loads the original file, so that there is something to let go of after the change.
    ASSERT_TRUE(users_full_info());
    change.make(file, users);
    // The second read is this thread's first since the change was loaded.
    for (int read = 0; read < 2; ++read) (void)users_full_info();
    EXPECT_FALSE(holds_gone_file(file.path()));
  }
}

TEST(UsersFile, MissingFileIsAReadFailure) {
  const UsersFile file;
  const auto users = users_full_info();
  ASSERT_FALSE(users);
  EXPECT_EQ(users.error().text(), "failed to read user info; io error: No such file or directory (os error 2)");
}

// A device, a pipe or a huge file in the users file's place is refused before it is read: /dev/zero
// would otherwise fill the memory, a pipe hold the thread.
TEST(UsersFile, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    std::string name;
    // Puts something at the path itself, which is still free because the fixture creates no file.
    std::function<void(const std::filesystem::path&)> put_in_place;
    std::string text;
  };
  // The link is judged by what it points to; a link to a regular file is accepted further down.
  // The last text is 1 + 1048576 + 1 bytes long, two above the bound. It would be a valid empty
  // list, so only its size can be the cause.
  const std::vector<Case> cases{
      {"a link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "failed to read user info; io error: not a regular file"},
      {"a pipe", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "failed to read user info; io error: not a regular file"},
      {"a directory", [](const auto& path) { std::filesystem::create_directory(path); },
       "failed to read user info; io error: Is a directory (os error 21)"},
      {"a file beyond 1 MiB",
       [](const auto& path) { std::ofstream(path) << "[" << std::string(1024 * 1024, ' ') << "]"; },
       "failed to read user info; io error: larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UsersFile file;
    c.put_in_place(file.path());
    const auto users = users_full_info();
    ASSERT_FALSE(users);
    EXPECT_EQ(users.error().text(), c.text);
  }
}

TEST(UsersFile, AFileAtTheBoundIsRead) {
  const UsersFile file;
  const std::string list = R"([{"id":"a","name":"b","hash":"c"}])";
  // The list has 34 characters and is filled up with 1048542 blanks to exactly 1048576 bytes.
  // Blanks after the list are valid JSON, so this is the largest file that is still read.
  file.write_text(list + std::string(1024 * 1024 - list.size(), ' '));
  const auto users = users_full_info();
  ASSERT_TRUE(users) << users.error().text();
  EXPECT_EQ((*users)->size(), 1u);
}

TEST(UsersFile, WritesTheIndentedFormExactly) {
  const UsersFile file;
  // There is no file yet, so this write creates it.
  ASSERT_TRUE(write_users({}));
  EXPECT_EQ(file.text(), "[]");
  // The quote in the name has to be escaped, and the second user has one filled and one empty set,
  // which are laid out differently.
  ASSERT_TRUE(write_users({stored("a", "one", "h1"), stored("b", "t\"wo", "h2", true, {Permission::Ports, Permission::ACL})}));
  // The text is spelled out here because a comparison with the JSON writer's own output would not
  // notice a change in its form. An admin flag of false and empty sets are written too, and no
  // line break follows the last bracket.
  EXPECT_EQ(file.text(),
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"name\": \"one\",\n"
            "    \"hash\": \"h1\",\n"
            "    \"admin\": false,\n"
            "    \"view\": [],\n"
            "    \"configure\": []\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\",\n"
            "    \"name\": \"t\\\"wo\",\n"
            "    \"hash\": \"h2\",\n"
            "    \"admin\": true,\n"
            "    \"view\": [\n"
            "      \"Ports\",\n"
            "      \"ACL\"\n"
            "    ],\n"
            "    \"configure\": []\n"
            "  }\n"
            "]");
}

// The mask drops the file type and keeps the permission bits with set-id and sticky. The check is
// an EXPECT because an ASSERT cannot be used in a function that returns a value; if stat fails,
// the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(UsersFile, ReplacementKeepsTheModeAndLeavesNoTemporaryFile) {
  const UsersFile file;
  file.store({stored("a", "one")});
  // 0640 is not what a new file gets under the usual umask of 022, so finding it afterwards means
  // it was taken over from the old file.
  ASSERT_EQ(::chmod(file.path().c_str(), 0640), 0);
  ASSERT_TRUE(write_users({stored("b", "two")}));
  EXPECT_EQ(mode_of(file.path()), 0640u);
  EXPECT_EQ((**users_full_info())[0].id, "b");
  // The users file is the only entry left in the directory, so nothing used during the replacement
  // remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.dir().path()), {}), 1);
}

TEST(UsersFile, ReplacementFollowsASymlinkedPath) {
  const ostrel::test::ScratchDir dir;
  // The real file lies in another directory than the link, so the write has to find its way to the
  // target's place.
  const auto target = dir.write("real/users.json", "[]");
  std::filesystem::create_symlink(target, dir / "link.json");
  const ostrel::test::ScopedEnv env(ostrel::test::ScopedEnv::Changes{{"USERS", (dir / "link.json").string()}});
  ASSERT_TRUE(write_users({stored("a", "one", "h")}));
  // A rename onto the link's own path would put a regular file there and leave the target with its
  // old text. Both the link and the target are checked for that reason.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
  EXPECT_NE(ostrel::test::read_file(target), "[]");
  EXPECT_EQ((**users_full_info())[0].name, "one");
}

TEST(UsersFile, ANewFileGetsTheUsualModeUnderTheUmask) {
  const UsersFile file;
  const mode_t old_mask = ::umask(022);
  // The umask belongs to the whole process. The result is kept and the old mask put back before
  // the assertion, which would leave the test early on failure. The expected mode is 0666 without
  // the bits of 022, that is 0644.
  const auto written = write_users({});
  ::umask(old_mask);
  ASSERT_TRUE(written);
  EXPECT_EQ(mode_of(file.path()), 0644u);
}

TEST(UsersFile, AFileThatMayNotBeWrittenIsRefusedAndKept) {
  const UsersFile file;
  if (::geteuid() == 0) {
    // Root writes whatever the mode says; what it cannot open for writing is a directory.
    std::filesystem::create_directory(file.path());
  } else {
    // The directory stays writable, and a rename needs no more than that. The refusal therefore
    // depends on the mode of the file itself.
    file.write_text("[]");
    ASSERT_EQ(::chmod(file.path().c_str(), 0444), 0);
  }
  const auto written = write_users({stored("a", "one")});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), Kind::WriteFailed);
  EXPECT_TRUE(written.error().text().starts_with("error while write updated user info: ")) << written.error().text();
  // The one entry is the refused file or directory; the failed write leaves nothing beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.dir().path()), {}), 1);
}

// The kind chooses the prefix, and the message follows unchanged. Errors that wrap this one put
// their own prefix in front of the whole text.
TEST(FullUserInfoError, Texts) {
  EXPECT_EQ(FullUserInfoError(Kind::ParseFailed, "m").text(), "couldn't parse user information: m");
  EXPECT_EQ(FullUserInfoError(Kind::ReadFailed, "m").text(), "failed to read user info; io error: m");
  EXPECT_EQ(FullUserInfoError(Kind::UpdateFailed, "m").text(), "error while update user info: m");
  EXPECT_EQ(FullUserInfoError(Kind::WriteFailed, "m").text(), "error while write updated user info: m");
}

}  // namespace
}  // namespace ostrel::models::user::test
