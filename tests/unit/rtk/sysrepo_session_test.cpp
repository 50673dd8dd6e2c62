// The datastore session and its helpers, on the datastore stand-in with a copy of the seeded repository.
#include "rtk/sysrepo_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sysrepo.h>

#include <atomic>
#include <thread>

#include "unit/platform/sysrepo/test_repository.hpp"

namespace ostrel::rtk::sysrepo_session {
namespace {

using configuring::SwitchConfigError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The paths build on one another, so a change to the lan0 prefix moves description and vlan0 with
// it.
const std::string lan0 = "/openconfig-interfaces:interfaces/interface[name='lan0']";
const std::string description = lan0 + "/config/description";
const std::string vlan0 = lan0 + "/openconfig-if-ethernet:ethernet/openconfig-vlan:switched-vlan/config";
const std::string stp = "/openconfig-spanning-tree:stp";

using Read = tl::expected<std::optional<std::string>, Code>;
Read present(const std::string& text) { return std::optional<std::string>(text); }
// The read succeeded and found nothing: the outer expected holds a value and the inner optional is
// empty, so this never compares equal to an error code.
Read absent() { return std::optional<std::string>(); }
// The error of a failed set_sysrepo (tl::expected<void, E> cannot be compared as a whole).
SwitchConfigError error_of(const tl::expected<void, SwitchConfigError>& result) {
  // A non-fatal check, because ASSERT_ macros cannot be used in a function that returns a value.
  // The placeholder below then keeps error() from being called on a result that holds none, which
  // would be undefined.
  EXPECT_FALSE(result);
  return result ? SwitchConfigError(SwitchConfigError::Other{"no error"}) : result.error();
}
SwitchConfigError datastore_failed(Code code) { return SwitchConfigError::DatastoreFailed{code}; }

// What init_sysrepo opens is never closed, as for the process's own holder: these holders are never
// freed either, so their sessions stay reachable.
SessionHolder& lifetime_holder() {
  // The vector is itself on the heap and never deleted. A plain static vector would be destroyed
  // at exit and take the last pointers to the holders with it.
  static auto* holders = new std::vector<SessionHolder*>();
  return *holders->emplace_back(new SessionHolder());
}

// GoogleTest builds a new fixture for each test, so each one starts from its own copy of the seed
// and its own holder. The repository member sets the environment variable during construction,
// before SetUp connects.
class SysrepoSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init_sysrepo(holder)); }

  // A second session on the same repository, to see what has reached the datastore.
  Read stored(const std::string& path) {
    // A new holder on each call, since a second init on the same one fails. It also lets a test
    // call this while its own guard still holds the fixture's session, and what that guard has
    // merely staged does not show here.
    SessionHolder& other = lifetime_holder();
    EXPECT_TRUE(init_sysrepo(other));
    const SessionGuard guard = get_session(other);
    return get_string(guard, path);
  }

  test::TestRepository repository;
  SessionHolder& holder = lifetime_holder();
};

TEST_F(SysrepoSession, ASecondInitFailsAndTheFirstSessionStays) {
  // The guard is a temporary that ends with this statement, so the session is free again for the
  // calls below. The pointer is kept only to be compared.
  const sr_session_ctx_s* first = get_session(holder).handle();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(init_sysrepo(holder), tl::unexpected(std::string("sysrepo session already set")));
  EXPECT_EQ(get_session(holder).handle(), first);
}

// Each variable is set in its own block. The second case must get past the connect to reach the
// session start, so the first variable must no longer be in force by then.
TEST(SysrepoSessionInit, FailuresNameTheCallAndItsCode) {
  const test::TestRepository repository;
  {
    const test::ScopedEnv env(test::ScopedEnv::Changes{{"SYSREPO_STANDIN_FAIL_CONNECT", "3"}});
    EXPECT_EQ(init_sysrepo(lifetime_holder()), tl::unexpected(std::string("sr_connect failed: 3")));
  }
  {
    const test::ScopedEnv env(test::ScopedEnv::Changes{{"SYSREPO_STANDIN_FAIL_SESSION_START", "11"}});
    SessionHolder& holder = lifetime_holder();
    EXPECT_EQ(init_sysrepo(holder), tl::unexpected(std::string("sr_session_start failed: 11")));
    EXPECT_TRUE(get_session(holder).empty());
  }
}

