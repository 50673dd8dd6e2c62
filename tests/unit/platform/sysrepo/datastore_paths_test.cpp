// Every datastore path that the VLAN and spanning-tree backends read or write, with the values they
// write or the spanning-tree program leaves there, is accepted by the installed modules and read back.
#include <gtest/gtest.h>
#include <sysrepo.h>

#include <string>
#include <vector>

#include "rtk/sysrepo_session.hpp"
#include "unit/platform/sysrepo/test_repository.hpp"

namespace ostrel::test {
namespace {

// Stages a table of path and value pairs in one session on the running datastore, applies them as
// a single edit, and reads each back as text to compare it with what was written. The table covers
// both directions, what a backend sets and what the protocol program leaves as state. Two further
// tests look at the identities of one leaf and at two spanning-tree lists that share their keys.
// The tests work through the fixture's one session, so a staged value reaches the stored data with
// sr_apply_changes and not before.
struct Item {
  std::string path;
  std::string value;
};

const std::string stp = "/openconfig-spanning-tree:stp";
// The colon is part of the prefix, so the same string qualifies a node name in a path and an
// identity in a value, as in aug + "STP".
const std::string aug = "velthorn-openconfig-spanning-tree-augments:";

// The port number becomes the list key: 27 selects the entry named 'lan27'. Callers append the
// rest, from /config on.
std::string switched_vlan(int port) {
  return "/openconfig-interfaces:interfaces/interface[name='lan" + std::to_string(port) +
         "']/openconfig-if-ethernet:ethernet/openconfig-vlan:switched-vlan";
}
std::string stp_port(int port) { return stp + "/interfaces/interface[name='lan" + std::to_string(port) + "']"; }
// A second list with the same keys as the one of stp_port, but elsewhere in the tree: cost,
// priority, role and state are here, while the edge, guard and link settings and the counters are
// there.
std::string rstp_port(int port) { return stp + "/rstp/interfaces/interface[name='lan" + std::to_string(port) + "']"; }

// All items go into one edit, so they have to be valid together: lan0 is an access port with just
// an access VLAN, lan27 a trunk port with just native and trunk VLANs. The read-back compares
// strings, so a value must be written in the form it is read in, an identity with its module's
// name in front.
std::vector<Item> items() {
  return {
      // VLANs: an access port, a trunk port, and the last port of the switch.
      {switched_vlan(0) + "/config/interface-mode", "ACCESS"},
      {switched_vlan(0) + "/config/access-vlan", "4094"},
      {switched_vlan(27) + "/config/interface-mode", "TRUNK"},
      {switched_vlan(27) + "/config/native-vlan", "1"},
      {switched_vlan(27) + "/config/trunk-vlans[.='10']", "10"},
      // Spanning-tree configuration, at the edges of what the backend lets through.
      {stp + "/global/config/" + aug + "enabled-protocol", aug + "STP"},
      {stp + "/rstp/config/bridge-priority", "61440"},
      {stp + "/mstp/mst-instances/mst-instance[mst-id='0']/config/bridge-priority", "0"},
      {stp + "/rstp/config/hello-time", "10"},
      {stp + "/rstp/config/forwarding-delay", "30"},
      {stp + "/rstp/config/max-age", "40"},
      {stp + "/mstp/config/max-hop", "0"},
      {stp + "/rstp/config/hold-count", "255"},
      {stp_port(5) + "/config/name", "lan5"},
      {rstp_port(5) + "/config/cost", "200000000"},
      {rstp_port(5) + "/config/port-priority", "240"},
      {stp_port(5) + "/config/" + aug + "edge-port", "true"},
      {stp_port(5) + "/config/" + aug + "auto-edge", "false"},
      {stp_port(5) + "/config/bpdu-guard", "true"},
      {stp_port(5) + "/config/" + aug + "link-type", "FORCE_SHARED"},
      // Spanning-tree state, as the protocol program leaves it.
      {stp + "/rstp/state/bridge-priority", "32768"},
      {stp + "/rstp/state/bridge-address", "00:1a:2b:03:04:05"},
      {stp + "/rstp/state/root-priority", "4096"},
      {stp + "/rstp/state/root-address", "AA:BB:CC:DD:EE:FF"},
      {stp + "/rstp/state/root-port", "300"},
      {stp + "/rstp/state/root-path-cost", "4294967295"},
      {stp + "/global/state/" + aug + "topology-changes", "362"},
      {stp + "/global/state/" + aug + "uptime", "1500000"},
      {rstp_port(5) + "/state/port-role", "openconfig-spanning-tree-types:ROOT"},
      {rstp_port(6) + "/state/port-role", "openconfig-spanning-tree-types:DISABLED"},
      {rstp_port(5) + "/state/port-state", "openconfig-spanning-tree-types:DISCARDING"},
      {rstp_port(6) + "/state/port-state", "openconfig-spanning-tree-types:BLOCKING"},
      {rstp_port(5) + "/state/" + aug + "uptime", "1500"},
      {stp_port(5) + "/state/counters/bpdu-input", "1"},
      {stp_port(5) + "/state/counters/" + aug + "rstp-input", "2345678"},
      {stp_port(5) + "/state/counters/" + aug + "mstp-input", "678"},
      {stp_port(5) + "/state/counters/bpdu-output", "56789"},
      {stp_port(5) + "/state/counters/" + aug + "rstp-output", "1234"},
      {stp_port(5) + "/state/counters/" + aug + "mstp-output", "4294967295"},
  };
}

// The repository is a member, so it is there before SetUp connects and goes after TearDown has
// disconnected.
class DatastorePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sr_connect(0, &connection), SR_ERR_OK);
    ASSERT_EQ(sr_session_start(connection, SR_DS_RUNNING, &session), SR_ERR_OK);
  }
  // Sysrepo stops a connection's sessions when it disconnects, so the session needs no call of its
  // own.
  void TearDown() override { sr_disconnect(connection); }

  TestRepository repository;
  sr_conn_ctx_t* connection = nullptr;
  sr_session_ctx_t* session = nullptr;
};

