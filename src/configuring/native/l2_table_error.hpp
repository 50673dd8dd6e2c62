// The error of the L2 table's reads and of the handlers' changes, with its texts and its conversion into
// SwitchConfigError: read failures become GetConfigFailed, change failures ConfigureFailed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "configuring/switch_config_error.hpp"
#include "models/l2_table.hpp"

namespace ostrel::configuring::native::l2_table {

// The three table walks, named in messages by a kind word and a table word.
enum class Walk { StaticUnicast, DynamicUnicast, Multicast };

// "static", "dynamic" or, for multicast, the empty word.
[[nodiscard]] std::string_view kind_word(Walk walk);
// "unicast" or "multicast".
[[nodiscard]] std::string_view table_word(Walk walk);

class NativeL2TableConfigError {
 public:
  struct AgingTimeFailed {};
  struct PortModeFailed {
    std::uint32_t port;
  };
  // A walk's chip call answered neither success nor an end code.
  struct MacValueFailed {
    std::int32_t code;
    Walk walk;
  };
  struct UnicastAddFailed {
    models::l2_table::UnicastItem item;
  };
  struct UnicastUpdateFailed {
    models::l2_table::UnicastItem item;
  };
  struct DeleteFailed {
    models::MacAddress mac;
  };
  struct MulticastAddFailed {
    models::l2_table::MulticastItem item;
  };
  struct MulticastUpdateFailed {
    models::l2_table::MulticastItem item;
  };
  // A walk's chip never answered the end code: it was stopped after `entries` entries.
  struct WalkWithoutEnd {
    Walk walk;
    std::uint32_t entries;
  };
  using Variant = std::variant<AgingTimeFailed, PortModeFailed, MacValueFailed, UnicastAddFailed, UnicastUpdateFailed,
                               DeleteFailed, MulticastAddFailed, MulticastUpdateFailed, WalkWithoutEnd>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  NativeL2TableConfigError(Alternative&& alternative) : variant_(std::forward<Alternative>(alternative)) {}

  [[nodiscard]] const Variant& variant() const { return variant_; }
  // The display text, one line.
  [[nodiscard]] std::string text() const;
  // GetConfigFailed for the read failures, ConfigureFailed for the change failures, with the display text.
  [[nodiscard]] SwitchConfigError switch_config_error() const;

 private:
  Variant variant_;
};

}  // namespace ostrel::configuring::native::l2_table
