/*
 * Checks how a log line is decided, laid out and written, from the pure functions up to the whole
 * path. The filter and the two text forms are tested with fixed inputs. The line tests then pass
 * write_line a reader function that supplies the configuration, capture standard error and compare
 * it with a pattern that leaves clock and date open. That reader is either scripted or runs the
 * real configuration read on the fake system calls. The initialised flag outlives a line, so the
 * order of lines matters and the fixture resets the flag around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "fake_system.hpp"
#include "rtrpc/result.hpp"
#include "rtrpc/rt_log.hpp"

namespace rtrpc::log {
namespace {

struct FilterCase {
  const char* name;
  LogConfig config;
  // Passed apart from the configuration, because after a failed read the flag comes from an
  // earlier line.
  std::uint32_t initialised;
  std::uint32_t level;
  std::uint64_t module;
  Verdict verdict;
};
void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

// Type 0 admits levels up to the threshold: with 3, level 3 is written and level 4 is not. All 32
// module bits are on by default, so the level alone decides.
LogConfig threshold(std::uint32_t value, std::uint32_t modules = 0xFFFFFFFF) {
  return LogConfig{.threshold = value, .type = 0, .module_mask = modules};
}
// Type 1 gives each level its own bit: 0x2 admits level 1 and drops level 2. Level 32 has no bit
// in the word and is dropped even with all bits set.
LogConfig mask(std::uint32_t levels, std::uint32_t modules = 0xFFFFFFFF) {
  return LogConfig{.level_mask = levels, .type = 1, .module_mask = modules};
}

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, DecidesTheLine) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(filter(c.config, c.initialised, c.level, c.module), c.verdict);
}

// The first case combines an invalid type, a high level and no module, and is still written, so
// the initialised flag has to be looked at before anything else. The last uses module bit 40,
// which a 32-bit module mask cannot contain.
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
  // std::tm counts years from 1900 and months from 0, so this is 2024-03-07. The one-digit fields
  // make the expected texts check the zero padding too.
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
  // 0x18 has bits 3 and 4 set, and the lower one gives the name.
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
  // Cutting the text is not an error: the result is 0 as for any written line.
  EXPECT_EQ(rt_log(1, kLogModuleRtusr, "%s", text.c_str()), 0);
  const std::string written = testing::internal::GetCapturedStderr();
  const std::regex form(R"(\[1\]\[\] \d\d:\d\d:\d\d (x+)\n)");
  std::smatch match;
  // An ASSERT, because the group below can be read only after a match. The message shows the first
  // 40 characters to keep the long text out of the report.
  ASSERT_TRUE(std::regex_match(written, match, form)) << written.substr(0, 40);
  EXPECT_EQ(match[1].length(), 1022);
}

// The configuration the scripted reader answers, and how often it was asked.
struct ScriptedRead {
  std::int32_t result = kOk;
  LogConfig config;
  int reads = 0;
};
ScriptedRead scripted;

// Fills in the configuration even when it reports a failure, so a failed read carries plausible
// words that write_line has to ignore.
std::int32_t scripted_reader(LogConfig* config) {
  ++scripted.reads;
  *config = scripted.config;
  return scripted.result;
}

// A line as expected, with HH:MM:SS and YYYY-MM-DD standing for the clock and the date.
std::regex line_form(const std::string& expected) {
  std::string pattern;
  for (const char c : expected) {
    // Characters with a meaning in a regular expression are escaped before the placeholders are
    // replaced; the other way round, the backslashes of the digit patterns would be escaped as
    // well.
    if (std::strchr(R"(\^$.|?*+()[]{})", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  for (const auto& [placeholder, digits] : {std::pair<std::string, std::string>{"HH:MM:SS", R"(\d\d:\d\d:\d\d)"},
                                            std::pair<std::string, std::string>{"YYYY-MM-DD", R"(\d{4}-\d\d-\d\d)"}}) {
    // Ends because the replacement does not contain the placeholder itself.
    for (auto at = pattern.find(placeholder); at != std::string::npos; at = pattern.find(placeholder)) {
      pattern.replace(at, placeholder.size(), digits);
    }
  }
  return std::regex(pattern);
}

// Lines leave the driver's initialised flag behind: each test starts and ends with it at 0.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_initialised_flag(); }
  void TearDown() override { reset_initialised_flag(); }

  // A successful read of a default configuration sets the flag to 0. That line counts as
  // uninitialised and is written, so its output is captured and thrown away. The script is cleared
  // a second time because the line itself has raised the read count.
  static void reset_initialised_flag() {
    scripted = ScriptedRead{};
    testing::internal::CaptureStderr();
    write_line(scripted_reader, 1, kLogModuleRtusr, "reset");
    testing::internal::GetCapturedStderr();
    scripted = ScriptedRead{};
  }
};

constexpr LogConfig kAdmitsLevel1Rtusr{
    .threshold = 3, .type = 0, .module_mask = 0x80000, .format = 0, .initialised = 1};

// One line after another, each with the configuration read's result and words before it.
struct Step {
  const char* name;
  std::int32_t read_result;
  LogConfig config;
  std::uint32_t level;
  std::int32_t result;
  std::string output;  // exactly, but for the clock and the date
};

TEST_F(LineTest, FailedReadUsesZeroWordsAndKeepsTheEarlierInitialisedFlag) {
  // The order matters, as each step inherits the flag of the last successful read. Steps two and
  // three keep the 1 of the first but work with zero words: level 1 is above threshold 0, and
  // level 0 passes it but finds no module bit. The last step follows a read that left the flag at
  // 0, so its line is written, without a module name.
  const Step steps[] = {
      {"initialised_one_line", kOk, kAdmitsLevel1Rtusr, 1, 0, "[1][rtusr] HH:MM:SS text 7\n"},
      {"failed_read_level_1_dropped", kTransportFailed, kAdmitsLevel1Rtusr, 1, kLogFiltered, ""},
      {"failed_read_level_0_dropped_by_module_mask", kTransportFailed, kAdmitsLevel1Rtusr, 0, kLogFiltered, ""},
      {"block_form", kOk, LogConfig{.threshold = 3, .type = 0, .module_mask = 0x80000, .format = 1, .initialised = 1},
       1, 0,
       "* ------------------------------------------------------------\n\n* Level : 1\n\n* Module: rtusr\n\n"
       "* Date  : YYYY-MM-DD\n\n* Time  : HH:MM:SS\n\n* Log   : text 7\n\n"},
      {"invalid_type", kOk, LogConfig{.type = 5, .module_mask = 0x80000, .initialised = 1}, 1, -1, ""},
      {"not_initialised", kOk, LogConfig{.type = 5, .module_mask = 0x80000}, 1, 0, "[1][rtusr] HH:MM:SS text 7\n"},
      {"failed_read_not_initialised_written_unnamed", kTransportFailed, kAdmitsLevel1Rtusr, 1, 0,
       "[1][] HH:MM:SS text 7\n"},
  };
  int reads = 0;
  for (const Step& step : steps) {
    scripted.result = step.read_result;
    scripted.config = step.config;
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_line(scripted_reader, step.level, kLogModuleRtusr, "text %d", 7), step.result) << step.name;
    const std::string written = testing::internal::GetCapturedStderr();
    if (step.output.empty()) {
      EXPECT_EQ(written, "") << step.name;
    } else {
      EXPECT_TRUE(std::regex_match(written, line_form(step.output))) << step.name << ": " << written;
    }
    // Each line asks for the configuration exactly once, failed reads included, so nothing is
    // reused from the line before except the flag.
    EXPECT_EQ(scripted.reads, ++reads) << step.name;
  }
}

// Gives write_line the real read function on the fake system calls, in the one-argument form it
// expects.
std::int32_t read_through_fake(LogConfig* config) { return read_config(test::kFakeSystem, config); }

// The read fails at each of its steps; only the line itself reaches standard error.
TEST_F(LineTest, ConfigurationReadWritesNoLineOfItsOwn) {
  struct ReadFailure {
    const char* name;
    int socket_errno;
    int option_errno;
    bool allocation_fails;
  };
  const ReadFailure failures[] = {
      {"socket", EACCES, 0, false},
      {"getsockopt", 0, ENOPROTOOPT, false},
      {"allocation", 0, 0, true},
  };
  for (const ReadFailure& failure : failures) {
    // Starts each failure from a clean fake, so that the counters and reports belong to this read
    // alone.
    test::fake = test::FakeDriver{};
    test::fake.socket_errno = failure.socket_errno;
    test::fake.option_errno = failure.option_errno;
    test::fake.allocation_fails = failure.allocation_fails;
    testing::internal::CaptureStderr();
    // The read fails while the flag is 0 from SetUp, so the line is written. The 92 is part of the
    // text and has nothing to do with the fake's error number.
    EXPECT_EQ(write_line(read_through_fake, 1, kLogModuleRtusr, "getsockopt error(%d) %s", 92,
                         "Protocol not available"), 0) << failure.name;
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(written, line_form("[1][] HH:MM:SS getsockopt error(92) Protocol not available\n")))
        << failure.name << ": " << written;
    EXPECT_TRUE(test::fake.reports.empty()) << failure.name;
    // A socket that was opened must be closed on the failing path too; when opening itself fails,
    // both counts are 0.
    EXPECT_EQ(test::fake.closed, test::fake.opened) << failure.name;
  }
}

// The driver's six words, in the host's byte order, decide the line.
TEST_F(LineTest, ConfigurationReadTakesTheDriversWords) {
  test::fake = test::FakeDriver{};
  test::fake.driver = [](std::vector<std::uint8_t>& record) {
    // Threshold, level mask, type, module mask, format and initialised flag, in that order.
    const std::uint32_t words[] = {0, 0x2, 1, 0x80000, 0, 1};  // level mask 0x2 under the mask type
    // The words follow the transport header, so word i starts at kHeaderLength + 4 * i. With the
    // 18-byte header checked below, that is 18, 22 and so on.
    for (std::size_t i = 0; i < 6; ++i) test::put_word(record, kHeaderLength + 4 * i, words[i]);
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_line(read_through_fake, 1, kLogModuleRtusr, "one"), 0);
  // Level 2 needs bit 2, which 0x2 lacks, so only the first line may appear in the captured text.
  EXPECT_EQ(write_line(read_through_fake, 2, kLogModuleRtusr, "two"), kLogFiltered);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(written, line_form("[1][rtusr] HH:MM:SS one\n"))) << written;
  EXPECT_EQ(test::fake.option_name, 0x1D27EE);
  // The record is the 18-byte header plus six words of four bytes, 42 in all.
  EXPECT_EQ(test::fake.option_length, 18U + 24U);
}

}  // namespace
}  // namespace rtrpc::log
