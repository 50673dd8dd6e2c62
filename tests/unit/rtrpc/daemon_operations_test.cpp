// Exact message layouts of the operations the daemon calls: golden request bytes, and the outputs
// taken from the driver's reply. Inputs and outputs are distinct and nonzero, so that a swapped or
// dropped field shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fake_system.hpp"
#include "probe.hpp"
#include "rtrpc/catalogue.hpp"
#include "rtrpc/result.hpp"

namespace rtrpc::test {
namespace {

using ostrel::rtk::rtrpc_l2::rtk_l2_mcastAddr_s;
using ostrel::rtk::rtrpc_l2::rtk_l2_ucastAddr_s;

// Bytes at a payload offset.
struct Patch {
  // Byte offset from the start of the payload that the stub hands to its sender. In a request it
  // must leave room for the bytes inside the catalogued size, because the copies that apply
  // patches check no bounds.
  std::size_t at;
  std::vector<std::uint8_t> bytes;
};

// The word goes through word_bytes in host order, so one table serves both byte orders. W(4, 10)
// covers bytes 4 to 7.
Patch W(std::size_t at, std::uint32_t value) { return {at, word_bytes(value)}; }
// Bytes are kept in the order written, whatever the host, as byte arrays such as MAC addresses
// need.
Patch B(std::size_t at, std::vector<std::uint8_t> bytes) { return {at, std::move(bytes)}; }
// Counts up from first, so that each byte differs from its neighbours and a shifted copy shows.
// sequence(92, 3) runs from 3 to 94; values past 255 would wrap to 0.
std::vector<std::uint8_t> sequence(std::size_t length, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// Records the request and answers with the reply patches and the result.
struct ReplyingSender {
  // Both pointers are borrowed: the capture and the patch list must outlive the call.
  Captured* captured;
  const std::vector<Patch>* reply;
  std::int32_t result = 0;
  std::int32_t operator()(Direction direction, std::uint32_t unit, std::uint32_t command, void* message,
                          std::uint32_t length) const {
    // The request has to be recorded before the patches are applied, since the reply is written
    // into the same buffer and would otherwise turn up in the captured request.
    CapturingSender{captured}(direction, unit, command, message, length);
    // The patches are written whatever the result is. In the failing run the message therefore
    // holds a full answer, and a stub that copied its outputs without looking at the result would
    // be caught.
    for (const Patch& p : *reply) std::memcpy(static_cast<std::uint8_t*>(message) + p.at, p.bytes.data(), p.bytes.size());
    return result;
  }
};

struct LayoutCase {
  // Serves as the key for find_operation and, without its first six characters, as the test name,
  // so it has to be unique and start with "rtrpc_".
  const char* name;
  std::vector<Patch> request;  // besides zeros
  // Empty for operations whose only answer is the result code.
  std::vector<Patch> reply;
  // Calls the stub through the sender; checks the outputs when `answered`, else that they kept their values.
  std::function<std::int32_t(const ReplyingSender&, bool answered)> call;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name on a failure
// instead of a dump of the object's bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

// Must stay in step with unicast_golden: a field set here needs its bytes there, and the fields
// left out stay zero in both.
rtk_l2_ucastAddr_s unicast_entry() {
  rtk_l2_ucastAddr_s entry{};
  entry.vid = 10;
  const std::uint8_t mac[6] = {0, 17, 34, 51, 68, 85};
  std::memcpy(entry.mac, mac, 6);
  entry.port = 3;
  entry.flags = 0x08;
  return entry;
}

// Copies the object's raw bytes, so a comparison covers every field of an entry and not just the
// ones the test sets.
std::vector<std::uint8_t> bytes_of(const void* data, std::size_t length) {
  const auto* b = static_cast<const std::uint8_t*>(data);
  return {b, b + length};
}

// Golden form of the unicast entry above: VLAN 10, MAC 00:11:22:33:44:55, port 3, flags 0x08.
std::vector<std::uint8_t> unicast_golden() {
  // Offsets here are relative to the entry. The cases place it at payload offset 16, so the port
  // word at 12 lands at 28 in the message.
  std::vector<std::uint8_t> bytes(92, 0);
  put_word(bytes, 0, 10);
  const std::uint8_t mac[6] = {0, 17, 34, 51, 68, 85};
  std::copy(mac, mac + 6, bytes.begin() + 4);
  put_word(bytes, 12, 3);
  put_word(bytes, 20, 0x08);
  return bytes;
}

std::vector<std::uint8_t> multicast_golden() {
  std::vector<std::uint8_t> bytes(76, 0);
  // The VLAN is a 16-bit field here, which word_bytes cannot produce. 20 is 0x0014, that is bytes
  // 0, 20 on a big-endian host and 20, 0 on a little-endian one.
  const std::uint8_t vid[2] = {std::endian::native == std::endian::big ? std::uint8_t{0} : std::uint8_t{20},
                               std::endian::native == std::endian::big ? std::uint8_t{20} : std::uint8_t{0}};
  std::copy(vid, vid + 2, bytes.begin());
  const std::uint8_t mac[6] = {0x01, 0x00, 0x5E, 1, 2, 3};
  std::copy(mac, mac + 6, bytes.begin() + 2);
  // First port mask word, with bits 0, 2 and 28 set. The value is not symmetric, so a reversed
  // byte order would show.
  put_word(bytes, 12, 0x10000005);
  return bytes;
}

// Counterpart of multicast_golden, to be changed together with it; the mask words after the first
// stay zero.
rtk_l2_mcastAddr_s multicast_entry() {
  rtk_l2_mcastAddr_s entry{};
  entry.vid = 20;
  const std::uint8_t mac[6] = {0x01, 0x00, 0x5E, 1, 2, 3};
  std::memcpy(entry.mac, mac, 6);
  entry.portmask[0] = 0x10000005;
  return entry;
}

// Start value of the scalar outputs. It must differ from every answer in the table, or an output
// that was never written would pass as answered.
constexpr std::uint32_t kUnset = 0xDEAD;

// Expects the outputs to hold the answer, or to have kept kUnset when the driver failed.
void expect_outputs(bool answered, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> outputs) {
  // The pairs hold copies of the outputs, so this has to be called after the stub has run. With
  // {time, 300}, time must be 300 after a success and still 0xDEAD after a failure.
  for (const auto& [value, answer] : outputs) EXPECT_EQ(value, answered ? answer : kUnset);
}

using Call = std::function<std::int32_t(const ReplyingSender&, bool)>;

// Built on the first call, so the table is complete for whichever caller comes first. Each row
// gives the name, the request patches, the reply patches and the call. Every call passes unit 0,
// which is why no request patch mentions the unit.
const std::vector<LayoutCase>& cases() {
  static const std::vector<LayoutCase> all{
      {"rtrpc_l2_addr_del", {W(4, 10), B(8, {0, 17, 34, 51, 68, 85})}, {},
       [](const ReplyingSender& send, bool) {
         // A deletion has no outputs, so the answered flag stays unnamed and the request and the
         // result are all there is to check.
         const Mac mac{0, 17, 34, 51, 68, 85};
         return stubs::rtrpc_l2_addr_del::run(send, 0, 10, &mac);
       }},
      {"rtrpc_l2_mcastAddr_del", {W(4, 20), B(8, {1, 0, 0x5E, 1, 2, 3})}, {},
       [](const ReplyingSender& send, bool) {
         const Mac mac{1, 0, 0x5E, 1, 2, 3};
         return stubs::rtrpc_l2_mcastAddr_del::run(send, 0, 20, &mac);
       }},
      {"rtrpc_l2_agingTime_get", {W(12, 1)}, {W(16, 300)},
       [](const ReplyingSender& send, bool answered) {
         // Starting from kUnset exposes both errors: an output not copied after a success and one
         // overwritten after a failure.
         std::uint32_t time = kUnset;
         const auto result = stubs::rtrpc_l2_agingTime_get::run(send, 0, 1, &time);
         expect_outputs(answered, {{time, 300}});
         return result;
       }},
      {"rtrpc_l2_portNewMacOp_get", {W(4, 27)}, {W(12, 2), W(20, 5)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t mode = kUnset;
         std::uint32_t action = kUnset;
         // The two answers are not adjacent in the message, at 12 and 20, and they differ, so
         // reading the wrong word or swapping the pointers fails.
         const auto result = stubs::rtrpc_l2_portNewMacOp_get::run(send, 0, 27, &mode, &action);
         expect_outputs(answered, {{mode, 2}, {action, 5}});
         return result;
       }},
      {"rtrpc_l2_addr_add", {B(16, unicast_golden())}, {B(16, sequence(92, 1))},
       [](const ReplyingSender& send, bool answered) {
         auto entry = unicast_entry();
         // Taken before the call, because on success the stub writes the reply back through the
         // same pointer it read the request from.
         const auto before = bytes_of(&entry, sizeof entry);
         const auto result = stubs::rtrpc_l2_addr_add::run(send, 0, &entry);
         // On success the whole 92-byte entry is replaced, bytes 16 to 107 of the payload, and not
         // only the fields that were sent.
         EXPECT_EQ(bytes_of(&entry, sizeof entry), answered ? sequence(92, 1) : before);
         return result;
       }},
      {"rtrpc_l2_nextValidAddr_get", {B(16, unicast_golden()), W(108, 1), W(112, 0xFFFFFFFF)},
       {B(16, sequence(92, 3)), W(112, 7)},
       [](const ReplyingSender& send, bool answered) {
         auto entry = unicast_entry();
         const auto before = bytes_of(&entry, sizeof entry);
         // Travels as 0xFFFFFFFF at 112. The argument 1 sits at 108, directly behind the entry,
         // since 16 + 92 = 108.
         std::int32_t scan = -1;
         const auto result = stubs::rtrpc_l2_nextValidAddr_get::run(send, 0, &scan, 1, &entry);
         EXPECT_EQ(bytes_of(&entry, sizeof entry), answered ? sequence(92, 3) : before);
         // The scan position is both input and output: -1 goes out, 7 comes back, and a failure
         // must leave -1 so that the caller's position is not lost.
         EXPECT_EQ(scan, answered ? 7 : -1);
         return result;
       }},
      {"rtrpc_l2_mcastAddr_add", {B(16, multicast_golden())}, {B(16, sequence(76, 5))},
       [](const ReplyingSender& send, bool answered) {
         auto entry = multicast_entry();
         const auto before = bytes_of(&entry, sizeof entry);
         const auto result = stubs::rtrpc_l2_mcastAddr_add::run(send, 0, &entry);
         EXPECT_EQ(bytes_of(&entry, sizeof entry), answered ? sequence(76, 5) : before);
         return result;
       }},
      {"rtrpc_l2_nextValidMcastAddr_get", {B(16, multicast_golden()), W(92, 4)}, {B(16, sequence(76, 9)), W(92, 6)},
       [](const ReplyingSender& send, bool answered) {
         auto entry = multicast_entry();
         const auto before = bytes_of(&entry, sizeof entry);
         // Here the scan position follows the 76-byte entry directly, at 16 + 76 = 92, with no
         // further argument between them as in the unicast scan.
         std::int32_t scan = 4;
         const auto result = stubs::rtrpc_l2_nextValidMcastAddr_get::run(send, 0, &scan, &entry);
         EXPECT_EQ(bytes_of(&entry, sizeof entry), answered ? sequence(76, 9) : before);
         EXPECT_EQ(scan, answered ? 6 : 4);
         return result;
       }},
      {"rtrpc_port_link_get", {W(24, 5)}, {W(36, 1)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t link = kUnset;
         // Port 5 goes out at 24 and the state comes back at 36, in a word of its own, so the
         // request must leave 36 at zero.
         const auto result = stubs::rtrpc_port_link_get::run(send, 0, 5, &link);
         expect_outputs(answered, {{link, 1}});
         return result;
       }},
      {"rtrpc_port_speedDuplex_get", {W(4, 6)}, {W(8, 2), W(12, 1)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t speed = kUnset;
         std::uint32_t duplex = kUnset;
         const auto result = stubs::rtrpc_port_speedDuplex_get::run(send, 0, 6, &speed, &duplex);
         expect_outputs(answered, {{speed, 2}, {duplex, 1}});
         return result;
       }},
      {"rtrpc_port_phyAutoNegoEnable_get", {W(24, 7)}, {W(36, 1)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t state = kUnset;
         const auto result = stubs::rtrpc_port_phyAutoNegoEnable_get::run(send, 0, 7, &state);
         expect_outputs(answered, {{state, 1}});
         return result;
       }},
      {"rtrpc_port_phyForceModeAbility_get", {W(4, 8)}, {W(8, 7), W(12, 1), W(16, 2)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t speed = kUnset;
         std::uint32_t duplex = kUnset;
         std::uint32_t flow = kUnset;
         // The three answers are adjacent words at 8, 12 and 16. They are 7, 1 and 2, all
         // different, so any exchange of two pointers fails.
         const auto result = stubs::rtrpc_port_phyForceModeAbility_get::run(send, 0, 8, &speed, &duplex, &flow);
         expect_outputs(answered, {{speed, 7}, {duplex, 1}, {flow, 2}});
         return result;
       }},
      {"rtrpc_port_adminEnable_get", {W(24, 9)}, {W(36, 1)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t state = kUnset;
         const auto result = stubs::rtrpc_port_adminEnable_get::run(send, 0, 9, &state);
         expect_outputs(answered, {{state, 1}});
         return result;
       }},
      {"rtrpc_port_phyAutoNegoAbility_get", {W(4, 10)}, {W(8, 0x00100000)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t ability = kUnset;
         // A single bit, number 20. Read in the wrong byte order it would come out as 0x00001000.
         const auto result = stubs::rtrpc_port_phyAutoNegoAbility_get::run(send, 0, 10, &ability);
         expect_outputs(answered, {{ability, 0x00100000}});
         return result;
       }},
      {"rtrpc_port_phyAutoNegoEnable_set", {W(24, 11), W(36, 1)}, {},
       [](const ReplyingSender& send, bool) { return stubs::rtrpc_port_phyAutoNegoEnable_set::run(send, 0, 11, 1); }},
      {"rtrpc_port_phyForceModeAbility_set", {W(4, 12), W(8, 5), W(12, 2), W(16, 1)}, {},
       [](const ReplyingSender& send, bool) {
         // The arguments after the port fill 8, 12 and 16 in the order of the call; 5, 2 and 1
         // differ so that a swap shows.
         return stubs::rtrpc_port_phyForceModeAbility_set::run(send, 0, 12, 5, 2, 1);
       }},
      {"rtrpc_port_adminEnable_set", {W(24, 13), W(36, 1)}, {},
       [](const ReplyingSender& send, bool) { return stubs::rtrpc_port_adminEnable_set::run(send, 0, 13, 1); }},
      {"rtrpc_port_phyAutoNegoAbility_set", {W(4, 14), W(8, 0x001000FF)}, {},
       [](const ReplyingSender& send, bool) {
         // The ability is an input passed by pointer, and the stub has to send the word it points
         // to.
         const std::uint32_t ability = 0x001000FF;
         return stubs::rtrpc_port_phyAutoNegoAbility_set::run(send, 0, 14, &ability);
       }},
      {"rtrpc_trunk_mode_get", {}, {W(4, 1)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t mode = kUnset;
         const auto result = stubs::rtrpc_trunk_mode_get::run(send, 0, &mode);
         expect_outputs(answered, {{mode, 1}});
         return result;
       }},
      {"rtrpc_trunk_mode_set", {W(4, 1)}, {},
       [](const ReplyingSender& send, bool) { return stubs::rtrpc_trunk_mode_set::run(send, 0, 1); }},
      {"rtrpc_trunk_distributionAlgorithmTypeBind_get", {W(8, 3), W(192, 2)}, {W(12, 1)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t algorithm = kUnset;
         // The two inputs lie far apart, 3 at 8 and 2 at 192, while the answer comes back between
         // them at 12.
         const auto result = stubs::rtrpc_trunk_distributionAlgorithmTypeBind_get::run(send, 0, 3, 2, &algorithm);
         expect_outputs(answered, {{algorithm, 1}});
         return result;
       }},
      {"rtrpc_trunk_distributionAlgorithmTypeBind_set", {W(8, 3), W(192, 2), W(12, 1)}, {},
       [](const ReplyingSender& send, bool) {
         return stubs::rtrpc_trunk_distributionAlgorithmTypeBind_set::run(send, 0, 3, 2, 1);
       }},
      {"rtrpc_trunk_distributionAlgorithmTypeParam_get", {W(196, 3), W(12, 2)}, {W(16, 0x3F)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t mask = kUnset;
         // The offsets differ from the Bind pair: the first argument goes to 196 instead of 8, and
         // 12 carries the second input here, not the output.
         const auto result = stubs::rtrpc_trunk_distributionAlgorithmTypeParam_get::run(send, 0, 3, 2, &mask);
         expect_outputs(answered, {{mask, 0x3F}});
         return result;
       }},
      {"rtrpc_trunk_distributionAlgorithmTypeParam_set", {W(196, 2), W(12, 1), W(16, 0xF)}, {},
       [](const ReplyingSender& send, bool) {
         return stubs::rtrpc_trunk_distributionAlgorithmTypeParam_set::run(send, 0, 2, 1, 0xF);
       }},
      {"rtrpc_trunk_localPort_get", {W(8, 2)}, {W(20, 0x0000000F), W(24, 0x1)},
       [](const ReplyingSender& send, bool answered) {
         // Both words start at kUnset, so a stub that copies only the first one fails on the
         // second.
         PortMask mask{{kUnset, kUnset}};
         const auto result = stubs::rtrpc_trunk_localPort_get::run(send, 0, 2, &mask);
         expect_outputs(answered, {{mask.words[0], 0xF}, {mask.words[1], 1}});
         return result;
       }},
      {"rtrpc_trunk_localPort_set", {W(8, 2), W(20, 0x00F00000), W(24, 0x3)}, {},
       [](const ReplyingSender& send, bool) {
         const PortMask mask{{0x00F00000, 0x3}};
         return stubs::rtrpc_trunk_localPort_set::run(send, 0, 2, &mask);
       }},
      {"rtrpc_mirror_group_get", {W(4, 3)}, {W(40, 1), W(52, 4), W(92, 0xABCD)},
       [](const ReplyingSender& send, bool answered) {
         MirrorEntry entry{};
         // Word i of the entry is at payload offset 40 + 4 * i, so words 0, 3 and 13 are found at
         // 40, 52 and 92. First, middle and late words together show a wrong start or a short
         // copy.
         entry.words.fill(kUnset);
         const auto result = stubs::rtrpc_mirror_group_get::run(send, 0, 3, &entry);
         expect_outputs(answered, {{entry.words[0], 1}, {entry.words[3], 4}, {entry.words[13], 0xABCD}});
         return result;
       }},
      {"rtrpc_mirror_group_set", {W(4, 2), W(40, 1), W(52, 4), W(92, 0xABCD)}, {},
       [](const ReplyingSender& send, bool) {
         // Words not set below stay zero and must reach the message as zeros, because the golden
         // request has nothing else between the patches.
         MirrorEntry entry{};
         entry.words[0] = 1;
         entry.words[3] = 4;
         entry.words[13] = 0xABCD;
         return stubs::rtrpc_mirror_group_set::run(send, 0, 2, &entry);
       }},
      {"rtrpc_switch_portMaxPktLenLinkSpeed_get", {W(20, 4), W(8, 1)}, {W(4, 9216)},
       [](const ReplyingSender& send, bool answered) {
         std::uint32_t length = kUnset;
         // The answer lies before the inputs: the length comes back at 4, while 4 and 1 go out at
         // 20 and 8.
         const auto result = stubs::rtrpc_switch_portMaxPktLenLinkSpeed_get::run(send, 0, 4, 1, &length);
         expect_outputs(answered, {{length, 9216}});
         return result;
       }},
      {"rtrpc_switch_portMaxPktLenLinkSpeed_set", {W(20, 6), W(8, 1), W(4, 1536)}, {},
       [](const ReplyingSender& send, bool) {
         // Argument order and message order are opposite: 6, 1 and 1536 go to 20, 8 and 4.
         return stubs::rtrpc_switch_portMaxPktLenLinkSpeed_set::run(send, 0, 6, 1, 1536);
       }},
      {"rtrpc_switch_deviceInfo_get", {}, {W(8 + 88, 28), W(8 + 56, 0xFFFFFF)},
       [](const ReplyingSender& send, bool answered) {
         DeviceInfo info{};
         // Makes any four untouched bytes read as 0xEEEEEEEE, the value expected after a failure.
         info.bytes.fill(0xEE);
         const auto result = stubs::rtrpc_switch_deviceInfo_get::run(send, 0, &info);
         std::uint32_t ports = 0;
         std::uint32_t copper = 0;
         // Copied out with memcpy, as a byte array gives no alignment for a word read. The reply
         // puts the count at 8 + 88 and the mask at 8 + 56, for a block starting at payload offset
         // 8, so the two constants are checked against literal offsets.
         std::memcpy(&ports, info.bytes.data() + DeviceInfo::kPortCountAt, 4);
         std::memcpy(&copper, info.bytes.data() + DeviceInfo::kCopperMaskAt, 4);
         EXPECT_EQ(ports, answered ? 28U : 0xEEEEEEEEU);
         EXPECT_EQ(copper, answered ? 0xFFFFFFU : 0xEEEEEEEEU);
         // No patch touches this byte, so it is zero in the reply. Finding 0 after a success shows
         // that the block itself was copied and not just the two words.
         EXPECT_EQ(info.bytes[0], answered ? 0 : 0xEE);
         return result;
       }},
  };
  return all;
}

class DaemonOperationTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DaemonOperationTest, SendsTheGoldenMessageAndTakesTheOutputsOnSuccessOnly) {
  const LayoutCase& c = GetParam();
  const CatalogueEntry* operation = find_operation(c.name);
  // Stops the test here for a name the catalogue does not know, since the next line dereferences
  // the entry.
  ASSERT_NE(operation, nullptr);
  // Every byte that no patch names is expected to be zero, so stray values in unused parts of the
  // message fail as well.
  std::vector<std::uint8_t> golden(operation->size, 0);
  for (const Patch& p : c.request) std::copy(p.bytes.begin(), p.bytes.end(), golden.begin() + static_cast<std::ptrdiff_t>(p.at));

  // Each case runs once with success and once with a driver error, with a new capture each time.
  // The request must be the same in both runs; only the treatment of the outputs differs.
  for (const std::int32_t result : {kOk, std::int32_t{0xF01C}}) {
    Captured captured;
    // The output checks happen inside the call. The driver's code, 0xF01C for instance, has to
    // come back unchanged.
    EXPECT_EQ(c.call(ReplyingSender{&captured, &c.reply, result}, result == kOk), result);
    ASSERT_EQ(captured.calls, 1);
    EXPECT_EQ(captured.direction, operation->direction);
    EXPECT_EQ(captured.command, operation->command);
    // Vector equality compares the length too, so a message shorter or longer than the catalogued
    // size fails.
    EXPECT_EQ(captured.message, golden);
  }
}

// Cuts the leading "rtrpc_", so rtrpc_l2_addr_del runs as l2_addr_del. GoogleTest requires the
// resulting names to be unique.
INSTANTIATE_TEST_SUITE_P(Operations, DaemonOperationTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name).substr(6); });

// Guards against a row being dropped unnoticed; adding or removing a case means changing the
// number and the test name.
TEST(DaemonOperationsTest, ThirtyOneOperationsAreCovered) { EXPECT_EQ(cases().size(), 31U); }

TEST(DaemonOperationsTest, NullLengthPointerOpensNoSocket) {
  // The fake is one object shared by the tests, so the counters of an earlier one have to be
  // cleared before opened means anything.
  fake = FakeDriver{};
  // Goes through the whole exchange on the fake system instead of a capturing sender, because only
  // there would a socket be counted. The null check must come before the transport is entered.
  const auto result = stubs::rtrpc_switch_portMaxPktLenLinkSpeed_get::run(FakeSender{}, 0, 1, 0, nullptr);
  EXPECT_EQ(result, kNullPointer);
  EXPECT_EQ(fake.opened, 0);
}

// A nonzero return tells the stub that the call is settled. The 1 itself is not passed on: the
// test below expects kOk.
std::int32_t settle(std::uint32_t, std::uint32_t*, std::uintptr_t, std::uintptr_t) { return 1; }
// Returning 0 lets the call go on, with the unit that was written through the pointer.
std::int32_t translate_to_unit_4(std::uint32_t, std::uint32_t* unit, std::uintptr_t, std::uintptr_t) {
  *unit = 4;
  return 0;
}

TEST(DaemonOperationsTest, SettlingHookLeavesOutputsAndSendsNothing) {
  // The registered hook is process-wide. The checks that follow are EXPECTs, which carry on after
  // a failure, so the removal at the end is still reached.
  rtrpc_unitIdTranslateFunc_reg(settle);
  Captured captured;
  std::uint32_t link = kUnset;
  EXPECT_EQ(stubs::rtrpc_port_link_get::run(CapturingSender{&captured}, 0, 1, &link), kOk);
  EXPECT_EQ(captured.calls, 0);
  EXPECT_EQ(link, kUnset);
  // A null output pointer gives kOk here, not kNullPointer, so the hook has to run before the
  // arguments are checked.
  EXPECT_EQ(stubs::rtrpc_switch_portMaxPktLenLinkSpeed_get::run(CapturingSender{&captured}, 0, 1, 0, nullptr), kOk);
  rtrpc_unitIdTranslateFunc_reg(nullptr);
}

TEST(DaemonOperationsTest, UnitRewrittenByTheHookIsTheOneInTheMessage) {
  rtrpc_unitIdTranslateFunc_reg(translate_to_unit_4);
  Captured captured;
  std::uint32_t link = 0;
  EXPECT_EQ(stubs::rtrpc_port_link_get::run(CapturingSender{&captured}, 0, 1, &link), kOk);
  // Removed before the ASSERT below, which leaves the test on failure and would otherwise keep the
  // hook in place for later tests.
  rtrpc_unitIdTranslateFunc_reg(nullptr);
  // Makes sure that the four bytes read next exist.
  ASSERT_EQ(captured.message.size(), 696U);
  // The unit word is at 16 to 19 in this message. The caller passed 0, so a 4 can only come from
  // the hook.
  EXPECT_EQ(std::vector<std::uint8_t>(captured.message.begin() + 16, captured.message.begin() + 20), word_bytes(4));
}

}  // namespace
}  // namespace rtrpc::test
