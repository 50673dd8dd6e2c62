// Rights in the users file: lookup by id, listing, the replacement of sets, the record's JSON reading,
// and the permission error's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "models/user/user_permission.hpp"
#include "unit/log_capture.hpp"
#include "users_file_fixture.hpp"

namespace ostrel::models::user::test {
namespace {

using namespace user_permission;
using P = Permission;

TEST(ById, TakesTheFirstRecordWithTheIdWithoutItsHash) {
  const UsersFile file;
  // Two records share id "1" and differ in name, flag and sets, so the answer shows which one was
  // taken. The whole JSON text is compared, so a hash in it would show as well.
  file.store({stored("1", "a", kHashOfUU, true, {P::STP}, {P::ACL}), stored("1", "b", kHashOfUU, false)});
  const auto rights = by_id("1");
  ASSERT_TRUE(rights);
  EXPECT_EQ(json::write_compact(*rights).value(),
            R"({"id":"1","name":"a","admin":true,"view":["STP"],"configure":["ACL"]})");
  // An id that no record has is refused with status 403, the same as a lack of rights.
  EXPECT_EQ(by_id("2").error().text(), "non-existant user");
  EXPECT_EQ(by_id("2").error().status(), 403u);
}

// The name is also used as the name of the generated test, so it must be unique within the suite
// and made of letters, digits and underscores only.
struct ByIdAndNameCase {
  std::string name;
  std::string id;
  std::string user_name;
  std::string answer;  // the rights found, or the error's text
};
// GoogleTest finds this function through the type's namespace and prints the case's name where it
// would otherwise print the raw bytes of the struct.
void PrintTo(const ByIdAndNameCase& c, std::ostream* out) { *out << c.name; }

class ByIdAndName : public ::testing::TestWithParam<ByIdAndNameCase> {};

TEST_P(ByIdAndName, TakesTheFirstRecordWithBothOrNone) {
  const UsersFile file;
  // The two "minion" records differ only in the admin flag. An answer with "admin":false therefore
  // comes from the earlier one.
  file.store({stored("1", "boss", kHashOfUU, true, {P::STP}, {P::ACL}), stored("1", "minion", kHashOfUU, false),
              stored("1", "minion", kHashOfUU, true)});
  const auto rights = by_id_and_name(GetParam().id, GetParam().user_name);
  // Rights and refusal are both turned into text, so one expected string serves for either
  // outcome.
  EXPECT_EQ(rights ? json::write_compact(*rights).value() : rights.error().text(), GetParam().answer);
  if (!rights) {
    EXPECT_EQ(rights.error().status(), 403u);
  }
}

// In the first case the record "boss" has the right id and comes earlier, so a lookup by id alone
// would answer with its rights. In the last two cases one half is known, "boss" or "1", but no
// record has both halves.
INSTANTIATE_TEST_SUITE_P(
    Users, ByIdAndName,
    ::testing::Values(
        ByIdAndNameCase{"SecondRecordOfTheId", "1", "minion",
                        R"({"id":"1","name":"minion","admin":false,"view":[],"configure":[]})"},
        ByIdAndNameCase{"FirstRecordOfTheId", "1", "boss",
                        R"({"id":"1","name":"boss","admin":true,"view":["STP"],"configure":["ACL"]})"},
        ByIdAndNameCase{"NameOfAnotherId", "2", "boss", "non-existant user"},
        ByIdAndNameCase{"IdWithoutTheName", "1", "other", "non-existant user"}),
    [](const auto& info) { return info.param.name; });

TEST(Users, ListsEveryUsersRightsInFileOrder) {
  const UsersFile file;
  // Id "2" is stored before "1", so an answer sorted by id would not match.
  file.store({stored("2", "b"), stored("1", "a", kHashOfUU, true)});
  EXPECT_EQ(json::write_compact(users().value()).value(),
            R"([{"id":"2","name":"b","admin":false,"view":[],"configure":[]},)"
            R"({"id":"1","name":"a","admin":true,"view":[],"configure":[]}])");
}

// The request is kept as JSON text, so each case also goes through the record reader and its
// defaults for members left out.
struct ConfigureCase {
  std::string name;
  std::string body;    // the records, as a request carries them
  std::string answer;  // every user's rights afterwards
};
void PrintTo(const ConfigureCase& c, std::ostream* out) { *out << c.name; }

class Configure : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(Configure, ReplacesTheSetsOfTheNamedUsersOnly) {
  const UsersFile file;
  // The two records start with different rights and different hashes, so a change made to the
  // wrong one would show in the answer or in the stored hashes.
  file.store({stored("1", "admin", kHashOfUU, true, {P::Ports}, {P::Ports}), stored("2", "user", kHashOfUUU)});
  auto records = json::read_body<std::vector<Permissions>>(GetParam().body);
  ASSERT_TRUE(records) << records.error().text();
  const auto answer = configure(std::move(*records));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(json::write_compact(*answer).value(), GetParam().answer);
  // The same text is expected from the answer and from a new listing, which shows that the change
  // was stored and not only answered.
  EXPECT_EQ(json::write_compact(users().value()).value(), GetParam().answer);
  // The rights leave the hashes out, so the full records are read to see that rewriting the file
  // kept them.
  const auto stored_users = *full_info_user::users_full_info().value();
  EXPECT_EQ(stored_users[0].hash, kHashOfUU);
  EXPECT_EQ(stored_users[1].hash, kHashOfUUU);
}

// The two records as the test stores them, for the requests that change nothing.
constexpr std::string_view kUnchanged =
    R"([{"id":"1","name":"admin","admin":true,"view":["Ports"],"configure":["Ports"]},)"
    R"({"id":"2","name":"user","admin":false,"view":[],"configure":[]}])";

// Sets are replaced, not added to. A set left out of the request reads as empty, so an entry with
// only id and name clears both. An entry for id "2" that says "root" and admin leaves "user" and
// false in place. In the last case the second entry is in array form, in the order id, name,
// admin, view, configure; its NTP replaces the ACL of the entry before it.
INSTANTIATE_TEST_SUITE_P(
    Permissions, Configure,
    ::testing::Values(
        ConfigureCase{"Empty", "[]", std::string(kUnchanged)},
        ConfigureCase{"UnknownId", R"([{"id":"9","name":"x","view":["ACL"]}])", std::string(kUnchanged)},
        ConfigureCase{"OnlyIdAndNameClearsBothSets", R"([{"id":"1","name":"whatever"}])",
                      R"([{"id":"1","name":"admin","admin":true,"view":[],"configure":[]},)"
                      R"({"id":"2","name":"user","admin":false,"view":[],"configure":[]}])"},
        ConfigureCase{"AdminAndNameAreIgnored", R"([{"id":"2","name":"root","admin":true,"view":["STP","LLDP"]}])",
                      R"([{"id":"1","name":"admin","admin":true,"view":["Ports"],"configure":["Ports"]},)"
                      R"({"id":"2","name":"user","admin":false,"view":["STP","LLDP"],"configure":[]}])"},
        ConfigureCase{"TheLaterRecordForAnIdStands",
                      R"([{"id":"2","name":"u","view":["ACL"]},["2","u",false,["NTP"],["VLANs"]]])",
                      R"([{"id":"1","name":"admin","admin":true,"view":["Ports"],"configure":["Ports"]},)"
                      R"({"id":"2","name":"user","admin":false,"view":["NTP"],"configure":["VLANs"]}])"}),
    [](const auto& info) { return info.param.name; });

TEST(Configure, AnUnreadableFileIsNotWritten) {
  const UsersFile file;
  // The text is not valid JSON. The request is empty, yet the file is read first and the read
  // error is answered; nothing is written over the broken text.
  file.write_text("[oops");
  const auto answer = configure({});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().status(), 400u);
  EXPECT_TRUE(answer.error().text().starts_with("error while reading user permissions: couldn't parse user information: "));
  EXPECT_EQ(file.text(), "[oops");
}

struct ReadCase {
  std::string name;
  std::string body;
  // The whole message is compared: the path to the value, the cause and the position.
  std::string refusal;
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class PermissionsReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PermissionsReader, Refuses) {
  const auto read = json::read_body<std::vector<Permissions>>(GetParam().body);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), GetParam().refusal);
}

