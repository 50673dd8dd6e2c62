// The refusal of the requests of features that the switch does not carry out (access control, NTP).
#pragma once

#include "configuring/switch_config_error.hpp"

namespace ostrel::configuring::native {

// Other with "функционал не реализован" ("functionality not implemented"), status 400.
[[nodiscard]] SwitchConfigError not_implemented();

}  // namespace ostrel::configuring::native
