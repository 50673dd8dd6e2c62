#include "http/http1_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel::http {
namespace {

TEST(HostValue, TakesHostsAndPortsAndRefusesOtherText) {
  for (const char* host : {"", "switch.local", "10.0.0.1:8443", "[::1]", "[fe80::1%25eth0]:443", "a-b_c~d"}) {
    EXPECT_TRUE(is_host_value(host)) << host;
  }
  for (const char* host : {"a b", "a/b", "a?b", "a#b", "a@b", "\"a\"", "a\tb", "a\x7f", "\xc3\xa9"}) {
    EXPECT_FALSE(is_host_value(host)) << host;
  }
}

TEST(DelMask, ReplacesDelInFieldsOnlyWithAByteTheHeadLacks) {
  std::string head = "GET /a\x7f HTTP/1.1\r\nx: a\x7f\x80" "b\r\ny: \x7f\r\n\r\n";
  const auto mask = mask_del_in_fields(head);
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(*mask, '\x81');
  EXPECT_EQ(head, "GET /a\x7f HTTP/1.1\r\nx: a\x81\x80" "b\r\ny: \x81\r\n\r\n");
  EXPECT_EQ(unmask_del("a\x81\x80" "b", *mask), "a\x7f\x80" "b");
}

TEST(DelMask, LeavesAHeadWithoutDelOrWithoutAFreeByte) {
  std::string plain = "GET / HTTP/1.1\r\nx: \x80\r\n\r\n";
  EXPECT_EQ(mask_del_in_fields(plain), std::nullopt);

  std::string full = "GET / HTTP/1.1\r\nx: \x7f";
  for (int byte = 0x80; byte <= 0xff; ++byte) full += static_cast<char>(byte);
  full += "\r\n\r\n";
  const std::string before = full;
  EXPECT_EQ(mask_del_in_fields(full), std::nullopt);
  EXPECT_EQ(full, before);
}

struct HeadLengthCase {
  std::string bytes;
  std::optional<std::size_t> length;
};

TEST(HeadLength, EndsAtTheFirstEmptyLineWhateverItsLineEnds) {
  const HeadLengthCase cases[] = {
      {"GET / HTTP/1.1\r\nhost: x\r\n\r\nnext", 27},
      {"GET / HTTP/1.1\nhost: x\n\nnext", 24},
      {"GET / HTTP/1.1\r\nhost: x\r\n\nnext", 26},
      {"GET / HTTP/1.1\nhost: x\n\r\nnext", 25},
      {"GET / HTTP/1.1\r\nhost: x\r\n\r", std::nullopt},
      {"GET / HTTP/1.1\r\nhost: x\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : cases) EXPECT_EQ(head_length(row.bytes), row.length) << row.bytes;
}

TEST(BareLf, FindsALineEndWithoutCr) {
  for (const char* bytes : {"0\n", "\n", "1\r\na\n", "x: y\r\nz\n"}) EXPECT_TRUE(has_bare_lf(bytes)) << bytes;
  for (const char* bytes : {"", "0\r\n", "0\r\n\r\n", "1\r", "abc"}) EXPECT_FALSE(has_bare_lf(bytes)) << bytes;
}

}  // namespace
}  // namespace ostrel::http
