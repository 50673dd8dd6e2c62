/*
 * Checks both directions between an LLDPGlobalConfig and the text of an lldpd configuration:
 * parsing lines into settings, writing settings as lines, and a round trip through the two. The
 * parser and the writer are driven by tables of named cases, each turned into a test of its own.
 * The remaining tests cover the smaller steps: collecting port names from an existing text, which
 * the writer needs to emit port lines, reading a port index out of an interface name, reading a
 * MAC address, and turning LLDP errors into switch configuration errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configuring/native/lldp_conf.hpp"
#include "configuring/native/lldp_error.hpp"
#include "configuring/native/lldp_text.hpp"

namespace ostrel::configuring::native::lldp {
namespace {

using models::ProtocolState;
using models::lldp::LLDPDisplay;
using models::lldp::LLDPGlobalConfig;
using models::lldp::LLDPStatus;

// What the parser must answer for an empty text, and the base for the other expected results. The
// port array is present with value-initialised statuses, which lets the cases write through
// *c.ports without checking it.
LLDPGlobalConfig defaults() {
  return {ProtocolState::Disable, 30, 4, LLDPDisplay::Show, LLDPDisplay::Show, models::PortArray<LLDPStatus>{}};
}

// Applies a change to a fresh copy of the defaults, so a case names just the settings its text
// alters and still has the remaining ones compared.
template <class Change>
LLDPGlobalConfig defaults_with(Change change) {
  LLDPGlobalConfig config = defaults();
  change(config);
  return config;
}

// Compares field by field, so a failure names the setting that differs rather than reporting two
// unequal structs.
void expect_same(const LLDPGlobalConfig& actual, const LLDPGlobalConfig& expected) {
  EXPECT_EQ(actual.state, expected.state);
  EXPECT_EQ(actual.tx_interval, expected.tx_interval);
  EXPECT_EQ(actual.tx_hold, expected.tx_hold);
  EXPECT_EQ(actual.capabilities, expected.capabilities);
  EXPECT_EQ(actual.management_address, expected.management_address);
  EXPECT_EQ(actual.ports, expected.ports);
}

// The name becomes the suffix of the generated test's name. GoogleTest requires it to be unique
// within the suite and to hold just letters, digits and underscores.
struct ParseCase {
  std::string name;
  std::string content;
  LLDPGlobalConfig expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

// A line that does not fit is skipped and the earlier value stays: 70000 exceeds 65535, so the
// interval remains 30, and "tx-hold 9 10" has one word too many. Numbers may carry a plus sign and
// leading zeros. The tx lines are split on runs of white space, whereas the advertisement lines
// must match exactly once trimmed, so two blanks inside one make it ignored.
const std::vector<ParseCase> kParseCases{
    {"Empty", "", defaults()},
    {"TxIntervalTooLarge", "configure lldp tx-interval 70000\n", defaults()},
    {"TxIntervalNotANumber", "configure lldp tx-interval abc\n", defaults()},
    {"TxIntervalNegative", "configure lldp tx-interval -1\n", defaults()},
    {"TxIntervalSignOnly", "configure lldp tx-interval +\n", defaults()},
    {"TxIntervalPlusAndZeros", "configure lldp tx-interval +0065535\n",
     defaults_with([](auto& c) { c.tx_interval = 65535; })},
    {"TxIntervalWithoutLineFeed", "configure lldp tx-interval 9", defaults_with([](auto& c) { c.tx_interval = 9; })},
    {"TxHoldSpreadWords", "configure  lldp   tx-hold   9\n", defaults_with([](auto& c) { c.tx_hold = 9; })},
    {"TxHoldFiveWords", "configure lldp tx-hold 9 10\n", defaults()},
    {"Comment", "# configure lldp tx-hold 9\n", defaults()},
    {"IndentedComment", "  \t# configure lldp tx-hold 9\n", defaults()},
    {"PaddedAdvertisement", "unconfigure lldp capabilities-advertisements\n  configure lldp capabilities-advertisements  \n"
                            "  unconfigure lldp management-addresses-advertisements\t\r\n",
     defaults_with([](auto& c) { c.management_address = LLDPDisplay::Hide; })},
    {"HiddenAdvertisements",
     "unconfigure lldp capabilities-advertisements\nunconfigure lldp management-addresses-advertisements\n",
     defaults_with([](auto& c) {
       // Both settings default to Show, so an "unconfigure" line is what moves them to Hide. In
       // PaddedAdvertisement a later indented "configure" line brings the capabilities back to
       // Show, which proves that surrounding white space is trimmed.
       c.capabilities = LLDPDisplay::Hide;
       c.management_address = LLDPDisplay::Hide;
     })},
    {"AdvertisementWithTwoBlanks", "unconfigure lldp  capabilities-advertisements\n", defaults()},
    // U+00A0 and U+3000 are white space as well.
    {"UnicodeWhiteSpace", "\u00A0unconfigure lldp management-addresses-advertisements\u3000\nconfigure\u2003lldp tx-hold 7\n",
     defaults_with([](auto& c) {
       // The no-break space and the ideographic space are trimmed from the ends of the
       // advertisement line, and the em space U+2003 separates words in the tx-hold line.
       // Splitting on ASCII blanks alone would lose both settings.
       c.management_address = LLDPDisplay::Hide;
       c.tx_hold = 7;
     })},
    {"PortRxOnly", "configure ports lan3 lldp status rx-only\n",
     defaults_with([](auto& c) { (*c.ports)[3] = LLDPStatus::Rx; })},
    {"PortModes",
     "configure ports lan0 lldp status tx-only\nconfigure ports eth27 lldp status rx-and-tx\n"
     "configure ports lan5 lldp status rx-only\nconfigure ports lan5 lldp status disabled\n",
     defaults_with([](auto& c) {
       (*c.ports)[0] = LLDPStatus::Tx;
       (*c.ports)[27] = LLDPStatus::RxTx;
     })},
    {"PortBeyondTheSwitch", "configure ports lan28 lldp status rx-only\n", defaults()},
    {"PortSevenWords", "configure ports lan3 lldp status bogus extra\n", defaults()},
    {"PortUnknownWord", "configure ports lan3 lldp status rx-only\nconfigure ports lan3 lldp status bogus\n",
     defaults()},
    {"PortWithoutIndex", "configure ports bond lldp status rx-only\n", defaults()},
    {"LaterLineWins", "configure lldp tx-interval 10\nconfigure lldp tx-interval 20\n",
     defaults_with([](auto& c) { c.tx_interval = 20; })},
    {"InvalidUtf8EndsReading", "configure lldp tx-interval 10\nconfigure lldp tx-hold 5 \xFF\nconfigure lldp tx-hold 6\n",
     defaults_with([](auto& c) { c.tx_interval = 10; })},
    {"WhatTheWriterWrites",
     "configure lldp tx-interval 5\nconfigure lldp tx-hold 2\nunconfigure lldp capabilities-advertisements\n"
     "configure lldp management-addresses-advertisements\nconfigure ports lan1 lldp status rx-and-tx\n",
     defaults_with([](auto& c) {
       // The port cases before this one show three rules. The number in the interface name selects
       // the port, so lan3 is index 3 and lan28 is out of range. An unknown status word puts the
       // port back to its default, even after a valid line, while a seventh word makes the line
       // ignored. Invalid UTF-8 ends reading at its line: the interval of 10 before it is kept,
       // and the hold of 6 after it is not reached.
       c.tx_interval = 5;
       c.tx_hold = 2;
       c.capabilities = LLDPDisplay::Hide;
       (*c.ports)[1] = LLDPStatus::RxTx;
     })},
};

// Needs no members of its own: the class gives the suite its name and carries the case through
// GetParam().
class ParseLldpdConf : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLldpdConf, ReadsTheFileRules) { expect_same(parse_lldpd_conf_text(GetParam().content), GetParam().expected); }

// Names each generated test after its case instead of its index, so a failing text can be found
// and run on its own.
INSTANTIATE_TEST_SUITE_P(Texts, ParseLldpdConf, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return info.param.name; });

// Builds the port-to-name table that the writer takes. The entries may come in any order, and a
// port given twice keeps the later name.
PortNames names_of(std::vector<std::pair<std::size_t, std::string>> entries) {
  PortNames names;
  for (auto& [port, name] : entries) names[port] = name;
  return names;
}

// One configuration, the interface names known for its ports, and the exact text expected from
// them.
struct SaveCase {
  std::string name;
  LLDPGlobalConfig config;
  PortNames names;
  std::string expected;
};
void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

// The text for a configuration whose optional values are absent: interval 30, hold 4 and both
// advertisements switched off. This differs from reading an empty text, which yields Show for
// both. It has to be defined before kSaveCases, because that table concatenates it during
// initialisation, and within one source file that runs in order of definition.
const std::string kDefaultGlobals =
    "configure lldp tx-interval 30\nconfigure lldp tx-hold 4\nunconfigure lldp capabilities-advertisements\n"
    "unconfigure lldp management-addresses-advertisements\n";

// A port gets a line just when it has a name, and the lines come in port order even though the
// names here are given as 2, then 0. A named port without a status is written as disabled, like
// lan27 in EveryValue. The name is used as it stands, as x2 shows, and the state produces no line
// of its own.
const std::vector<SaveCase> kSaveCases{
    {"AbsentValuesWithoutNames", {ProtocolState::Enable}, {}, kDefaultGlobals},
    {"AbsentPortsAreDisabled",
     {ProtocolState::Enable},
     names_of({{2, "lan2"}, {0, "lan0"}}),
     kDefaultGlobals + "configure ports lan0 lldp status disabled\nconfigure ports lan2 lldp status disabled\n"},
    {"EveryValue",
     {ProtocolState::Disable, 7, 65535, LLDPDisplay::Show, LLDPDisplay::Hide,
      models::PortArray<LLDPStatus>{LLDPStatus::RxTx, LLDPStatus::Rx, LLDPStatus::Tx, LLDPStatus::No}},
     names_of({{0, "lan0"}, {1, "lan1"}, {2, "x2"}, {3, "lan3"}, {27, "lan27"}}),
     "configure lldp tx-interval 7\nconfigure lldp tx-hold 65535\nconfigure lldp capabilities-advertisements\n"
     "unconfigure lldp management-addresses-advertisements\n"
     "configure ports lan0 lldp status rx-and-tx\nconfigure ports lan1 lldp status rx-only\n"
     "configure ports x2 lldp status tx-only\nconfigure ports lan3 lldp status disabled\n"
     "configure ports lan27 lldp status disabled\n"},
};

class LldpdConfText : public ::testing::TestWithParam<SaveCase> {};

// Compares the complete text, so the order of the lines and the final line feed are fixed as well.
TEST_P(LldpdConfText, WritesTheGlobalLinesThenThePortLines) {
  EXPECT_EQ(lldpd_conf_text(GetParam().config, GetParam().names), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Configs, LldpdConfText, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return info.param.name; });

TEST(LldpdConfText, ReadsBackAsWritten) {
  // The values are chosen to survive the trip. The state is Disable because the text does not
  // carry it and the parser answers Disable. The ports with a status are exactly the three given
  // names; a status on an unnamed port would not be written and so would be lost.
  const LLDPGlobalConfig config{ProtocolState::Disable, 12,
                                3,
                                LLDPDisplay::Hide,
                                LLDPDisplay::Show,
                                models::PortArray<LLDPStatus>{LLDPStatus::Tx, LLDPStatus::Rx, LLDPStatus::RxTx}};
  expect_same(parse_lldpd_conf_text(lldpd_conf_text(config, names_of({{0, "lan0"}, {1, "lan1"}, {2, "lan2"}}))),
              config);
}

TEST(PortNamesOfText, TakesTheThirdWordOfUnindentedPortLines) {
  // A line counts if it starts with the two words and has a third, so "configure ports lan5" is
  // enough and the status is not looked at. The indented lan4 is skipped, and lan28 lies beyond
  // the last port. Both lan3 and lan3.1 map to port 3, where the later line wins. A tab or a
  // carriage return ends or separates words like a blank does.
  const PortNames names = port_names_of_text(
      "configure lldp tx-interval 30\n"
      "configure ports lan3 lldp status rx-only\r\n"
      "  configure ports lan4 lldp status rx-only\n"
      "configure ports lan5\n"
      "configure ports\n"
      "configure ports lan28 lldp status rx-only\n"
      "configure ports eth6\tanything\n"
      "configure ports lan3.1 lldp status disabled\n");
  EXPECT_EQ(names, names_of({{3, "lan3.1"}, {5, "lan5"}, {6, "eth6"}}));
}

TEST(PortNamesOfText, NoneFromATextThatIsNotUtf8) {
  // The byte C3 opens a two-byte sequence that is never completed. Here that discards the names
  // from earlier lines too, unlike parse_lldpd_conf_text, which keeps what it read before the bad
  // line.
  EXPECT_EQ(port_names_of_text("configure ports lan3 lldp status rx-only\n\xC3\n"), PortNames{});
}

TEST(ParseInterfaceIndex, TakesTheFirstRunOfDigits) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> index;
  };
  // Just the first run of ASCII digits counts: "eth0.12" gives 0, and the sign in "a-1" is not
  // part of the number. The value must fit 32 bits, so 4294967295 is accepted and 4294967296 gives
  // nothing. The Arabic digit U+0663 does not count as a digit.
  for (const Case& c : std::vector<Case>{{"lan5", 5},
                                         {"lan27", 27},
                                         {"eth0.12", 0},
                                         {"x007", 7},
                                         {"lan28", 28},
                                         {"bond", std::nullopt},
                                         {"", std::nullopt},
                                         {"4294967295", 4294967295u},
                                         {"p4294967296", std::nullopt},
                                         {"a+1", 1},
                                         {"a-1", 1},
                                         {"\u0663", std::nullopt}}) {
    EXPECT_EQ(parse_interface_index(c.name), c.index) << c.name;
  }
  // The range check belongs to this function and not to the index parser: "lan28" parses as 28
  // above, yet is no port, since ports run from 0 to 27.
  EXPECT_EQ(port_of_interface("lan27"), std::optional<std::size_t>(27));
  EXPECT_EQ(port_of_interface("lan28"), std::nullopt);
}

// Surrounding white space is trimmed, and one lower-case "mac" followed by a single blank may come
// first. Then there must be exactly six parts separated by colons.
TEST(ParseMac, AcceptsSixHexadecimalBytes) {
  struct Case {
    std::string text;
    std::optional<models::MacAddress> mac;
  };
  const models::MacAddress expected{0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  // Each part is a hexadecimal number of at most FF, with an optional plus sign and any leading
  // zeros, so "+0" and "00cc" pass. "100" is too large, "+" has no digits, and an empty part, a
  // minus sign or an "0x" prefix is refused.
  for (const Case& c : std::vector<Case>{{"mac 00:11:22:aa:bb:cc", expected},
                                         {"00:11:22:AA:BB:CC", expected},
                                         {" \t00:11:22:aa:bb:cc\n", expected},
                                         {"\u00A0mac 0:11:22:aa:bb:cc", expected},
                                         {"+0:+11:22:aa:bb:00cc", expected},
                                         {"mac  00:11:22:aa:bb:cc", std::nullopt},
                                         {"MAC 00:11:22:aa:bb:cc", std::nullopt},
                                         {"eth0", std::nullopt},
                                         {"00:11:22:33:44", std::nullopt},
                                         {"00:11:22:33:44:55:66", std::nullopt},
                                         {"00:11:22:33:44:", std::nullopt},
                                         {"00::22:33:44:55", std::nullopt},
                                         {"00:+:22:33:44:55", std::nullopt},
                                         {"00:-1:22:33:44:55", std::nullopt},
                                         {"00:100:22:33:44:55", std::nullopt},
                                         {"00:0x1:22:33:44:55", std::nullopt},
                                         {"00:1g:22:33:44:55", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(parse_mac(c.text), c.mac) << c.text;
  }
}

TEST(NativeLLDPError, ConvertsWithItsTextIntoTheReadOrChangeFailure) {
  struct Case {
    NativeLLDPError error;
    std::string answer;
  };
  // Failing to get the state or to parse output becomes the read failure. Failing to set, write or
  // connect becomes the change failure, so a lost connection reports "Error while configuring"
  // even when it happened during a read.
  for (const Case& c : std::vector<Case>{
           {NativeLLDPError::GetStateFailed{}, "Error while get config: Error while get LLDP state information"},
           {NativeLLDPError::SetStateFailed{}, "Error while configuring: Error while set LLDP state information"},
           {NativeLLDPError::ParseOutputFailed{"Null string"}, "Error while get config: Failed to parse output: Null string"},
           {NativeLLDPError::WriteConfigFailed{}, "Error while configuring: Failed to write configuration"},
           {NativeLLDPError::ConnectionFailed{"Failed to connect to lldpd"},
            "Error while configuring: LLDP connection error: Failed to connect to lldpd"}}) {
    const SwitchConfigError converted = c.error.to_switch_config_error();
    EXPECT_EQ(converted.text(), c.answer);
    EXPECT_EQ(converted.status(), 400u);
  }
}

}  // namespace
}  // namespace ostrel::configuring::native::lldp