// A missing field is reported at the closing bracket, when the record is complete: in [{"id":"1"}]
// the brace is character 11. If both required fields are missing, only the first, `id`, is named.
// A repeated field is reported as soon as its second key has been read, at column 42, before its
// value.
INSTANTIATE_TEST_SUITE_P(
    Permissions, PermissionsReader,
    ::testing::Values(
        ReadCase{"LowerCase", R"([{"id":"1","name":"n","view":["l2table"]}])",
                 "[0].view[0]: unknown variant `l2table`, expected one of `Ports`, `VLANs`, `Mirroring`, `LACP`, "
                 "`L2Table`, `STP`, `LLDP`, `NTP`, `ACL` at line 1 column 39"},
        ReadCase{"Blank", R"([{"id":"1","name":"n","view":[" STP"]}])",
                 "[0].view[0]: unknown variant ` STP`, expected one of `Ports`, `VLANs`, `Mirroring`, `LACP`, "
                 "`L2Table`, `STP`, `LLDP`, `NTP`, `ACL` at line 1 column 36"},
        ReadCase{"NoName", R"([{"id":"1"}])", "[0]: missing field `name` at line 1 column 11"},
        ReadCase{"NoIdNoName", R"([{}])", "[0]: missing field `id` at line 1 column 3"},
        ReadCase{"AdminTwice", R"([{"id":"1","name":"n","admin":true,"admin":false}])",
                 "[0]: duplicate field `admin` at line 1 column 42"},
        ReadCase{"NullView", R"([{"id":"1","name":"n","view":null}])",
                 "[0].view: invalid type: null, expected a sequence at line 1 column 33"},
        ReadCase{"ArrayOfOne", R"([["1"]])", "[0]: invalid length 1, expected struct Permissions with 5 elements at line 1 column 6"}),
    [](const auto& info) { return info.param.name; });

