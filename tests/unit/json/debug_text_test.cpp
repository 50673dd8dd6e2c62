// The debug text of declared values (the L2 entries of the backend's messages), and its refusal of an
// enumeration value outside its declaration, the writer's refusal.
#include <gtest/gtest.h>

#include <string>

#include "json/debug_text.hpp"
#include "json/json.hpp"
#include "models/l2_table.hpp"

namespace ostrel::json {
namespace {

using models::l2_table::EntryPortState;
using models::l2_table::MulticastItem;
using models::l2_table::UnicastItem;

models::PortArray<EntryPortState> only_port_zero() {
  models::PortArray<EntryPortState> ports;
  ports.fill(EntryPortState::No);
  ports[0] = EntryPortState::Yes;
  return ports;
}

TEST(DebugText, NamesTheRecordAndEachField) {
  struct Case {
    tl::expected<std::string, WriteError> text;
    std::string expected;
  };
  const Case cases[] = {
      {debug_text(UnicastItem{.port = 3, .vlan = 10, .mac = {0, 17, 34, 51, 68, 85}}),
       "UnicastItem { port: 3, vlan: 10, mac: [0, 17, 34, 51, 68, 85] }"},
      {debug_text(UnicastItem{.port = 0, .vlan = 1, .mac = {}}), "UnicastItem { port: 0, vlan: 1, mac: [0, 0, 0, 0, 0, 0] }"},
      {debug_text(UnicastItem{.port = 255, .vlan = 65535, .mac = {255, 255, 255, 255, 255, 255}}),
       "UnicastItem { port: 255, vlan: 65535, mac: [255, 255, 255, 255, 255, 255] }"},
      {debug_text(MulticastItem{.ports = only_port_zero(), .vlan = 1, .mac = {1, 0, 94, 0, 0, 1}}),
       "MulticastItem { ports: [Yes, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, "
       "No, No, No, No, No, No, No], vlan: 1, mac: [1, 0, 94, 0, 0, 1] }"},
      {debug_text(EntryPortState::Yes), "Yes"},
      {debug_text(EntryPortState::No), "No"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.text.has_value()) << c.expected;
    EXPECT_EQ(*c.text, c.expected);
  }
}

TEST(DebugText, RefusesAnEnumerationValueOutsideItsDeclarationAsTheWriterDoes) {
  auto ports = only_port_zero();
  ports[27] = static_cast<EntryPortState>(2);
  const MulticastItem item{.ports = ports, .vlan = 1, .mac = {1, 0, 94, 0, 0, 1}};
  struct Case {
    std::string name;
    tl::expected<std::string, WriteError> text;
  };
  const Case cases[] = {
      {"debug text of a value", debug_text(static_cast<EntryPortState>(2))},
      {"debug text of a record", debug_text(item)},
      {"JSON of a value", write_compact(static_cast<EntryPortState>(2))},
      {"JSON of a record", write_compact(item)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.text.has_value()) << c.name << ": " << *c.text;
    EXPECT_EQ(c.text.error(), WriteError::UndeclaredVariant) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::json
