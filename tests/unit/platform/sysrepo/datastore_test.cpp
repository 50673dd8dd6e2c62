// The datastore stand-in against the sysrepo semantics that the daemon's backends rely on.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sysrepo.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rtk/sysrepo_session.hpp"
#include "unit/platform/sysrepo/test_repository.hpp"

namespace ostrel::test {
namespace {

using rtk::sysrepo_session::val_to_string;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Drives the datastore through sysrepo's C interface, within this process by way of Client and
// from other processes by way of the command-line tool, both on the same repository directory. An
// edit is staged in a session by set or remove, shows at once in that session's reads, and reaches
// other readers when apply has validated and stored it. Many tests therefore check twice, with the
// writing client and then with a fresh one. The parameterised tests vary deletion paths, staged
// VLAN changes and value types. The last two tests choose their own repository directory through
// the environment instead of using the fixture's.
const std::string lan3 = "/openconfig-interfaces:interfaces/interface[name='lan3']";
// Built from the string above it, as are the following ones: objects at namespace scope are
// initialised in the order in which the file defines them, so this order has to stay.
const std::string vlan3 = lan3 + "/openconfig-if-ethernet:ethernet/openconfig-vlan:switched-vlan";
const std::string mode3 = vlan3 + "/config/interface-mode";
// Names the whole leaf-list. Setting a value here adds an entry, reading gives all entries, and a
// predicate such as [.='30'] narrows the path to one.
const std::string trunk3 = vlan3 + "/config/trunk-vlans";
const std::string native3 = vlan3 + "/config/native-vlan";
const std::string access3 = vlan3 + "/config/access-vlan";

// One connection with one session on the running datastore.
class Client {
 public:
  // A constructor cannot use GoogleTest's ASSERT macros, which return from the function, so a
  // failure is recorded and the construction goes on.
  Client() {
    EXPECT_EQ(sr_connect(SR_CONN_DEFAULT, &connection_), SR_ERR_OK);
    EXPECT_EQ(sr_session_start(connection_, SR_DS_RUNNING, &session_), SR_ERR_OK);
  }
  // Takes the session along, and with it whatever was staged but not applied.
  ~Client() { sr_disconnect(connection_); }
  // A copy would disconnect the same connection a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Stages only. The text is checked against the leaf's type here, while conditions between leaves
  // wait for apply.
  int set(const std::string& path, const char* value) { return sr_set_item_str(session_, path.c_str(), value, nullptr, 0); }
  // Stages a deletion. With no options given, a path that selects nothing is no error.
  int remove(const std::string& path) { return sr_delete_item(session_, path.c_str(), 0); }
  // A time-out of 0 asks sysrepo for its default one, not for an attempt without waiting.
  int apply() { return sr_apply_changes(session_, 0); }
  int discard() { return sr_discard_changes(session_); }

  // The item's code and, on success, its value as text (as the daemon reads it).
  std::pair<int, std::optional<std::string>> get(const std::string& path) {
    sr_val_t* value = nullptr;
    const int code = sr_get_item(session_, path.c_str(), 0, &value);
    // A failed read has handed out no value, so there is nothing to free.
    if (code != SR_ERR_OK) return {code, std::nullopt};
    // The text is taken before the value is freed, since the value's strings go with it.
    std::optional<std::string> text = val_to_string(*value);
    sr_free_val(value);
    return {code, text};
  }
  // An empty result means either a failed read or a value without text; code() tells a failed read
  // apart.
  std::optional<std::string> text(const std::string& path) { return get(path).second; }
  int code(const std::string& path) { return get(path).first; }

  // A path that selects nothing gives SR_ERR_OK and a count of 0, hence an empty vector, where
  // get() would answer SR_ERR_NOT_FOUND. The entries keep the order in which the datastore returns
  // them.
  std::vector<std::string> texts(const std::string& path) {
    sr_val_t* values = nullptr;
    size_t count = 0;
    EXPECT_EQ(sr_get_items(session_, path.c_str(), 0, 0, &values, &count), SR_ERR_OK);
    std::vector<std::string> result;
    for (size_t i = 0; i < count; ++i) result.push_back(val_to_string(values[i]).value_or("<none>"));
    // The values are one array with one owner, so they are freed together and not one by one.
    sr_free_values(values, count);
    return result;
  }

  // For calls that the wrappers do not cover: a time-out other than the default, or the raw value
  // with its type.
  sr_session_ctx_t* session() const { return session_; }

