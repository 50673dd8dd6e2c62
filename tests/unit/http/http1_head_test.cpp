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

}  // namespace
}  // namespace ostrel::http