// This holder can be an ordinary local because init_sysrepo is never called on it. The parse
// helpers have no error to return and give the caller's fallback instead, while set_sysrepo wraps
// the code in DatastoreFailed.
TEST(SysrepoSessionEmpty, EveryHelperAnswersSevenWithoutASession) {
  SessionHolder holder;
  SessionGuard guard = get_session(holder);
  ASSERT_TRUE(guard.empty());
  EXPECT_EQ(get_string(guard, description), tl::unexpected(7));
  EXPECT_EQ(get_string_list(guard, description), tl::unexpected(7));
  EXPECT_EQ(parse_sysrepo<std::uint16_t>(guard, description, 42), 42);
  EXPECT_EQ(parse_sysrepo<std::string>(guard, description, "fallback"), "fallback");
  EXPECT_EQ(set_string(guard, description, "x"), tl::unexpected(7));
  EXPECT_EQ(error_of(set_sysrepo(guard, description, std::uint8_t{1})), datastore_failed(7));
  EXPECT_EQ(delete_item(guard, description), tl::unexpected(7));
  EXPECT_EQ(apply_changes(guard), tl::unexpected(7));
  EXPECT_EQ(discard_changes(guard), tl::unexpected(7));
}

TEST_F(SysrepoSession, ReadsAnswerAbsentOrEmptyForWhatIsMissing) {
  const SessionGuard guard = get_session(holder);
  EXPECT_EQ(get_string(guard, description), absent());
  EXPECT_EQ(get_string(guard, lan0 + "/config/name"), present("lan0"));
  EXPECT_THAT(get_string_list(guard, vlan0 + "/trunk-vlans").value(), IsEmpty());
  // A node the schema does not know is an error, unlike the description above, which is known but
  // has no value. The path after it names no interface key, so it matches the name of every
  // interface where get_string wants a single one.
  EXPECT_EQ(get_string(guard, lan0 + "/config/nothing"), tl::unexpected<Code>(SR_ERR_LY));
  EXPECT_EQ(get_string(guard, "/openconfig-interfaces:interfaces/interface/name"), tl::unexpected<Code>(SR_ERR_INVAL_ARG));
}

TEST_F(SysrepoSession, AValueWithoutTextIsCodeSevenForOneAndSkippedInAList) {
  const SessionGuard guard = get_session(holder);
  EXPECT_EQ(get_string(guard, lan0 + "/config"), tl::unexpected(7));
  // The union selects both the container and the leaf. The container has no text and is left out,
  // without failing the whole list.
  EXPECT_THAT(get_string_list(guard, lan0 + "/config | " + lan0 + "/config/name").value(), ElementsAre("lan0"));
}

TEST_F(SysrepoSession, ReadsSeeTheGuardsOwnStagedValues) {
  SessionGuard guard = get_session(holder);
  ASSERT_TRUE(set_string(guard, vlan0 + "/interface-mode", "TRUNK"));
  ASSERT_TRUE(set_sysrepo(guard, vlan0 + "/trunk-vlans", std::uint16_t{20}));
  // Writing to a leaf-list adds an entry rather than replacing the last one, so 20 and 30 are both
  // there. The predicate in the delete below then removes 20 alone.
  ASSERT_TRUE(set_sysrepo(guard, vlan0 + "/trunk-vlans", std::string("30")));
  EXPECT_THAT(get_string_list(guard, vlan0 + "/trunk-vlans").value(), ElementsAre("20", "30"));
  ASSERT_TRUE(delete_item(guard, vlan0 + "/trunk-vlans[.='20']"));
  EXPECT_THAT(get_string_list(guard, vlan0 + "/trunk-vlans").value(), ElementsAre("30"));
  ASSERT_TRUE(apply_changes(guard));
  EXPECT_FALSE(guard.staged());
}

// The check has to be a template: there a call that is missing or not accessible makes the concept
// false, while outside one it would stop the compilation.
template <typename Guard>
concept StagedFlagSettable = requires(Guard& guard) { guard.set_staged(false); };
// An operation cannot clear the flag and so escape the discard at release.
static_assert(!StagedFlagSettable<SessionGuard>);