 private:
  sr_conn_ctx_t* connection_ = nullptr;
  sr_session_ctx_t* session_ = nullptr;
};

// Clients are locals of the test bodies, so they disconnect before this member, and with it the
// repository, is destroyed.
class Datastore : public ::testing::Test {
 protected:
  TestRepository repository;
};

// The starting point of the tests below: 28 interface entries, and no interface mode on lan3 yet.
TEST_F(Datastore, TheSeededPortsAreThere) {
  Client client;
  EXPECT_EQ(client.text(lan3 + "/config/name"), "lan3");
  EXPECT_EQ(client.texts("/openconfig-interfaces:interfaces/interface/name").size(), 28u);
  EXPECT_EQ(client.code(mode3), SR_ERR_NOT_FOUND);
}

// The two clients have a connection each, and the reader stays open across the apply, so its
// second read has to notice data newer than what it saw before.
TEST_F(Datastore, ASessionReadsItsOwnStagedChangesAndOthersSeeThemOnlyAfterApply) {
  Client writer;
  Client reader;
  ASSERT_EQ(writer.set(mode3, "ACCESS"), SR_ERR_OK);
  ASSERT_EQ(writer.set(access3, "10"), SR_ERR_OK);
  EXPECT_EQ(writer.text(access3), "10");
  EXPECT_EQ(reader.code(access3), SR_ERR_NOT_FOUND);

  ASSERT_EQ(writer.apply(), SR_ERR_OK);
  EXPECT_EQ(reader.text(access3), "10");
  EXPECT_EQ(reader.text(mode3), "ACCESS");
}

TEST_F(Datastore, SetCreatesParentsAndListEntriesFromTheirKeys) {
  Client client;
  const std::string cost = "/openconfig-spanning-tree:stp/rstp/interfaces/interface[name='lan7']/config/cost";
  ASSERT_EQ(client.set(cost, "2000"), SR_ERR_OK);
  ASSERT_EQ(client.apply(), SR_ERR_OK);
  EXPECT_EQ(client.text(cost), "2000");
  // No call set this leaf: the name comes from the predicate in the path of the cost.
  EXPECT_EQ(client.text("/openconfig-spanning-tree:stp/rstp/interfaces/interface[name='lan7']/name"), "lan7");
}

TEST_F(Datastore, LeafListValuesAreAddedAndDeletedByValue) {
  Client client;
  ASSERT_EQ(client.set(mode3, "TRUNK"), SR_ERR_OK);
  // The second 20 is accepted and changes nothing, and the first keeps its place: 20, 30, 20, 40
  // is read as 20, 30, 40.
  for (const char* vlan : {"20", "30", "20", "40"}) ASSERT_EQ(client.set(trunk3, vlan), SR_ERR_OK);
  EXPECT_THAT(client.texts(trunk3), ElementsAre("20", "30", "40"));
  ASSERT_EQ(client.apply(), SR_ERR_OK);

  ASSERT_EQ(client.remove(trunk3 + "[.='30']"), SR_ERR_OK);
  EXPECT_THAT(client.texts(trunk3), ElementsAre("20", "40"));
  ASSERT_EQ(client.apply(), SR_ERR_OK);
  EXPECT_THAT(Client().texts(trunk3), ElementsAre("20", "40"));
}

TEST_F(Datastore, DeletingAContainerTakesItsContentAndDeletingWhatIsAbsentIsNoError) {
  Client client;
  ASSERT_EQ(client.set(mode3, "TRUNK"), SR_ERR_OK);
  ASSERT_EQ(client.set(native3, "5"), SR_ERR_OK);
  ASSERT_EQ(client.set(trunk3, "6"), SR_ERR_OK);
  ASSERT_EQ(client.apply(), SR_ERR_OK);

  ASSERT_EQ(client.remove(vlan3), SR_ERR_OK);
  // Within the same edit the container is already gone, so this deletes something absent. The next
  // line goes further and names an entry below the missing container.
  ASSERT_EQ(client.remove(vlan3), SR_ERR_OK);
  ASSERT_EQ(client.remove(trunk3 + "[.='99']"), SR_ERR_OK);
  ASSERT_EQ(client.apply(), SR_ERR_OK);
  EXPECT_EQ(client.code(mode3), SR_ERR_NOT_FOUND);
  EXPECT_THAT(client.texts(trunk3), IsEmpty());
  // The deletion stops at the switched-VLAN container: the rest of the interface entry stays.
  EXPECT_EQ(client.text(lan3 + "/config/name"), "lan3");
}

// A deletion of leaf-list entries by value, on ports 3 and 4 that both list 6, 7 and 7..9: what stays.
struct EntryDeleteCase {
  std::string name;
  std::string path;
  std::vector<std::string> port3;
  std::vector<std::string> port4;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the object's bytes.
void PrintTo(const EntryDeleteCase& delete_case, std::ostream* out) { *out << delete_case.name; }

const std::string trunk4 =
    "/openconfig-interfaces:interfaces/interface[name='lan4']/openconfig-if-ethernet:ethernet/"
    "openconfig-vlan:switched-vlan/config/trunk-vlans";
// There is no key on the interface step, so the path selects the trunk VLANs of every port, and a
// value predicate behind it applies on each of them.
const std::string every_trunk =
    "/openconfig-interfaces:interfaces/interface/openconfig-if-ethernet:ethernet/openconfig-vlan:switched-vlan/"
    "config/trunk-vlans";

class EntryDelete : public Datastore, public ::testing::WithParamInterface<EntryDeleteCase> {};

// The result is read first in the session that staged the deletion and then, after the apply, by
// another client, so that the staged view and the stored data must agree.
TEST_P(EntryDelete, TakesTheEntriesThePathSelects) {
  Client client;
  for (const std::string& trunk : {trunk3, trunk4}) {
    // Cuts the path at its last slash, so that ".../config/trunk-vlans" becomes
    // ".../config/interface-mode". The mode has to be in the edit, as the conditions on it are
    // checked when the edit is applied.
    ASSERT_EQ(client.set(trunk.substr(0, trunk.rfind('/')) + "/interface-mode", "TRUNK"), SR_ERR_OK);
    // The range is one entry with a text of its own. It is neither split into 7, 8 and 9 nor
    // merged with the single 7.
    for (const char* vlan : {"6", "7", "7..9"}) ASSERT_EQ(client.set(trunk, vlan), SR_ERR_OK);
  }
  ASSERT_EQ(client.apply(), SR_ERR_OK);

  ASSERT_EQ(client.remove(GetParam().path), SR_ERR_OK);
  EXPECT_THAT(client.texts(trunk3), ElementsAreArray(GetParam().port3));
  EXPECT_THAT(client.texts(trunk4), ElementsAreArray(GetParam().port4));
  ASSERT_EQ(client.apply(), SR_ERR_OK);
  Client other;
  EXPECT_THAT(other.texts(trunk3), ElementsAreArray(GetParam().port3));
  EXPECT_THAT(other.texts(trunk4), ElementsAreArray(GetParam().port4));
}

// A predicate compares an entry's value and not the VLANs it covers: [.='7'] leaves 7..9 alone,
// and [.='8'] removes nothing although the range includes 8. In the union, port 3 loses 6 and port
// 4 loses 7, each keeping its other two entries. Where the path selects the list together with one
// of its entries, that entry is selected twice and the deletion still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Datastore, EntryDelete,
    ::testing::Values(
        EntryDeleteCase{"OneNumber", trunk3 + "[.='7']", {"6", "7..9"}, {"6", "7", "7..9"}},
        EntryDeleteCase{"ARange", trunk3 + "[.='7..9']", {"6", "7"}, {"6", "7", "7..9"}},
        EntryDeleteCase{"AbsentValue", trunk3 + "[.='8']", {"6", "7", "7..9"}, {"6", "7", "7..9"}},
        EntryDeleteCase{"ATextOfNoMemberType", trunk3 + "[.='x']", {"6", "7", "7..9"}, {"6", "7", "7..9"}},
        EntryDeleteCase{"OnEveryPort", every_trunk + "[.='6']", {"7", "7..9"}, {"7", "7..9"}},
        EntryDeleteCase{"TwoInAUnion", trunk3 + "[.='6'] | " + trunk4 + "[.='7']", {"7", "7..9"}, {"6", "7..9"}},
        EntryDeleteCase{"TheListAndAnEntry", trunk3 + " | " + trunk3 + "[.='6']", {}, {"6", "7", "7..9"}},
        EntryDeleteCase{"DoubleQuotes", trunk3 + "[.=\"7\"]", {"6", "7..9"}, {"6", "7", "7..9"}}),
    [](const auto& info) { return info.param.name; });

// The last two paths are read with sr_get_item, so each must select a single item: a path that
// matches several is answered with SR_ERR_INVAL_ARG and not with what these tests expect.
struct NestedDeleteCase {
  std::string name;
  std::string path;  // selects nodes together with some of their ancestors
  std::string gone;  // an item that went with them (an emptied container may stay as an implicit one)
  std::string kept;
};

void PrintTo(const NestedDeleteCase& delete_case, std::ostream* out) { *out << delete_case.name; }

const std::string interfaces = "/openconfig-interfaces:interfaces";
const std::string hello_time = "/openconfig-spanning-tree:stp/rstp/config/hello-time";

class NestedDelete : public Datastore, public ::testing::WithParamInterface<NestedDeleteCase> {};

// Removing a container takes its descendants along, so a descendant that the path selected too no
// longer exists when its turn comes. The deletion has to cope with that and still reach every
// selected tree.
TEST_P(NestedDelete, RemovesEachSelectedSubtreeOnce) {
  Client client;
  ASSERT_EQ(client.set(mode3, "TRUNK"), SR_ERR_OK);
  ASSERT_EQ(client.set(native3, "5"), SR_ERR_OK);
  for (const char* vlan : {"6", "7"}) ASSERT_EQ(client.set(trunk3, vlan), SR_ERR_OK);
  ASSERT_EQ(client.set(hello_time, "3"), SR_ERR_OK);  // a second top-level tree
  ASSERT_EQ(client.apply(), SR_ERR_OK);

  ASSERT_EQ(client.remove(GetParam().path), SR_ERR_OK);
  EXPECT_EQ(client.code(GetParam().gone), SR_ERR_NOT_FOUND);
  ASSERT_EQ(client.apply(), SR_ERR_OK);
  Client other;
  EXPECT_EQ(other.code(GetParam().gone), SR_ERR_NOT_FOUND);
  // Shows that the deletion went no further than the path asked.
  EXPECT_EQ(other.code(GetParam().kept), SR_ERR_OK);
}

// The first two cases select the same nodes with the union written in either order. Their gone
// item, the native VLAN, is not named in the path and goes with its container. The last case
// removes the whole interfaces tree, and its kept item is in the other top-level tree.
INSTANTIATE_TEST_SUITE_P(
    Datastore, NestedDelete,
    ::testing::Values(
        NestedDeleteCase{"ContainerThenItsLeaf", vlan3 + " | " + mode3, native3, lan3 + "/config/name"},
        NestedDeleteCase{"LeafThenItsContainer", mode3 + " | " + vlan3, native3, lan3 + "/config/name"},
        NestedDeleteCase{"ThreeLevels", vlan3 + " | " + vlan3 + "/config | " + trunk3, trunk3 + "[.='6']", lan3 + "/config/name"},
        NestedDeleteCase{"LeafListEntriesAndTheirContainer", trunk3 + " | " + vlan3 + "/config", trunk3 + "[.='7']",
                         lan3 + "/config/name"},
        NestedDeleteCase{"ListEntryAndADescendant", lan3 + " | " + mode3, lan3,
                         interfaces + "/interface[name='lan4']/config/name"},
        NestedDeleteCase{"TopLevelAndEveryEntry", interfaces + " | " + interfaces + "/interface", lan3,
                         hello_time}),
    [](const auto& info) { return info.param.name; });

// Validation sees the edit as a whole: each step was accepted by itself, and the combination is
// refused at apply. The writer still reads its staged value, while a new client sees none of it.
TEST_F(Datastore, AFailedApplyKeepsTheEditStagedUntilItIsDiscarded) {
  Client client;
  ASSERT_EQ(client.set(mode3, "TRUNK"), SR_ERR_OK);
  ASSERT_EQ(client.set(access3, "10"), SR_ERR_OK);  // only an access port may have one
  EXPECT_EQ(client.apply(), SR_ERR_VALIDATION_FAILED);
  EXPECT_EQ(client.text(access3), "10");
  EXPECT_EQ(Client().code(mode3), SR_ERR_NOT_FOUND);

  // The same failure again, because the first one did not drop the edit.
  EXPECT_EQ(client.apply(), SR_ERR_VALIDATION_FAILED);
  ASSERT_EQ(client.discard(), SR_ERR_OK);
  EXPECT_EQ(client.code(access3), SR_ERR_NOT_FOUND);
  // Nothing is staged after the discard, and applying nothing succeeds.
  EXPECT_EQ(client.apply(), SR_ERR_OK);
  EXPECT_EQ(Client().code(mode3), SR_ERR_NOT_FOUND);
}

// The file is looked for at each apply and not once at connect, so a test can switch the failure
// on and off while a client is open. Its content chooses the code: 10 gives
// SR_ERR_OPERATION_FAILED, as an empty file does, and 3 gives SR_ERR_SYS.
TEST_F(Datastore, TheApplyFailureFileFailsEveryApplyWhileItExistsAndKeepsTheEditStaged) {
  const ScratchDir dir;
  const auto fault = dir / "fail-apply";
  // Names a file that does not exist yet, so the first apply below goes through.
  const ScopedEnv env({{"SYSREPO_STANDIN_FAIL_APPLY", fault.string()}});
  Client client;
  ASSERT_EQ(client.set(mode3, "ACCESS"), SR_ERR_OK);
  EXPECT_EQ(client.apply(), SR_ERR_OK);
  dir.write("fail-apply", "10\n");
  ASSERT_EQ(client.set(access3, "10"), SR_ERR_OK);
  EXPECT_EQ(client.apply(), SR_ERR_OPERATION_FAILED);
  EXPECT_EQ(client.apply(), SR_ERR_OPERATION_FAILED);
  EXPECT_EQ(client.text(access3), "10");
  EXPECT_EQ(Client().code(access3), SR_ERR_NOT_FOUND);
  dir.write("fail-apply", "");
  EXPECT_EQ(client.apply(), SR_ERR_OPERATION_FAILED);
  dir.write("fail-apply", "3");
  EXPECT_EQ(client.apply(), SR_ERR_SYS);

  std::filesystem::remove(fault);
  // The edit staged before the failures is still complete and is stored without being set again.
  EXPECT_EQ(client.apply(), SR_ERR_OK);
  EXPECT_EQ(Client().text(access3), "10");
}

// The repository's write lock, held by another writer for as long as it lives.
class HeldRepositoryLock {
 public:
  // The file is created if it is not there yet. A flock belongs to the open file description, so
  // this one excludes the datastore's own lock even though both are in the same process. O_CLOEXEC
  // keeps a started program from inheriting the descriptor and holding the lock on.
  explicit HeldRepositoryLock(const std::filesystem::path& repository)
      : fd_(::open((repository / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // Without LOCK_NB the call waits until the lock is granted, so the lock is held once the
    // constructor is done.
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  HeldRepositoryLock(const HeldRepositoryLock&) = delete;
  HeldRepositoryLock& operator=(const HeldRepositoryLock&) = delete;
  ~HeldRepositoryLock() { release(); }
  // Closing the descriptor gives up the lock. The member becomes -1 in the same step, so the
  // destructor after an explicit release, or a second release, does nothing.
  void release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

TEST_F(Datastore, AnApplyGivesUpWhenAnotherWriterHoldsTheRepositoryPastTheTimeOut) {
  Client client;
  ASSERT_EQ(client.set(mode3, "ACCESS"), SR_ERR_OK);
  HeldRepositoryLock other_writer(repository.path());
  // Waits up to 50 milliseconds for the lock. The time-out leaves the edit staged, which the next
  // line reads and the later apply stores.
  EXPECT_EQ(sr_apply_changes(client.session(), 50), SR_ERR_TIME_OUT);
  EXPECT_EQ(client.text(mode3), "ACCESS");
  // The lock is still held here, so reading and connecting do not wait for a writer.
  EXPECT_EQ(Client().code(mode3), SR_ERR_NOT_FOUND);

  other_writer.release();
  ASSERT_EQ(sr_apply_changes(client.session(), 50), SR_ERR_OK);
  EXPECT_EQ(Client().text(mode3), "ACCESS");
}

// The lock is let go after about 100 milliseconds, so this apply succeeds only if it waits at
// least that long. If 0 meant no waiting, it would time out.
TEST_F(Datastore, AnApplyWithTheDefaultTimeOutWaitsForAWriterThatLetsGo) {
  Client client;
  ASSERT_EQ(client.set(mode3, "TRUNK"), SR_ERR_OK);
  HeldRepositoryLock other_writer(repository.path());
  std::thread letting_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other_writer.release();
  });
  // Not fatal on purpose: returning here would destroy a thread that has not been joined, which
  // ends the program.
  EXPECT_EQ(client.apply(), SR_ERR_OK);
  letting_go.join();
  EXPECT_EQ(Client().text(mode3), "TRUNK");
}

// Eight processes add 100 to 107 while this one adds 200 to 207, all to the same leaf-list. All 16
// values remain only if each apply merges its edit into the newest stored data under the lock;
// storing a copy read earlier would drop what others wrote in between.
TEST_F(Datastore, WritersInSeveralProcessesAtTheSameMomentKeepEveryValue) {
  Client client;
  ASSERT_EQ(client.set(mode3, "TRUNK"), SR_ERR_OK);
  // The mode is stored before the writers start, because each of them stages nothing but a trunk
  // VLAN, which has to be valid with what is already there.
  ASSERT_EQ(client.apply(), SR_ERR_OK);

  std::vector<std::string> expected;
  std::vector<Process> writers;
  writers.reserve(8);
  for (int vlan = 100; vlan < 108; ++vlan) {
    expected.push_back(std::to_string(vlan));
    writers.push_back(Process::start(SYSREPO_STANDIN_TOOL, {.args = {"set", trunk3, expected.back()}}));
  }
  for (int vlan = 200; vlan < 208; ++vlan) {
    expected.push_back(std::to_string(vlan));
    ASSERT_EQ(client.set(trunk3, expected.back().c_str()), SR_ERR_OK);
    ASSERT_EQ(client.apply(), SR_ERR_OK);
  }
  // All writers must have ended before the final read, or a value might still be on its way.
  for (Process& writer : writers) EXPECT_EQ(writer.wait_for(std::chrono::seconds(60)), 0) << writer.stderr_text();

  // Unordered, since the order of entries depends on which writer got the lock first.
  EXPECT_THAT(Client().texts(trunk3), UnorderedElementsAreArray(expected));
}

// One staging call of a backend operation.
struct Step {
  std::string path;
  std::optional<std::string> value;  // none: a deletion
};
Step set_step(std::string path, std::string value) { return {std::move(path), std::move(value)}; }
Step delete_step(std::string path) { return {std::move(path), std::nullopt}; }

// The switched-VLAN settings of a port.
struct PortVlans {
  // An empty optional says that the leaf is absent, which is also what text() returns for it. A
  // PortVlans written as {} thus describes a port without any VLAN settings.
  std::optional<std::string> mode;
  std::optional<std::string> access;
  std::optional<std::string> native;
  std::vector<std::string> trunk;
};

// A change of a port's VLANs staged in the VLAN backend's order: the conditions on which leaf a mode
// allows hold only for the whole edit, not after each step.
struct StagingCase {
  std::string name;
  // Applied as an edit of its own before the staged steps, so it has to be valid by itself. Empty
  // for a port that has no mode yet.
  std::vector<Step> before;
  std::vector<Step> staged;
  PortVlans after;
};

void PrintTo(const StagingCase& staging_case, std::ostream* out) { *out << staging_case.name; }

class VlanStaging : public Datastore, public ::testing::WithParamInterface<StagingCase> {
 protected:
  // Plays the steps in the given order, a step without a value as a deletion. It returns void
  // because ASSERT needs that.
  static void stage(Client& client, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      const int code = step.value ? client.set(step.path, step.value->c_str()) : client.remove(step.path);
      ASSERT_EQ(code, SR_ERR_OK) << step.path;
    }
  }
  // Compares all four settings, so a leaf that should have gone but stayed is noticed too.
  static void expect_port(Client& client, const PortVlans& expected) {
    EXPECT_EQ(client.text(mode3), expected.mode);
    EXPECT_EQ(client.text(access3), expected.access);
    EXPECT_EQ(client.text(native3), expected.native);
    EXPECT_EQ(client.texts(trunk3), expected.trunk);
  }
};

// The expected state is checked before the apply as well as after it: the staged view already
// shows the final settings, although no validation has taken place by then.
TEST_P(VlanStaging, IsAppliedWhenTheWholeEditIsValid) {
  Client client;
  stage(client, GetParam().before);
  ASSERT_EQ(client.apply(), SR_ERR_OK);

  stage(client, GetParam().staged);
  expect_port(client, GetParam().after);
  ASSERT_EQ(client.apply(), SR_ERR_OK);
  Client other;
  expect_port(other, GetParam().after);
}

const std::vector<Step> access_port_of_10 = {set_step(mode3, "ACCESS"), set_step(access3, "10")};
const std::vector<Step> trunk_port = {set_step(mode3, "TRUNK"), set_step(native3, "10"), set_step(trunk3, "30"),
                                      set_step(trunk3, "40")};

// In the third case the native VLAN 10 is staged while the port is still in access mode; the edit
// becomes valid once the access VLAN is deleted and the mode is TRUNK. On the trunk port with
// native VLAN 10 and trunk VLANs 30 and 40, making 30 untagged sets native to 30 and takes 30 off
// the trunk, which leaves 40. Several cases also delete leaves that are absent or already deleted,
// which must not fail the edit.
INSTANTIATE_TEST_SUITE_P(
    Datastore, VlanStaging,
    ::testing::Values(
        StagingCase{"UntaggedOnAPortWithoutMode", {}, {set_step(mode3, "ACCESS"), set_step(access3, "30")},
                    {"ACCESS", "30", std::nullopt, {}}},
        StagingCase{"TaggedOnAPortWithoutMode", {}, {set_step(mode3, "TRUNK"), set_step(trunk3, "20")},
                    {"TRUNK", std::nullopt, std::nullopt, {"20"}}},
        StagingCase{"TaggedOnAnAccessPortNativeVlanStagedWhileStillAccess",
                    access_port_of_10,
                    {set_step(native3, "10"), delete_step(access3), set_step(mode3, "TRUNK"), set_step(trunk3, "20")},
                    {"TRUNK", std::nullopt, "10", {"20"}}},
        StagingCase{"TaggedWithTheAccessVlanOfAnAccessPort",
                    access_port_of_10,
                    {delete_step(access3), set_step(mode3, "TRUNK"), set_step(trunk3, "10"), delete_step(native3),
                     delete_step(access3)},
                    {"TRUNK", std::nullopt, std::nullopt, {"10"}}},
        StagingCase{"UntaggedOnATrunkPort",
                    trunk_port,
                    {set_step(native3, "30"), delete_step(trunk3 + "[.='30']"), delete_step(access3)},
                    {"TRUNK", std::nullopt, "30", {"40"}}},
        StagingCase{"DestroyingTheWholeContainerOfATrunkPort",
                    trunk_port,
                    {delete_step(trunk3 + "[.='30']"), delete_step(trunk3 + "[.='40']"), delete_step(native3),
                     delete_step(vlan3)},
                    {}},
        StagingCase{"DestroyingTheWholeContainerOfAnAccessPort",
                    access_port_of_10,
                    {delete_step(access3), delete_step(vlan3)},
                    {}}),
    [](const auto& info) { return info.param.name; });

// A refused set leaves the session's edit as it was: after four refusals the staged mode is still
// ACCESS and there is no access VLAN. An unknown leaf gets the same code as a bad value.
TEST_F(Datastore, ValuesAreTypeCheckedWhenStaged) {
  Client client;
  ASSERT_EQ(client.set(mode3, "ACCESS"), SR_ERR_OK);
  EXPECT_EQ(client.set(access3, "0"), SR_ERR_LY);
  EXPECT_EQ(client.set(access3, "ten"), SR_ERR_LY);
  EXPECT_EQ(client.set(mode3, "HYBRID"), SR_ERR_LY);
  EXPECT_EQ(client.set(lan3 + "/config/no-such-leaf", "1"), SR_ERR_LY);
  EXPECT_EQ(client.code(access3), SR_ERR_NOT_FOUND);
  EXPECT_EQ(client.text(mode3), "ACCESS");
}

// The code tells why there is no value: SR_ERR_NOT_FOUND for a valid path without data,
// SR_ERR_INVAL_ARG for a path that matches several items, SR_ERR_LY for a node or module the
// schema does not have.
TEST_F(Datastore, ReadCodesAreSysreposOwn) {
  Client client;
  EXPECT_EQ(client.code(mode3), SR_ERR_NOT_FOUND);
  // Without a key this matches the name of each seeded port, and sr_get_item can return just one.
  EXPECT_EQ(client.code("/openconfig-interfaces:interfaces/interface/config/name"), SR_ERR_INVAL_ARG);
  EXPECT_EQ(client.code("/openconfig-interfaces:interfaces/interface[name='lan3']/nothing"), SR_ERR_LY);
  EXPECT_EQ(client.code("/no-such-module:x"), SR_ERR_LY);
  EXPECT_THAT(client.texts("/openconfig-spanning-tree:stp/interfaces/interface/config/name"), IsEmpty());
}

// Whatever is not served is answered with an error instead of being ignored, so a caller cannot
// take an option for effective that is not.
TEST_F(Datastore, OnlyTheRunningDatastoreAndDefaultOptionsAreServed) {
  sr_conn_ctx_t* connection = nullptr;
  EXPECT_EQ(sr_connect(1, &connection), SR_ERR_UNSUPPORTED);
  ASSERT_EQ(sr_connect(SR_CONN_DEFAULT, &connection), SR_ERR_OK);
  sr_session_ctx_t* session = nullptr;
  EXPECT_EQ(sr_session_start(connection, SR_DS_STARTUP, &session), SR_ERR_UNSUPPORTED);
  // The refused session did not harm the connection, which can still start another.
  ASSERT_EQ(sr_session_start(connection, SR_DS_RUNNING, &session), SR_ERR_OK);
  EXPECT_EQ(sr_set_item_str(session, mode3.c_str(), "TRUNK", nullptr, 2), SR_ERR_UNSUPPORTED);
  EXPECT_EQ(sr_set_item_str(session, mode3.c_str(), "TRUNK", "origin", 0), SR_ERR_UNSUPPORTED);
  EXPECT_EQ(sr_delete_item(session, mode3.c_str(), 2), SR_ERR_UNSUPPORTED);
  EXPECT_EQ(sr_disconnect(connection), SR_ERR_OK);
}

// The client stays connected while the tool changes the repository, so its view cannot be what it
// loaded first. It has to look for newer data at each operation.
TEST_F(Datastore, AnotherProcessesChangeIsSeenByTheNextOperation) {
  Client client;
  EXPECT_EQ(client.code(mode3), SR_ERR_NOT_FOUND);
  ASSERT_EQ(repository.tool({"set", mode3, "ACCESS"}).status, 0);
  EXPECT_EQ(client.text(mode3), "ACCESS");

  // A staged edit is replayed on the newer data.
  ASSERT_EQ(client.set(access3, "12"), SR_ERR_OK);
  ASSERT_EQ(repository.tool({"set", lan3 + "/config/description", "uplink"}).status, 0);
  EXPECT_EQ(client.text(lan3 + "/config/description"), "uplink");
  EXPECT_EQ(client.text(access3), "12");
  // Stores the access VLAN on top of the description written meanwhile. The export at the end
  // shows that the description survived this apply.
  ASSERT_EQ(client.apply(), SR_ERR_OK);

  const RunResult read = repository.tool({"get", vlan3 + "/config/*"});
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out, vlan3 + "/config/interface-mode = ACCESS\n" + vlan3 + "/config/access-vlan = 12\n");
  EXPECT_THAT(repository.tool({"export"}).out, HasSubstr("\"description\": \"uplink\""));
}

TEST_F(Datastore, AnotherProcessesChangeIsSeenWhenItLeavesTheFileWithTheSameSizeAndTime) {
  // As on a file system whose timestamps are coarser than the time between two writes; the replaced
  // file's inode may be reused by the next one.
  const std::filesystem::path stored = repository.path() / "data" / "running.json";
  const std::string description = lan3 + "/config/description";
  ASSERT_EQ(repository.tool({"set", description, "10"}).status, 0);
  Client client;
  // The texts are all two characters long, so the file's size does not change. Starting from 10,
  // the rounds end at 10, 40 and 40: the second ends with a value the client has not read, the
  // others go away from the value and come back to it.
  for (const auto& [first, second] : {std::pair{"20", "10"}, std::pair{"30", "40"}, std::pair{"50", "40"}}) {
    // Makes the client load the present data, so that it holds something that can become outdated.
    ASSERT_TRUE(client.text(description));
    const auto modified = std::filesystem::last_write_time(stored);
    ASSERT_EQ(repository.tool({"set", description, first}).status, 0);
    ASSERT_EQ(repository.tool({"set", description, second}).status, 0);
    // Puts the old time back, which leaves neither time nor size to tell the files apart.
    std::filesystem::last_write_time(stored, modified);
    EXPECT_EQ(client.text(description), second);
  }
}

// The comparison is byte for byte, so the seed file has to be kept in exactly the layout in which
// the tool exports.
TEST_F(Datastore, TheToolExportsTheStoredDataAsItWasSeeded) {
  const RunResult exported = repository.tool({"export"});
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(exported.out, read_file(std::filesystem::path(OSTREL_SOURCE_DIR) / "yang/seed-running.json"));
}

// A refused import must leave the stored data as it was, which the equal exports before and after
// show.
TEST_F(Datastore, TheToolImportsOnlyValidData) {
  const std::string before = repository.tool({"export"}).out;
  const RunResult refused = repository.tool(
      {"import", "-"}, R"({"openconfig-interfaces:interfaces": {"interface": [{"name": "lan0", "config": {"name": "lan0"}}]}})");
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("import failed: 9 (SR_ERR_VALIDATION_FAILED)"));
  EXPECT_EQ(repository.tool({"export"}).out, before);

