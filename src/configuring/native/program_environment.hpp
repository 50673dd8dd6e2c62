// What of the daemon's environment the programs the backends start (pidof, lldpd's init script,
// sysupgrade, reboot) do not get: the token key, which none of them needs and any of them could show.
#pragma once

#include <array>
#include <string_view>

#include "models/user/token_key.hpp"

namespace ostrel::configuring::native {

inline constexpr std::array<std::string_view, 1> withheld_from_programs{models::user::token_key::key_variable};

}  // namespace ostrel::configuring::native