struct ParseCase {
  std::string stored;
  std::uint8_t expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The quotes make
// the empty text and the ones with spaces visible in a failure.
void PrintTo(const ParseCase& parse_case, std::ostream* out) { *out << '"' << parse_case.stored << '"'; }

class ParseUnsigned8 : public SysrepoSession, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseUnsigned8, ConvertsOnlyPlainDecimalTextInRange) {
  SessionGuard guard = get_session(holder);
  ASSERT_TRUE(set_string(guard, description, GetParam().stored));
  // The text is only staged, which is enough because reads see the guard's own changes. No case
  // stores 99, so that result can only be the fallback.
  EXPECT_EQ(parse_sysrepo<std::uint8_t>(guard, description, 99), GetParam().expected);
}

// One leading plus is accepted, but not two or a plus alone. Leading zeros stay decimal, so "0255"
// gives 255, the largest value that fits, and "256" falls back. A minus is refused even for zero,
// and spaces are not trimmed.
INSTANTIATE_TEST_SUITE_P(SysrepoSession, ParseUnsigned8,
                         ::testing::Values(ParseCase{"+5", 5}, ParseCase{"5", 5}, ParseCase{"0255", 255},
                                           ParseCase{"-0", 99}, ParseCase{" 5", 99}, ParseCase{"5 ", 99},
                                           ParseCase{"", 99}, ParseCase{"256", 99}, ParseCase{"+", 99},
                                           ParseCase{"++5", 99}, ParseCase{"0x5", 99}));

TEST_F(SysrepoSession, ParseReadsEveryWidthAndTextAndFallsBackWhenMissing) {
  SessionGuard guard = get_session(holder);
  ASSERT_TRUE(set_string(guard, stp + "/global/state/velthorn-openconfig-spanning-tree-augments:uptime",
                         "18446744073709551615"));
  ASSERT_TRUE(set_string(guard, description, "65536"));
  EXPECT_EQ(parse_sysrepo<std::uint64_t>(guard, stp + "/global/state/velthorn-openconfig-spanning-tree-augments:uptime", 0),
            18446744073709551615u);
  // 65536 is one more than 16 bits can hold, so the fallback 7 comes back, while the same text
  // converts as 32 bits on the next line.
  EXPECT_EQ(parse_sysrepo<std::uint16_t>(guard, description, 7), 7);
  EXPECT_EQ(parse_sysrepo<std::uint32_t>(guard, description, 7), 65536u);
  EXPECT_EQ(parse_sysrepo<std::string>(guard, description, "NONE"), "65536");
  EXPECT_EQ(parse_sysrepo<std::string>(guard, stp + "/rstp/config/hello-time", "NONE"), "NONE");
  EXPECT_EQ(parse_sysrepo<std::uint8_t>(guard, stp + "/rstp/config/hello-time", 2), 2);
}

TEST_F(SysrepoSession, SetSysrepoWritesDecimalTextAndWrapsTheCode) {
  SessionGuard guard = get_session(holder);
  ASSERT_TRUE(set_sysrepo(guard, stp + "/rstp/config/bridge-priority", std::uint16_t{4096}));
  ASSERT_TRUE(set_sysrepo(guard, stp + "/rstp/interfaces/interface[name='lan1']/config/cost", std::uint32_t{200000000}));
  ASSERT_TRUE(set_sysrepo(guard, lan0 + "/config/description", std::string_view("uplink")));
  EXPECT_EQ(get_string(guard, stp + "/rstp/config/bridge-priority"), present("4096"));
  // 256 fits the uint16_t passed in, so the refusal comes from the datastore. It does not undo the
  // earlier writes: the apply below still succeeds and stores the cost.
  EXPECT_EQ(error_of(set_sysrepo(guard, stp + "/rstp/config/hello-time", std::uint16_t{256})),
            datastore_failed(SR_ERR_LY));
  ASSERT_TRUE(apply_changes(guard));
  EXPECT_EQ(stored(stp + "/rstp/interfaces/interface[name='lan1']/config/cost"), present("200000000"));
}

TEST_F(SysrepoSession, TextsWithANulByteAreCodeSevenAndStillCountAsStaging) {
  SessionGuard guard = get_session(holder);
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal. Without it the text would end at the NUL and be
  // stored as a plain "a".
  EXPECT_EQ(set_string(guard, description, "a\0b"s), tl::unexpected(7));
  // The flag is set even though the write failed, so a guard whose only write was refused still
  // counts as having something to discard.
  EXPECT_TRUE(guard.staged());
  EXPECT_EQ(get_string(guard, description + "\0"s), tl::unexpected(7));
  EXPECT_EQ(delete_item(guard, description + "\0"s), tl::unexpected(7));
  ASSERT_TRUE(discard_changes(guard));
  EXPECT_FALSE(guard.staged());
}