TEST(PermissionsReader, AcceptsTheObjectFormOfAVariantAndRepeatedMembers) {
  // The second record has only two elements and is accepted, while an array of one is refused: id
  // and name are required, and the other three have defaults. A right given as an object with a
  // null value counts like the plain text.
  const auto read = json::read_body<std::vector<Permissions>>(R"([{"id":"1","name":"n","view":[{"Ports":null},"STP","STP"]},["2","m"]])");
  ASSERT_TRUE(read) << read.error().text();
  // The repeated "STP" is no error, because the set holds it once.
  EXPECT_EQ((*read)[0].view, (std::set<Permission>{P::Ports, P::STP}));
  EXPECT_EQ((*read)[1].name, "m");
  EXPECT_FALSE((*read)[1].admin);
}

TEST(PermissionsError, TextsStatusesAndTheLogLine) {
  // One capture serves both errors, so its lines also show the order of the two answers. There are
  // two lines for two response() calls: asking for status() in between writes none.
  const logging::test::LogCapture log("trace");
  const PermissionsError access = PermissionsError::Access{AccessError{}};
  EXPECT_EQ(access.response().body, "Access error: Don't have permission");
  EXPECT_EQ(access.status(), 403u);
  const PermissionsError info = PermissionsError::UserInfo{FullUserInfoError(FullUserInfoError::Kind::WriteFailed, "full")};
  EXPECT_EQ(info.response().status, 400u);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ERROR ostrel::models::user::user_permission: Access error: Don't have permission",
                             "ERROR ostrel::models::user::user_permission: error while reading user permissions: "
                             "error while write updated user info: full"}));
}

// This is the order in which a refused right's message lists the variants.
TEST(AllPermissions, AreTheNineInOrder) {
  EXPECT_EQ(json::write_compact(all_permissions()).value(),
            R"(["Ports","VLANs","Mirroring","LACP","L2Table","STP","LLDP","NTP","ACL"])");
}

}  // namespace
}  // namespace ostrel::models::user::test
