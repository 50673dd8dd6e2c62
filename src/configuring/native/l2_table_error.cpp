/*
 * Turns each failure of a table read or change into one line of text and sorts it into one of two
 * SwitchConfigError categories. The text is chosen by visiting the stored variant, with the walk's
 * words and the debug text of items or MACs filled in. The conversion then picks the category from
 * the alternative held and passes that text along.
 */
#include "configuring/native/l2_table_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/debug_text.hpp"
#include "overloaded.hpp"

namespace ostrel::configuring::native::l2_table {
namespace {

// The items come from the record reader, so their debug text cannot fail but for memory.
template <typename Item>
std::string item_text(const Item& item) {
  // If the item cannot be rendered, the renderer's own error text takes its place, so a message
  // still results.
  auto text = json::debug_text(item);
  return text ? std::move(*text) : std::string(json::to_string(text.error()));
}

// Gives the octets as decimal numbers, not in colon form: 02:00:00:00:00:0A reads [2, 0, 0, 0, 0,
// 10].
std::string mac_text(const models::MacAddress& mac) { return fmt::format("[{}]", fmt::join(mac, ", ")); }

}  // namespace

std::string_view kind_word(Walk walk) {
  switch (walk) {
    case Walk::StaticUnicast: return "static";
    case Walk::DynamicUnicast: return "dynamic";
    // Multicast has a single walk, so the table word alone identifies it.
    case Walk::Multicast: return "";
  }
  return "";
}

std::string_view table_word(Walk walk) { return walk == Walk::Multicast ? "multicast" : "unicast"; }

std::string NativeL2TableConfigError::text() const {
  // std::visit needs a handler for every alternative, so adding one to the variant without a
  // lambda here does not compile.
  return std::visit(
      Overloaded{
          [](const AgingTimeFailed&) { return std::string("L2 table config error while getting aging time"); },
          [](const PortModeFailed& e) { return fmt::format("L2 table config error while getting mode on port {}", e.port); },
          [](const MacValueFailed& e) {
            return fmt::format("L2 table error while getting {} {} MAC value: {}", kind_word(e.walk),
                               table_word(e.walk), e.code);
          },
          [](const UnicastAddFailed& e) { return fmt::format("L2 table error while adding line: {}", item_text(e.item)); },
          [](const UnicastUpdateFailed& e) {
            return fmt::format("L2 table error while update line: {}", item_text(e.item));
          },
          [](const DeleteFailed& e) { return fmt::format("L2 table error while delete MAC: {}", mac_text(e.mac)); },
          [](const MulticastAddFailed& e) {
            return fmt::format("L2 table error while adding line: {}", item_text(e.item));
          },
          [](const MulticastUpdateFailed& e) {
            return fmt::format("L2 table error while update line: {}", item_text(e.item));
          },
          [](const WalkWithoutEnd& e) {
            return fmt::format("L2 table error while getting {} {} MAC value: no end of the table after {} entries",
                               kind_word(e.walk), table_word(e.walk), e.entries);
          },
      },
      variant_);
}

SwitchConfigError NativeL2TableConfigError::switch_config_error() const {
  // The compiler does not check this list: a new read failure must be added by hand, or it falls
  // through to ConfigureFailed.
  const bool read_failure = std::holds_alternative<AgingTimeFailed>(variant_) ||
                            std::holds_alternative<PortModeFailed>(variant_) ||
                            std::holds_alternative<MacValueFailed>(variant_) ||
                            std::holds_alternative<WalkWithoutEnd>(variant_);
  if (read_failure) return SwitchConfigError::GetConfigFailed{text()};
  return SwitchConfigError::ConfigureFailed{text()};
}

}  // namespace ostrel::configuring::native::l2_table