TEST_F(SysrepoSession, NothingStagedSurvivesAnOperationThatFailedAfterStaging) {
  {
    SessionGuard guard = get_session(holder);
    ASSERT_TRUE(set_string(guard, stp + "/rstp/config/hello-time", "3"));
    ASSERT_TRUE(set_string(guard, stp + "/rstp/config/max-age", "9"));
    ASSERT_EQ(set_string(guard, stp + "/rstp/config/forwarding-delay", "many"), tl::unexpected<Code>(SR_ERR_LY));
  }
  SessionGuard next = get_session(holder);
  EXPECT_FALSE(next.staged());
  EXPECT_EQ(get_string(next, stp + "/rstp/config/hello-time"), absent());
  // Applying here would push out anything left over in the shared session, so the check through
  // the second session also catches leftovers that the staged flag does not report.
  ASSERT_TRUE(apply_changes(next));
  EXPECT_EQ(stored(stp + "/rstp/config/hello-time"), absent());
}

TEST_F(SysrepoSession, AFailedApplyKeepsTheChangesStagedUntilTheGuardIsReleased) {
  {
    SessionGuard guard = get_session(holder);
    ASSERT_TRUE(set_string(guard, vlan0 + "/interface-mode", "TRUNK"));
    ASSERT_TRUE(set_string(guard, vlan0 + "/access-vlan", "10"));
    // Each write is accepted by itself. Only the apply validates them together and refuses an
    // access VLAN on a port in TRUNK mode.
    EXPECT_EQ(apply_changes(guard), tl::unexpected<Code>(SR_ERR_VALIDATION_FAILED));
    EXPECT_TRUE(guard.staged());
    EXPECT_EQ(get_string(guard, vlan0 + "/access-vlan"), present("10"));
  }
  SessionGuard next = get_session(holder);
  EXPECT_EQ(get_string(next, vlan0 + "/access-vlan"), absent());
  ASSERT_TRUE(apply_changes(next));
  EXPECT_EQ(stored(vlan0 + "/interface-mode"), absent());
}