  const RunResult imported = repository.tool(
      {"import", "-"}, R"({"openconfig-spanning-tree:stp": {"rstp": {"config": {"hello-time": 3}}}})");
  EXPECT_EQ(imported.status, 0) << imported.err;
  Client client;
  EXPECT_EQ(client.text("/openconfig-spanning-tree:stp/rstp/config/hello-time"), "3");
  // An import replaces all the data and does not merge: the seeded ports are gone, because the
  // imported text has none.
  EXPECT_EQ(client.code(lan3), SR_ERR_NOT_FOUND);
}

TEST_F(Datastore, TheToolImportsNothingFromAnInputItCannotRead) {
  const std::string before = repository.tool({"export"}).out;
  const ScratchDir dir;
  // One path does not exist, and the other is a directory, which exists but cannot be read as a
  // file. Both must give the same error and leave the data alone.
  for (const std::string& input : {(dir / "missing.json").string(), dir.path().string()}) {
    const RunResult refused = repository.tool({"import", input});
    EXPECT_EQ(refused.status, 1) << input;
    EXPECT_THAT(refused.err, HasSubstr("import of " + input + " failed: 3 (SR_ERR_SYS)"));
    EXPECT_EQ(repository.tool({"export"}).out, before) << input;
  }
}

// Every file of the repository but its lock, with its inode: what an installation replaced has a new one.
std::map<std::string, ino_t> files_of(const std::filesystem::path& repository) {
  // Sorted by path, so two results compare equal whatever order the directory is walked in.
  std::map<std::string, ino_t> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(repository)) {
    struct stat info {};
    // The lock file is left out because it says nothing about what is installed or stored.
    if (entry.is_regular_file() && entry.path().filename() != "lock" && ::stat(entry.path().c_str(), &info) == 0) {
      files[std::filesystem::relative(entry.path(), repository).string()] = info.st_ino;
    }
  }
  return files;
}

