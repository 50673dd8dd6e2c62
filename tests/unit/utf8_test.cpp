#include "utf8.hpp"

#include <gtest/gtest.h>

namespace ostrel::utf8 {
namespace {

TEST(Utf8, SequenceLengthIsThatOfTheWellFormedSequenceOrZero) {
  EXPECT_EQ(sequence_length("a", 0), 1U);
  EXPECT_EQ(sequence_length("x\xC3\xA9", 1), 2U);
  EXPECT_EQ(sequence_length("\xE2\x82\xAC", 0), 3U);
  EXPECT_EQ(sequence_length("\xF4\x8F\xBF\xBF", 0), 4U);
  EXPECT_EQ(sequence_length("\xC0\x80", 0), 0U);
  EXPECT_EQ(sequence_length("\xED\xA0\x80", 0), 0U);
  EXPECT_EQ(sequence_length("\xF4\x90\x80\x80", 0), 0U);
  EXPECT_EQ(sequence_length("\xE2\x82", 0), 0U);
}

TEST(Utf8, IsValidRefusesOverlongFormsSurrogatesAndCutSequences) {
  EXPECT_TRUE(is_valid(""));
  EXPECT_TRUE(is_valid("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid("\xE0\x80\xAF"));
  EXPECT_FALSE(is_valid("\xED\xBF\xBF"));
  EXPECT_FALSE(is_valid("a\xF0\x9F\x98"));
  EXPECT_FALSE(is_valid("\xFF"));
}

TEST(Utf8, IsValidFindsABadByteAnywhereInALongAsciiText) {
  // ASCII is taken eight bytes at a time: a bad byte must be caught at every place in and after a word.
  const std::string ascii(21, 'a');
  EXPECT_TRUE(is_valid(ascii));
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    for (const char* bad : {"\xFF", "\xC3", "\x80"}) {
      std::string text = ascii;
      text[at] = bad[0];
      EXPECT_FALSE(is_valid(text)) << "bad byte at " << at;
    }
    if (at + 3 > ascii.size()) continue;
    std::string straddling = ascii;
    straddling.replace(at, 3, "\xE2\x82\xAC");
    EXPECT_TRUE(is_valid(straddling)) << "sequence at " << at;
    EXPECT_FALSE(is_valid(straddling.substr(0, at + 2))) << "cut sequence at " << at;
  }
}

TEST(Utf8, ToLossyReplacesEachMaximalSubpartWithOneReplacementCharacter) {
  EXPECT_EQ(to_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(to_lossy("a\xFF\xE2\x82/b"), "a\uFFFD\uFFFD/b");
  EXPECT_EQ(to_lossy("\xF0\x9F\x98"), "\uFFFD");
  EXPECT_EQ(to_lossy("\xE0\x80"), "\uFFFD\uFFFD");
  EXPECT_EQ(to_lossy("\x80\x80"), "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace ostrel::utf8
