#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "rtrpc/result.hpp"
#include "rtrpc/rt_log.hpp"

namespace rtrpc::log {
namespace {

struct FilterCase {
  const char* name;
  LogConfig config;
  std::uint32_t initialised;
  std::uint32_t level;
  std::uint64_t module;
  Verdict verdict;
};

LogConfig threshold(std::uint32_t value, std::uint32_t modules = 0xFFFFFFFF) {
  return LogConfig{.threshold = value, .type = 0, .module_mask = modules};
}
LogConfig mask(std::uint32_t levels, std::uint32_t modules = 0xFFFFFFFF) {
  return LogConfig{.level_mask = levels, .type = 1, .module_mask = modules};
}

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, DecidesTheLine) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(filter(c.config, c.initialised, c.level, c.module), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTest,
    ::testing::Values(
        FilterCase{"uninitialised_writes_everything", LogConfig{.type = 5}, 0, 40, 0, Verdict::write},
        FilterCase{"threshold_3_level_3", threshold(3), 1, 3, 0x80000, Verdict::write},
        FilterCase{"threshold_3_level_4", threshold(3), 1, 4, 0x80000, Verdict::filtered},
        FilterCase{"threshold_9_drops_all", threshold(9), 1, 0, 0x80000, Verdict::filtered},
        FilterCase{"level_9_always_dropped", threshold(10), 1, 9, 0x80000, Verdict::filtered},
        FilterCase{"mask_admits_level_1", mask(0x2), 1, 1, 0x80000, Verdict::write},
        FilterCase{"mask_drops_level_2", mask(0x2), 1, 2, 0x80000, Verdict::filtered},
        FilterCase{"mask_level_above_31", mask(0xFFFFFFFF), 1, 32, 0x80000, Verdict::filtered},
        FilterCase{"invalid_type", LogConfig{.type = 5}, 1, 1, 0x80000, Verdict::invalid_type},
        FilterCase{"module_not_in_mask", threshold(3, 0x8), 1, 1, 0x80000, Verdict::filtered},
        FilterCase{"module_in_mask", threshold(3, 0x80000), 1, 1, 0x80000, Verdict::write},
        FilterCase{"high_module_bits_never_pass", threshold(3), 1, 1, std::uint64_t{1} << 40, Verdict::filtered}),
    [](const auto& info) { return std::string(info.param.name); });

std::tm noon() {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 7;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 3;
  return time;
}

TEST(RenderTest, OneLineForm) {
  EXPECT_EQ(render(0, 1, "rtusr", noon(), "setsockopt error(92) Protocol not available"),
            "[1][rtusr] 09:05:03 setsockopt error(92) Protocol not available\n");
}

TEST(RenderTest, BlockForm) {
  EXPECT_EQ(render(1, 2, "l2", noon(), "text"),
            "* ------------------------------------------------------------\n\n"
            "* Level : 2\n\n"
            "* Module: l2\n\n"
            "* Date  : 2024-03-07\n\n"
            "* Time  : 09:05:03\n\n"
            "* Log   : text\n\n");
}

TEST(ModuleNameTest, LowestKnownBitNamesTheModule) {
  EXPECT_STREQ(rt_log_moduleName_get(0), "");
  EXPECT_STREQ(rt_log_moduleName_get(0x18), "l2");
  EXPECT_STREQ(rt_log_moduleName_get(0x80000), "rtusr");
  EXPECT_STREQ(rt_log_moduleName_get(std::uint64_t{1} << 43), "sds");
  EXPECT_STREQ(rt_log_moduleName_get((std::uint64_t{1} << 44) | 1), "");
  EXPECT_STREQ(rtLogModuleName[10], "stp");
  EXPECT_STREQ(rtLogModuleName[29], "acl");
  EXPECT_STREQ(rtLogModuleName[39], "bpe");
}

// No simulator and no interposer here: the driver's configuration cannot be read, so lines are written
// unfiltered with the empty module name.
TEST(RtLogTest, LongTextIsCutTo1022Characters) {
  const std::string text(2000, 'x');
  testing::internal::CaptureStderr();
  EXPECT_EQ(rt_log(1, kLogModuleRtusr, "%s", text.c_str()), 0);
  const std::string written = testing::internal::GetCapturedStderr();
  const std::regex form(R"(\[1\]\[\] \d\d:\d\d:\d\d (x+)\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(written, match, form)) << written.substr(0, 40);
  EXPECT_EQ(match[1].length(), 1022);
}

}  // namespace
}  // namespace rtrpc::log