const std::string source_yang = std::string(OSTREL_SOURCE_DIR) + "/yang";

// The folders of the IETF modules ours import, as the build found them (':' between).
std::vector<std::string> ietf_yang_dirs() {
  std::vector<std::string> dirs;
  std::istringstream list(OSTREL_IETF_YANG_DIRS);
  // Splits at the colons, so "a:b" gives "a" and "b".
  for (std::string dir; std::getline(list, dir, ':');) dirs.push_back(dir);
  return dirs;
}

// The tool's install command with those folders to search, then the given files.
std::vector<std::string> install_command(const std::vector<std::string>& files) {
  std::vector<std::string> args{"install"};
  for (const auto& dir : ietf_yang_dirs()) args.insert(args.end(), {"--search-dir", dir});
  // The order of the files is kept, and it matters: a module has to come after those it imports.
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

// The description is changed first, so that seeding the data again would show. Equal inodes mean
// that no file was replaced, neither a module nor the data.
TEST_F(Datastore, SetUpAgainWithItsDataKeptAnUnchangedRepositoryStaysAsItIs) {
  ASSERT_EQ(repository.tool({"set", lan3 + "/config/description", "uplink"}).status, 0);
  const auto before = files_of(repository.path());
  std::vector<std::string> args{"--keep-data", SYSREPO_STANDIN_TOOL, repository.path().string()};
  for (const auto& dir : ietf_yang_dirs()) args.push_back(dir);
  const RunResult setup = run(source_yang + "/setup-repository", {.args = args});
  ASSERT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(files_of(repository.path()), before);
  EXPECT_EQ(Client().text(lan3 + "/config/description"), "uplink");
}

// The client is connected before the installation and used again after it, so it has to take up
// the new schema without reconnecting.
TEST_F(Datastore, TheToolInstallsAChangedModuleAgainKeepingTheData) {
  ASSERT_EQ(repository.tool({"set", lan3 + "/config/description", "uplink"}).status, 0);
  Client client;
  const std::string note = vlan3 + "/config/note";
  // The leaf is not in the installed module yet, which proves that its later acceptance comes from
  // the installation.
  EXPECT_EQ(client.set(note, "x"), SR_ERR_LY);

  std::string module = read_file(source_yang + "/openconfig-vlan.yang");
  const std::string native_vlan = "        leaf native-vlan {";
  // The new leaf is put in front of this text. If the module no longer contained it, replace would
  // throw for a position outside the string.
  ASSERT_NE(module.find(native_vlan), std::string::npos);
  // A length of 0 makes this an insertion: nothing of the module is overwritten.
  module.replace(module.find(native_vlan), 0, "        leaf note {\n          type string;\n        }\n");
  const ScratchDir dir;
  const RunResult installed =
      repository.tool(install_command({dir.write("openconfig-vlan.yang", module).string()}));
  ASSERT_EQ(installed.status, 0) << installed.err;

  EXPECT_EQ(client.set(note, "x"), SR_ERR_OK);
  EXPECT_EQ(client.apply(), SR_ERR_OK);
  EXPECT_EQ(Client().text(note), "x");
  EXPECT_EQ(client.text(lan3 + "/config/description"), "uplink");
}

TEST_F(Datastore, TheToolRefusesAModuleGivenAfterOneThatImportsIt) {
  const auto before = files_of(repository.path());
  const RunResult refused = repository.tool(
      install_command({source_yang + "/openconfig-vlan.yang", source_yang + "/openconfig-vlan-types.yang"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("install failed: 1 (SR_ERR_INVAL_ARG)"));
  // The refusal comes before anything is written: no file is new, missing or replaced.
  EXPECT_EQ(files_of(repository.path()), before);
}

struct TypeCase {
  std::string name;
  std::string path;
  std::string value;
  sr_val_type_t type;
};

void PrintTo(const TypeCase& type_case, std::ostream* out) { *out << type_case.name; }

class ValueTypes : public Datastore, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ValueTypes, ReadBackWithSysreposTypeAndText) {
  Client client;
  // A switched-VLAN leaf needs the mode that allows it, or the apply would fail. Where the mode is
  // itself the leaf under test, it is just set to TRUNK twice.
  if (GetParam().path.find("switched-vlan") != std::string::npos) {
    ASSERT_EQ(client.set(mode3, "TRUNK"), SR_ERR_OK);
  }
  ASSERT_EQ(client.set(GetParam().path, GetParam().value.c_str()), SR_ERR_OK);
  ASSERT_EQ(client.apply(), SR_ERR_OK);
  sr_val_t* value = nullptr;
  ASSERT_EQ(sr_get_item(client.session(), GetParam().path.c_str(), 0, &value), SR_ERR_OK);
  EXPECT_EQ(value->type, GetParam().type);
  EXPECT_EQ(val_to_string(*value), GetParam().value);
  // The value was set explicitly, so it is not marked as a default filled in from the schema.
  EXPECT_FALSE(value->dflt);
  sr_free_val(value);
}

const std::string stp = "/openconfig-spanning-tree:stp";
// Without the colon at the end, so the paths below write it themselves.
const std::string aug = "velthorn-openconfig-spanning-tree-augments";

INSTANTIATE_TEST_SUITE_P(
    Datastore, ValueTypes,
    ::testing::Values(
        TypeCase{"Enumeration", mode3, "TRUNK", SR_ENUM_T},
        TypeCase{"UnionMember", trunk3 + "[.='7']", "7", SR_UINT16_T},
        TypeCase{"UnionRange", trunk3 + "[.='7..9']", "7..9", SR_STRING_T},
        TypeCase{"Identity", stp + "/global/config/" + aug + ":enabled-protocol",
                 "openconfig-spanning-tree-types:RSTP", SR_IDENTITYREF_T},
        TypeCase{"Boolean", stp + "/interfaces/interface[name='lan1']/config/bpdu-guard", "true", SR_BOOL_T},
        TypeCase{"Unsigned8", stp + "/rstp/config/hello-time", "2", SR_UINT8_T},
        TypeCase{"Unsigned32", stp + "/rstp/interfaces/interface[name='lan1']/config/cost", "200000000", SR_UINT32_T},
        TypeCase{"Unsigned64", stp + "/global/state/" + aug + ":uptime", "18446744073709551615", SR_UINT64_T},
        TypeCase{"String", stp + "/rstp/state/bridge-address", "00:1a:2B:03:04:05", SR_STRING_T}),
    [](const auto& info) { return info.param.name; });

TEST_F(Datastore, ContainersAndListsHaveNoText) {
  Client client;
  sr_val_t* value = nullptr;
  ASSERT_EQ(sr_get_item(client.session(), lan3.c_str(), 0, &value), SR_ERR_OK);
  EXPECT_EQ(value->type, SR_LIST_T);
  // The returned path carries the key in the same quoting as the one asked for, so the two can be
  // compared as strings.
  EXPECT_EQ(std::string(value->xpath), lan3);
  sr_free_val(value);
  ASSERT_EQ(sr_get_item(client.session(), (lan3 + "/config").c_str(), 0, &value), SR_ERR_OK);
  EXPECT_EQ(value->type, SR_CONTAINER_T);
  sr_free_val(value);
}

TEST(DatastoreRepository, AnEmptyRepositoryIsCreatedOnConnectAndHoldsNothing) {
  const ScratchDir dir;
  // Has to stand before the client, which finds its repository through this variable when it
  // connects.
  const ScopedEnv env({{"SYSREPO_REPOSITORY_PATH", (dir / "fresh").string()}});
  Client client;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "fresh"));
  // With no module installed the path itself is unknown, so the code is SR_ERR_LY and not the
  // SR_ERR_NOT_FOUND of a seeded repository without this leaf.
  EXPECT_EQ(client.code(mode3), SR_ERR_LY);
}

// Each variable holds the number that its call returns, 3 from the connect and 11 from the session
// start.
TEST(DatastoreRepository, InjectedFailuresAnswerTheirCodes) {
  const ScratchDir dir;
  const ScopedEnv env({{"SYSREPO_REPOSITORY_PATH", dir.path().string()},
                       {"SYSREPO_STANDIN_FAIL_CONNECT", "3"},
                       {"SYSREPO_STANDIN_FAIL_SESSION_START", "11"}});
  sr_conn_ctx_t* connection = nullptr;
  EXPECT_EQ(sr_connect(0, &connection), 3);
  // Unsets the one variable until the end of the test. The next connect succeeds, so the variable
  // is read at each connect, and the session start can then be reached and fail by itself.
  const ScopedEnv connect_again({{"SYSREPO_STANDIN_FAIL_CONNECT", std::nullopt}});
  ASSERT_EQ(sr_connect(0, &connection), SR_ERR_OK);
  sr_session_ctx_t* session = nullptr;
  EXPECT_EQ(sr_session_start(connection, SR_DS_RUNNING, &session), 11);
  sr_disconnect(connection);
}

}  // namespace
}  // namespace ostrel::test
