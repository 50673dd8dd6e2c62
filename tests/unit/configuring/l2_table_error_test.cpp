// The texts of the L2 table's errors and what they become as SwitchConfigError.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configuring/native/l2_table_error.hpp"

namespace ostrel::configuring::native::l2_table {
namespace {

using E = NativeL2TableConfigError;
using models::l2_table::EntryPortState;

// Gives the multicast item a port list with one Yes, so the expected text shows both words and
// their order, with port 0 first.
models::PortArray<EntryPortState> only_port_zero() {
  models::PortArray<EntryPortState> ports;
  ports.fill(EntryPortState::No);
  ports[0] = EntryPortState::Yes;
  return ports;
}

// One error with its own text. The flag read_failure chooses which SwitchConfigError kind it must
// convert to: GetConfigFailed when true, ConfigureFailed when false.
struct Case {
  E error;
  std::string text;
  bool read_failure;
};

TEST(NativeL2TableConfigError, TextsAndConversions) {
  // MAC bytes are printed in decimal, so 0x11 appears as 17 and 0x55 as 85 in the expected texts.
  const models::l2_table::UnicastItem unicast{.port = 3, .vlan = 10, .mac = {0, 17, 34, 51, 68, 85}};
  const models::l2_table::MulticastItem multicast{.ports = only_port_zero(), .vlan = 1, .mac = {1, 0, 94, 0, 0, 1}};
  const std::string multicast_text =
      "MulticastItem { ports: [Yes, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, "
      "No, No, No, No, No, No, No], vlan: 1, mac: [1, 0, 94, 0, 0, 1] }";
  // Chip codes are printed as signed 32-bit numbers: 0xF031 reads 61489, while 0xFFFFF001 has its
  // top bit set and reads -4095. A walk that hits its bound has no code to show and reports the
  // number of entries instead.
  const std::vector<Case> cases{
      {E::AgingTimeFailed{}, "L2 table config error while getting aging time", true},
      {E::PortModeFailed{5}, "L2 table config error while getting mode on port 5", true},
      {E::MacValueFailed{0xF031, Walk::StaticUnicast}, "L2 table error while getting static unicast MAC value: 61489",
       true},
      {E::MacValueFailed{-2, Walk::DynamicUnicast}, "L2 table error while getting dynamic unicast MAC value: -2", true},
      {E::MacValueFailed{static_cast<std::int32_t>(0xFFFFF001), Walk::Multicast},
       "L2 table error while getting  multicast MAC value: -4095", true},
      {E::WalkWithoutEnd{Walk::Multicast, 131072},
       "L2 table error while getting  multicast MAC value: no end of the table after 131072 entries", true},
      {E::UnicastAddFailed{unicast},
       "L2 table error while adding line: UnicastItem { port: 3, vlan: 10, mac: [0, 17, 34, 51, 68, 85] }", false},
      {E::UnicastUpdateFailed{unicast},
       "L2 table error while update line: UnicastItem { port: 3, vlan: 10, mac: [0, 17, 34, 51, 68, 85] }", false},
      {E::DeleteFailed{{255, 0, 1, 2, 3, 4}}, "L2 table error while delete MAC: [255, 0, 1, 2, 3, 4]", false},
      {E::MulticastAddFailed{multicast}, "L2 table error while adding line: " + multicast_text, false},
      {E::MulticastUpdateFailed{multicast}, "L2 table error while update line: " + multicast_text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.text(), c.text);
    // The conversion is checked twice: as a value, which fixes the kind and the carried text, and
    // as the final text, which puts the kind's prefix before the unchanged L2 message.
    const SwitchConfigError converted = c.error.switch_config_error();
    if (c.read_failure) {
      EXPECT_EQ(converted, SwitchConfigError(SwitchConfigError::GetConfigFailed{c.text}));
      EXPECT_EQ(converted.text(), "Error while get config: " + c.text);
    } else {
      EXPECT_EQ(converted, SwitchConfigError(SwitchConfigError::ConfigureFailed{c.text}));
      EXPECT_EQ(converted.text(), "Error while configuring: " + c.text);
    }
    // Read and change failures share the status 400, so a caller can tell them apart by kind or
    // text but not by status.
    EXPECT_EQ(converted.status(), 400u);
  }
}

}  // namespace
}  // namespace ostrel::configuring::native::l2_table