// Three passes, each showing another kind of error: a path or a value the modules do not know is
// refused while staging, conditions between leaves are judged at the one apply, and a changed text
// shows when reading.
TEST_F(DatastorePaths, EveryPathOfTheBackendsIsWrittenAppliedAndReadBack) {
  for (const Item& item : items()) {
    // Not fatal, so that one run names every refused path.
    EXPECT_EQ(sr_set_item_str(session, item.path.c_str(), item.value.c_str(), nullptr, 0), SR_ERR_OK) << item.path;
  }
  ASSERT_EQ(sr_apply_changes(session, 0), SR_ERR_OK);
  for (const Item& item : items()) {
    sr_val_t* value = nullptr;
    // Fatal, because the next line dereferences the value.
    ASSERT_EQ(sr_get_item(session, item.path.c_str(), 0, &value), SR_ERR_OK) << item.path;
    EXPECT_EQ(rtk::sysrepo_session::val_to_string(*value), item.value) << item.path;
    // What sr_get_item hands out belongs to the caller, who frees it.
    sr_free_val(value);
  }
}

// Each identity replaces the one before it in the same leaf and is applied on its own. They come
// from two modules, so the module's name is needed to tell where an identity is defined.
TEST_F(DatastorePaths, IdentitiesOfTheEnabledProtocol) {
  const std::string path = stp + "/global/config/" + aug + "enabled-protocol";
  for (const std::string& identity : {aug + "STP", aug + "NONE", std::string("openconfig-spanning-tree-types:RSTP"),
                                     std::string("openconfig-spanning-tree-types:MSTP")}) {
    EXPECT_EQ(sr_set_item_str(session, path.c_str(), identity.c_str(), nullptr, 0), SR_ERR_OK) << identity;
    EXPECT_EQ(sr_apply_changes(session, 0), SR_ERR_OK) << identity;
  }
  // ROOT is a known identity of the same module as RSTP, but a port role. The refusal thus depends
  // on what the leaf's type admits, and it comes at staging, before any apply.
  EXPECT_EQ(sr_set_item_str(session, path.c_str(), "openconfig-spanning-tree-types:ROOT", nullptr, 0), SR_ERR_LY);
}

// Both lists have an entry for lan4, yet neither entry contains the other, and the apply accepts
// the one without the other. Whoever wants a port gone from both has to delete both.
TEST_F(DatastorePaths, AnRstpPortEntryOutlivesTheDeletedInterfaceEntry) {
  ASSERT_EQ(sr_set_item_str(session, (stp_port(4) + "/config/name").c_str(), "lan4", nullptr, 0), SR_ERR_OK);
  ASSERT_EQ(sr_set_item_str(session, (rstp_port(4) + "/config/cost").c_str(), "20", nullptr, 0), SR_ERR_OK);
  ASSERT_EQ(sr_apply_changes(session, 0), SR_ERR_OK);
  ASSERT_EQ(sr_delete_item(session, stp_port(4).c_str(), 0), SR_ERR_OK);
  ASSERT_EQ(sr_apply_changes(session, 0), SR_ERR_OK);

  sr_val_t* value = nullptr;
  EXPECT_EQ(sr_get_item(session, (stp_port(4) + "/config/name").c_str(), 0, &value), SR_ERR_NOT_FOUND);
  ASSERT_EQ(sr_get_item(session, (rstp_port(4) + "/config/cost").c_str(), 0, &value), SR_ERR_OK);
  // The union member is read directly, which is right because cost is a 32-bit unsigned leaf.
  EXPECT_EQ(value->data.uint32_val, 20u);
  sr_free_val(value);
}

}  // namespace
}  // namespace ostrel::test
