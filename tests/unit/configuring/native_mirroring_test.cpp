// The mirroring backend against the chip simulator: the entry both ways with the words it does not
// interpret kept, the refusals before any write, activation texts, and concurrent changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "chip_backend_fixture.hpp"
#include "configuring/native/mirroring.hpp"
#include "json/json.hpp"
#include "rtrpc/mirror.hpp"

namespace ostrel::configuring::native::mirroring {
namespace {

using models::ProtocolState;
using models::mirroring::Mirror;
using models::mirroring::MirroringMode;
using models::mirroring::MirroringOperation;
using models::mirroring::MirroringState;
using ::testing::ElementsAre;

// Puts a whole mirror into one string, so a single comparison covers its fields, including those
// left unset.
std::string json_of(const Mirror& mirror) { return json::write_compact(mirror).value(); }

// Reads group 0 directly from the chip, so the raw words can be checked without the backend's
// interpretation. The call is logged like any other. EXPECT is used because the ASSERT macros need
// a function returning void.
rtrpc::MirrorEntry chip_entry() {
  rtrpc::MirrorEntry entry{};
  EXPECT_EQ(rtrpc_mirror_group_get(0, 0, &entry), 0);
  return entry;
}

// Sets the raw entry of group 0. As the tests use it, word 0 is the state, 3 the mirroring port, 4
// and 5 the ingress mask, 6 and 7 the egress mask, 8 the operation, 9 the selection and 10 the
// isolation. Words 1, 2 and 11 to 13 are not interpreted and must survive a change. The call
// itself appears in the log.
void put_entry(const std::array<std::uint32_t, 14>& words) {
  const rtrpc::MirrorEntry entry{words};
  ASSERT_EQ(rtrpc_mirror_group_set(0, 0, &entry), 0);
}

// Gives all ports one mode. Tests then change single entries, so a request with modes always
// states a mode for each port.
models::PortArray<MirroringMode> all_of(MirroringMode mode) {
  models::PortArray<MirroringMode> modes;
  modes.fill(mode);
  return modes;
}

class MirroringBackend : public test::ChipBackendTest {};

// Covers values the record has no name for: state 2 and operation 7 both read as NonExistant
// instead of failing the read.
TEST_F(MirroringBackend, ReadsGroup0AsOneMirrorWithEveryField) {
  // State 2, port word 0x105, port 0 ingress, port 1 egress, port 5 both, bits beyond port 27 and in the
  // second words, operation 7, selection on, isolation off.
  put_entry({2, 1, 2, 0x105, (1U << 0) | (1U << 5) | (1U << 30), 0xFF, (1U << 1) | (1U << 5), 0xFF, 7, 1, 0, 3, 4, 5});
  const auto config = get_mirroring_config();
  ASSERT_TRUE(config) << config.error().text();
  ASSERT_EQ(config->mirrors.size(), 1U);
  auto modes = all_of(MirroringMode::NonSelected);
  modes[0] = MirroringMode::Ingress;
  modes[1] = MirroringMode::Egress;
  modes[5] = MirroringMode::All;
  EXPECT_EQ(json_of(config->mirrors[0]), json_of(Mirror{.id = 0,
                                                        .state = ProtocolState::NonExistant,
                                                        .mirroring_port = 5,
                                                        .operation = MirroringOperation::NonExistant,
                                                        .isolation = MirroringState::Disable,
                                                        .selection = MirroringState::Enable,
                                                        .ports_status = modes}));
  // The first call is put_entry's own. The backend needs a single read for the whole
  // configuration.
  EXPECT_THAT(calls(), ElementsAre("rtrpc_mirror_group_set", "rtrpc_mirror_group_get"));
}

// Fields left out of the request keep the chip's words. Here even the second mask words 0x9 and
// 0x7 stay, since no modes are given, and port 4 stays both the target and an egress source
// because the self test needs modes in the request.
TEST_F(MirroringBackend, ARecordWithoutChangesWritesTheEntryBackAsItWas) {
  const std::array<std::uint32_t, 14> words{1, 11, 12, 4, 0x3, 0x9, 0x10, 0x7, 0, 1, 1, 13, 14, 15};
  put_entry(words);
  const auto answer = set_mirroring_config(Mirror{.id = 9, .state = ProtocolState::Disable});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(chip_entry().words, words);
  EXPECT_EQ(answer->state, ProtocolState::Enable);  // configuring never switches the group
  // The id in the request selects nothing: group 0 is the one mirror, and the answer reports its
  // id.
  EXPECT_EQ(answer->id, 0);
}

// Each given field must replace its own word and nothing else. Word 0 stays 0 although the request
// says Enable, because the state is changed by activation alone.
TEST_F(MirroringBackend, WritesTheGivenFieldsAndKeepsTheUninterpretedWords) {
  put_entry({0, 11, 12, 4, 0x3, 0x9, 0x10, 0x7, 0, 0, 0, 13, 14, 15});
  auto modes = all_of(MirroringMode::NonSelected);
  modes[5] = MirroringMode::All;
  modes[6] = MirroringMode::Ingress;
  modes[27] = MirroringMode::Egress;
  const auto answer = set_mirroring_config(Mirror{.id = 3,
                                                  .state = ProtocolState::Enable,
                                                  .mirroring_port = 2,
                                                  .operation = MirroringOperation::NonExistant,
                                                  .isolation = MirroringState::Enable,
                                                  .selection = MirroringState::NonExistant,
                                                  .ports_status = modes});
  ASSERT_TRUE(answer) << answer.error().text();
  // Port 5 with mode All is in both masks, port 6 in ingress, port 27 in egress. The second mask
  // words drop to 0, as given modes replace both masks whole, and the two NonExistant values are
  // written as 2.
  EXPECT_EQ(chip_entry().words, (std::array<std::uint32_t, 14>{0, 11, 12, 2, (1U << 5) | (1U << 6), 0,
                                                                (1U << 5) | (1U << 27), 0, 2, 2, 1, 13, 14, 15}));
  EXPECT_EQ(answer->ports_status, modes);
  EXPECT_EQ(json_of(*answer), json_of(get_mirroring_config()->mirrors[0]));
}

// Bits beyond port 27 must go too, so the masks are built anew from the modes and not merged into
// the old words.
TEST_F(MirroringBackend, EveryPortNonSelectedClearsBothMasksWhole) {
  put_entry({0, 0, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xF0000000, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(set_mirroring_config(Mirror{.ports_status = all_of(MirroringMode::NonSelected)}));
  const auto words = chip_entry().words;
  EXPECT_EQ((std::array{words[4], words[5], words[6], words[7]}), (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
}

TEST_F(MirroringBackend, RefusesBadPortsBeforeAnyWrite) {
  struct Case {
    const char* name;
    // Goes into word 3 before the change. It is the port that counts when the request names none.
    std::uint32_t chip_port;
    Mirror mirror;
    std::string text;
  };
  auto self = all_of(MirroringMode::NonSelected);
  self[4] = MirroringMode::Ingress;
  const std::string range = "Mirroring config with id 6 error: incorrect mirroring port number, must be 0..27";
  const std::string itself =
      "Mirroring config with id 6 error: mirroring port must non-mirrored on itself, set its state in ports state as "
      "NonSelected";
  const Case cases[] = {
      {"port 28", 1, Mirror{.id = 6, .mirroring_port = 28}, range},
      {"port 255", 1, Mirror{.id = 6, .mirroring_port = 255}, range},
      {"mirroring onto itself", 1, Mirror{.id = 6, .mirroring_port = 4, .ports_status = self}, itself},
      {"onto the port the chip mirrors to", 4, Mirror{.id = 6, .ports_status = self}, itself},
      {"the chip's port beyond the array", 40, Mirror{.id = 6, .ports_status = all_of(MirroringMode::NonSelected)},
       range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding also empties the call log, which the exact list at the end of the loop needs.
    ASSERT_EQ(chip("seed"), "ok\n");
    put_entry({0, 0, 0, c.chip_port, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const auto answer = set_mirroring_config(c.mirror);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), SwitchConfigError(SwitchConfigError::ConfigureFailed{c.text}));
    // The set is put_entry's and the get is the backend's read of the entry. A second set would
    // mean that something was written before the refusal.
    EXPECT_THAT(calls(), ElementsAre("rtrpc_mirror_group_set", "rtrpc_mirror_group_get"));
  }
}

// Port 27 is already mirrored in both directions on the chip and now becomes the target. Without
// modes in the request the self test is not made, so the change passes and the port reads back as
// All.
TEST_F(MirroringBackend, APortWithoutModesIsWrittenWithoutTheSelfTest) {
  put_entry({0, 0, 0, 1, 1U << 27, 0, 1U << 27, 0, 0, 0, 0, 0, 0, 0});
  const auto answer = set_mirroring_config(Mirror{.mirroring_port = 27});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->mirroring_port, 27);
  EXPECT_EQ((*answer->ports_status)[27], MirroringMode::All);
}

// State 2 counts as not active, so activation is allowed and sets word 0 to 1. The other 13 words
// hold distinct values, which would reveal any that moved or were rewritten.
TEST_F(MirroringBackend, ActivationWritesOnlyTheStateAndRefusesTheStateInPlace) {
  put_entry({2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  auto answer = activate_or_deactivate_mirroring_config(7, true);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->state, ProtocolState::Enable);
  EXPECT_EQ(answer->id, 0);
  EXPECT_EQ(chip_entry().words, (std::array<std::uint32_t, 14>{1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));

  // The id is not used to find a group. It is just repeated in the texts, which is why 7 and 3
  // both work on group 0.
  answer = activate_or_deactivate_mirroring_config(7, true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Mirroring config with id 7 error: this config is already activated");
  EXPECT_EQ(answer.error().status(), 400U);

  // The first deactivation succeeds because the group is active, and the second then meets a group
  // already off.
  ASSERT_TRUE(activate_or_deactivate_mirroring_config(3, false));
  answer = activate_or_deactivate_mirroring_config(3, false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Mirroring config with id 3 error: this config is already deactivated");
}

// Reading and configuring report id 0 whatever the request says, while activation reports the id
// it was given. Each injection counts from the moment it is made and fails one call, so the next
// block starts without a failure.
TEST_F(MirroringBackend, ChipFailuresNameTheIdOfTheirOperation) {
  inject("get", "rtrpc_mirror_group_get", 1, 0xF001);
  EXPECT_EQ(get_mirroring_config().error().text(),
            "Error while get config: Mirroring config with id 0 error while getting mirror config");
  inject("get", "rtrpc_mirror_group_get", 1, 0xF001);
  EXPECT_EQ(set_mirroring_config(Mirror{.id = 4}).error().text(),
            "Error while get config: Mirroring config with id 0 error while getting mirror config");
  inject("get", "rtrpc_mirror_group_get", 1, 0xF001);
  EXPECT_EQ(activate_or_deactivate_mirroring_config(4, true).error().text(),
            "Error while get config: Mirroring config with id 4 error while getting mirror config");
  inject("set", "rtrpc_mirror_group_set", 1, 0xF001);
  EXPECT_EQ(set_mirroring_config(Mirror{.id = 4}).error().text(),
            "Error while configuring: Mirroring config with id 0 error while setting mirror config");
  inject("set", "rtrpc_mirror_group_set", 1, 0xF001);
  EXPECT_EQ(activate_or_deactivate_mirroring_config(4, true).error().text(),
            "Error while configuring: Mirroring config with id 4 error while setting mirror config");
}

// Each change reads all 14 words, alters one and writes all of them back. If two overlapped, the
// later write would restore the other's old word, for example operation 0 over a fresh 1. Reading
// and writing must therefore be one undivided step. Ten rounds give such an overlap more chances
// to show.
TEST_F(MirroringBackend, ConcurrentChangesKeepEachOthersWrites) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Without a fresh seed the second round's activation would be refused, as the group would
    // already be active.
    ASSERT_EQ(chip("seed"), "ok\n");
    std::thread isolation([] { ASSERT_TRUE(set_mirroring_config(Mirror{.isolation = MirroringState::Enable})); });
    std::thread operation([] { ASSERT_TRUE(set_mirroring_config(Mirror{.operation = MirroringOperation::AND})); });
    std::thread state([] { ASSERT_TRUE(activate_or_deactivate_mirroring_config(0, true)); });
    isolation.join();
    operation.join();
    state.join();
    const auto words = chip_entry().words;
    // The words are the state, the operation and the isolation, one from each thread.
    EXPECT_EQ((std::array{words[0], words[8], words[10]}), (std::array<std::uint32_t, 3>{1, 1, 1}));
  }
}

}  // namespace
}  // namespace ostrel::configuring::native::mirroring