TEST_F(SysrepoSession, TwoThreadsTakeTheSessionOneAfterTheOther) {
  std::atomic<bool> first_done = false;
  std::atomic<bool> second_waiting = false;
  // A plain bool is enough here, as is the plain second_read: the main thread reads them only
  // after join(), which orders the accesses.
  bool second_saw_first_done = false;
  Read second_read = absent();

  // Taken before the thread starts, so the second thread cannot get the session first.
  SessionGuard first = get_session(holder);
  std::thread second([&] {
    // Set before get_session, which blocks while the first guard lives. Setting it afterwards
    // would leave the main thread spinning forever.
    second_waiting = true;
    SessionGuard guard = get_session(holder);
    second_saw_first_done = first_done;
    second_read = get_string(guard, stp + "/rstp/config/hello-time");
    // The first operation's refused leaf was discarded when it released the session.
    EXPECT_EQ(get_string(guard, stp + "/rstp/config/max-age"), absent());
  });
  while (!second_waiting) std::this_thread::yield();
  ASSERT_TRUE(set_string(first, stp + "/rstp/config/hello-time", "4"));
  ASSERT_TRUE(apply_changes(first));
  // Staged after the apply and never applied itself, so releasing the guard has to drop it. The
  // second thread checks for that.
  ASSERT_TRUE(set_string(first, stp + "/rstp/config/max-age", "12"));
  // Must come before the release, or the second thread could take the session and still read
  // false. Moving the guard into the inner block ends its hold there; if it lasted to the end of
  // the test, join() would wait forever.
  first_done = true;
  { const SessionGuard released = std::move(first); }
  second.join();

  EXPECT_TRUE(second_saw_first_done);
  EXPECT_EQ(second_read, present("4"));
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// An empty text stands for a type that val_to_string does not render, as with Decimal64 although
// it carries a value.
struct TextCase {
  std::string name;
  sr_val_t value;
  std::optional<std::string> text;
};

void PrintTo(const TextCase& text_case, std::ostream* out) { *out << text_case.name; }

// The type and the union member filled in must agree, since the type alone tells which member to
// read. Fields not named here are zero-initialised.
sr_val_t value_of(sr_val_type_t type, sr_val_data_t data) { return sr_val_t{.type = type, .data = data}; }

class ValToString : public ::testing::TestWithParam<TextCase> {};

TEST_P(ValToString, GivesTheTextOfItsType) { EXPECT_EQ(val_to_string(GetParam().value), GetParam().text); }

// The union's text members are non-const pointers. The cast is valid only as long as nobody writes
// to or frees the text, because it points into a string literal.
char* text(const char* literal) { return const_cast<char*>(literal); }

// Bytes that are not valid UTF-8 become U+FFFD, written EF BF BD. E2 82 begins a three-byte
// character that is cut short and gives one replacement for both bytes, while in ED A0 80 and C0
// AF no byte can begin a valid sequence with the next, so each is replaced singly. Literals are
// split before "b" because it would otherwise be read as another hex digit. The smallest Int64 is
// written as a subtraction because its magnitude does not fit the type.
INSTANTIATE_TEST_SUITE_P(
    SysrepoSession, ValToString,
    ::testing::Values(
        TextCase{"True", value_of(SR_BOOL_T, {.bool_val = true}), "true"},
        TextCase{"False", value_of(SR_BOOL_T, {.bool_val = false}), "false"},
        TextCase{"Enumeration", value_of(SR_ENUM_T, {.enum_val = text("TRUNK")}), "TRUNK"},
        TextCase{"Identity", value_of(SR_IDENTITYREF_T, {.identityref_val = text("m:RSTP")}), "m:RSTP"},
        TextCase{"InstanceId", value_of(SR_INSTANCEID_T, {.instanceid_val = text("/m:a")}), "/m:a"},
        TextCase{"String", value_of(SR_STRING_T, {.string_val = text("lan0")}), "lan0"},
        TextCase{"Utf8Kept", value_of(SR_STRING_T, {.string_val = text("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")}),
                 "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        TextCase{"InvalidByte", value_of(SR_STRING_T, {.string_val = text("a\xFF" "b")}), "a\xEF\xBF\xBD" "b"},
        TextCase{"TruncatedSequence", value_of(SR_STRING_T, {.string_val = text("a\xE2\x82" "b")}),
                 "a\xEF\xBF\xBD" "b"},
        TextCase{"Surrogate", value_of(SR_STRING_T, {.string_val = text("\xED\xA0\x80")}),
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"Overlong", value_of(SR_ENUM_T, {.enum_val = text("\xC0\xAF")}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"Int8", value_of(SR_INT8_T, {.int8_val = -128}), "-128"},
        TextCase{"Int16", value_of(SR_INT16_T, {.int16_val = -1}), "-1"},
        TextCase{"Int32", value_of(SR_INT32_T, {.int32_val = 2147483647}), "2147483647"},
        TextCase{"Int64", value_of(SR_INT64_T, {.int64_val = -9223372036854775807 - 1}), "-9223372036854775808"},
        TextCase{"Uint8", value_of(SR_UINT8_T, {.uint8_val = 255}), "255"},
        TextCase{"Uint16", value_of(SR_UINT16_T, {.uint16_val = 65535}), "65535"},
        TextCase{"Uint32", value_of(SR_UINT32_T, {.uint32_val = 4294967295u}), "4294967295"},
        TextCase{"Uint64", value_of(SR_UINT64_T, {.uint64_val = 18446744073709551615u}), "18446744073709551615"},
        TextCase{"Decimal64", value_of(SR_DECIMAL64_T, {.decimal64_val = 1.5}), std::nullopt},
        TextCase{"Binary", value_of(SR_BINARY_T, {.binary_val = text("AAA=")}), std::nullopt},
        TextCase{"Bits", value_of(SR_BITS_T, {.bits_val = text("a b")}), std::nullopt},
        TextCase{"Empty", value_of(SR_LEAF_EMPTY_T, {}), std::nullopt},
        TextCase{"Container", value_of(SR_CONTAINER_T, {}), std::nullopt},
        TextCase{"PresenceContainer", value_of(SR_CONTAINER_PRESENCE_T, {}), std::nullopt},
        TextCase{"List", value_of(SR_LIST_T, {}), std::nullopt},
        TextCase{"Notification", value_of(SR_NOTIFICATION_T, {}), std::nullopt},
        TextCase{"Anydata", value_of(SR_ANYDATA_T, {}), std::nullopt},
        TextCase{"Anyxml", value_of(SR_ANYXML_T, {}), std::nullopt},
        TextCase{"Unknown", value_of(SR_UNKNOWN_T, {}), std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::rtk::sysrepo_session
