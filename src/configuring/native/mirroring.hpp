// Port mirroring through the one mirror group the system uses: group 0 of chip unit 0. The id a caller
// gives selects nothing; it only names the mirror in error texts. A change answers the entry as written.
#pragma once

#include <cstdint>

#include <tl/expected.hpp>

#include "configuring/switch_config_error.hpp"
#include "models/mirroring.hpp"
#include "rtrpc/records.hpp"

namespace ostrel::configuring::native::mirroring {

// The chip's entry of group 0; the id is used in the error text only.
[[nodiscard]] tl::expected<rtrpc::MirrorEntry, SwitchConfigError> get_rtk_mirror(std::uint8_t id);

// Exactly one mirror, id 0, every field present.
[[nodiscard]] tl::expected<models::mirroring::MirroringConfig, SwitchConfigError> get_mirroring_config();

// Changes the fields the record gives (never the on/off state) and writes the entry back whole.
[[nodiscard]] tl::expected<models::mirroring::Mirror, SwitchConfigError> set_mirroring_config(
    models::mirroring::Mirror mirror);

// Switches the group on or off; refused when it already is.
[[nodiscard]] tl::expected<models::mirroring::Mirror, SwitchConfigError> activate_or_deactivate_mirroring_config(
    std::uint8_t id, bool activate);

}  // namespace ostrel::configuring::native::mirroring
