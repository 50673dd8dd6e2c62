#include "log_filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::logging {
namespace {

struct FilterCase {
  std::string directives;
  Level level;
  std::string target;
  bool enabled;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << '"' << c.directives << "\" level " << static_cast<int>(c.level) << " target \"" << c.target << '"';
}

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, LetsThroughWhatTheMostSpecificDirectiveAllows) {
  const auto& c = GetParam();
  const auto filter = Filter::parse(c.directives);
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    ::testing::Values(
        FilterCase{"ostrel=info", Level::Info, "ostrel", true},
        FilterCase{"ostrel=info", Level::Error, "ostrel::models::user", true},
        FilterCase{"ostrel=info", Level::Debug, "ostrel::logging", false},
        FilterCase{"ostrel=info", Level::Error, "hyper", false},
        FilterCase{"ostrel=info", Level::Error, "trace_layer::on_request", false},
        FilterCase{"debug", Level::Debug, "trace_layer::on_request", true},
        FilterCase{"debug", Level::Debug, "ostrel", true},
        FilterCase{"debug", Level::Trace, "ostrel", false},
        FilterCase{"", Level::Error, "ostrel", false},
        FilterCase{",,", Level::Error, "ostrel", false},
        FilterCase{",ostrel=warn,", Level::Warn, "ostrel", true},
        FilterCase{"warn,ostrel=debug", Level::Debug, "ostrel::logging", true},
        FilterCase{"warn,ostrel=debug", Level::Info, "hyper", false},
        FilterCase{"warn,ostrel=debug", Level::Warn, "hyper", true},
        FilterCase{"ostrel::models=error,ostrel=debug", Level::Debug, "ostrel::models::user", false},
        FilterCase{"ostrel::models=error,ostrel=debug", Level::Debug, "ostrel::logging", true},
        FilterCase{"ostrel=trace,ostrel::logging=off", Level::Error, "ostrel::logging", false},
        FilterCase{"ostrel=trace,ostrel::logging=off", Level::Trace, "ostrel::config", true},
        FilterCase{"ostrel=debug,ostrel=error", Level::Warn, "ostrel", false},
        FilterCase{"OsTrEl=INFO", Level::Info, "ostrel", false},
        FilterCase{"ostrel=INFO", Level::Info, "ostrel", true},
        FilterCase{"ostrel=Warn", Level::Info, "ostrel", false}));

TEST(Filter, DefaultLetsThroughTheDaemonAtInfoAndAbove) {
  const auto filter = Filter::default_filter();
  EXPECT_TRUE(filter.enabled(Level::Info, "ostrel"));
  EXPECT_TRUE(filter.enabled(Level::Warn, "ostrel::logging"));
  EXPECT_FALSE(filter.enabled(Level::Debug, "ostrel::logging"));
  EXPECT_FALSE(filter.enabled(Level::Error, "h2"));
}

struct RefusedCase {
  std::string directives;
  FilterError error;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.directives); }

class RefusedDirectives : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDirectives, AreErrors) {
  const auto filter = Filter::parse(GetParam().directives);
  ASSERT_FALSE(filter.has_value());
  EXPECT_EQ(filter.error(), GetParam().error);
  EXPECT_FALSE(to_string(filter.error()).empty());
}

INSTANTIATE_TEST_SUITE_P(Directives, RefusedDirectives,
                         ::testing::Values(RefusedCase{"ostrel=verbose", FilterError::InvalidLevel},
                                           RefusedCase{"info,ostrel=", FilterError::InvalidLevel},
                                           RefusedCase{"ostrel", FilterError::InvalidLevel},
                                           RefusedCase{"=info", FilterError::EmptyTarget}));

}  // namespace
}  // namespace ostrel::logging
