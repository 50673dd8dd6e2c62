#include "config.hpp"

#include "scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using Ip = std::array<std::uint8_t, 4>;

struct Sources {
  std::optional<std::string> env_port;
  std::optional<std::string> env_ip;
  std::vector<std::string> args;  // after the program path
};

tl::expected<OstrelConfig, ParseExit> parse_with(const Sources& sources) {
  const test::ScopedEnv env({{"PORT", sources.env_port}, {"IP", sources.env_ip}});
  std::vector<std::string> args{"/usr/sbin/ostrel"};
  args.insert(args.end(), sources.args.begin(), sources.args.end());
  return OstrelConfig::parse(args);
}

struct AcceptedCase {
  const char* name;
  Sources sources;
  std::uint16_t port;
  Ip ip;
};
void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class ConfigAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(ConfigAccepted, TakesCommandLineOverEnvironmentOverDefault) {
  const auto& c = GetParam();
  const auto config = parse_with(c.sources);
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->port, c.port);
  EXPECT_EQ(config->ip, c.ip);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ConfigAccepted,
    ::testing::Values(
        AcceptedCase{"defaults", {}, 3000, {0, 0, 0, 0}},
        AcceptedCase{"env_port", {"8443", {}, {}}, 8443, {0, 0, 0, 0}},
        AcceptedCase{"option_over_env", {"8443", {}, {"--port", "9000"}}, 9000, {0, 0, 0, 0}},
        AcceptedCase{"short_port", {{}, {}, {"-p", "9000"}}, 9000, {0, 0, 0, 0}},
        AcceptedCase{"port_with_equals", {{}, {}, {"--port=65535"}}, 65535, {0, 0, 0, 0}},
        AcceptedCase{"port_zero", {{}, {}, {"--port", "0"}}, 0, {0, 0, 0, 0}},
        AcceptedCase{"port_plus_sign", {{}, {}, {"--port", "+80"}}, 80, {0, 0, 0, 0}},
        AcceptedCase{"env_ip", {{}, "192.168.1.2", {}}, 3000, {192, 168, 1, 2}},
        AcceptedCase{"ip_over_env", {{}, "192.168.1.2", {"--ip", "10.0.0.1"}}, 3000, {10, 0, 0, 1}},
        AcceptedCase{"short_ip", {{}, {}, {"-i", "255.255.255.255"}}, 3000, {255, 255, 255, 255}},
        AcceptedCase{"both", {"1", "1.1.1.1", {"-i", "10.0.0.1", "-p", "443"}}, 443, {10, 0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  Sources sources;
  std::vector<std::string> message_parts;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class ConfigRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ConfigRefused, EndsWithStatusTwoAndAHint) {
  const auto& c = GetParam();
  const auto config = parse_with(c.sources);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().status, 2);
  EXPECT_THAT(config.error().text, HasSubstr("--help"));
  for (const auto& part : c.message_parts) EXPECT_THAT(config.error().text, HasSubstr(part));
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConfigRefused,
    ::testing::Values(
        RefusedCase{"port_too_large", {{}, {}, {"--port", "70000"}}, {"--port", "'70000'"}},
        RefusedCase{"port_negative", {{}, {}, {"--port=-1"}}, {"--port", "'-1'"}},
        RefusedCase{"port_not_a_number", {{}, {}, {"-p", "abc"}}, {"--port", "'abc'"}},
        RefusedCase{"port_empty", {{}, {}, {"--port", ""}}, {"--port", "''"}},
        RefusedCase{"port_sign_only", {{}, {}, {"--port", "+"}}, {"--port", "'+'"}},
        RefusedCase{"port_blank", {{}, {}, {"--port", " 80"}}, {"--port", "' 80'"}},
        RefusedCase{"port_env", {"abc", {}, {}}, {"--port", "'abc'"}},
        RefusedCase{"ip_leading_zero", {{}, {}, {"--ip", "192.168.001.1"}}, {"--ip", "'192.168.001.1'"}},
        RefusedCase{"ip_octet_too_large", {{}, {}, {"--ip", "256.1.1.1"}}, {"--ip", "'256.1.1.1'"}},
        RefusedCase{"ip_three_octets", {{}, {}, {"-i", "1.2.3"}}, {"--ip", "'1.2.3'"}},
        RefusedCase{"ip_five_octets", {{}, {}, {"-i", "1.2.3.4.5"}}, {"--ip", "'1.2.3.4.5'"}},
        RefusedCase{"ip_blank", {{}, {}, {"-i", " 1.2.3.4"}}, {"--ip", "' 1.2.3.4'"}},
        RefusedCase{"ip_empty_octet", {{}, {}, {"-i", "1..2.3"}}, {"--ip", "'1..2.3'"}},
        RefusedCase{"ip_env", {{}, "localhost", {}}, {"--ip", "'localhost'"}},
        RefusedCase{"unknown_option", {{}, {}, {"--bogus"}}, {"--bogus"}},
        RefusedCase{"stray_argument", {{}, {}, {"stray"}}, {"stray"}},
        RefusedCase{"missing_value", {{}, {}, {"--port"}}, {"--port"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
  const char* name;
  Sources sources;
};
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class ConfigVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ConfigVersion, PrintsNameAndVersion) {
  const auto config = parse_with(GetParam().sources);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().status, 0);
  EXPECT_EQ(config.error().text, "ostrel 0.0.0\n");
}

INSTANTIATE_TEST_SUITE_P(Flags, ConfigVersion,
                         ::testing::Values(VersionCase{"long", {{}, {}, {"--version"}}},
                                           VersionCase{"short", {{}, {}, {"-V"}}},
                                           VersionCase{"over_bad_env", {"abc", {}, {"-V"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigHelp, ListsUsageOptionsThenHelpAndVersion) {
  for (const auto* flag : {"--help", "-h"}) {
    const auto config = parse_with({{}, {}, {flag}});
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().status, 0);
    const auto& text = config.error().text;
    EXPECT_TRUE(text.starts_with("Usage: ostrel [OPTIONS]\n")) << text;
    EXPECT_THAT(text, AllOf(HasSubstr("-p,--port PORT=3000 (Env:PORT)"), HasSubstr("-i,--ip IP=0.0.0.0 (Env:IP)"),
                            HasSubstr("-h,--help"), HasSubstr("-V,--version")));
    EXPECT_LT(text.find("--port"), text.find("--ip"));
    EXPECT_LT(text.find("--ip"), text.find("--help"));
    EXPECT_LT(text.find("--help"), text.find("--version"));
  }
}

TEST(ConfigHelp, UsageNamesTheExecutableFile) {
  const auto config = OstrelConfig::parse({"/opt/bin/ostrel-dev", "--help"});
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().text.starts_with("Usage: ostrel-dev [OPTIONS]\n")) << config.error().text;
}

TEST(ConfigHelp, WinsOverValuesThatDoNotParse) {
  const auto config = parse_with({"abc", {}, {"--port", "70000", "--help"}});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().status, 0);
  EXPECT_THAT(config.error().text, HasSubstr("Usage:"));
}

}  // namespace
}  // namespace ostrel
