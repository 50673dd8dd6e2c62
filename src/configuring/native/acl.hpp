// Access-control rules. The switch does not carry them out: every rule list is refused.
#pragma once

#include <vector>

#include "configuring/switch_config_error.hpp"
#include "models/acl.hpp"

namespace ostrel::configuring::native::acl {

// Always the not-implemented refusal; the rules are dropped unread and nothing is touched.
[[nodiscard]] SwitchConfigError set_acl_config(std::vector<models::acl::ACLRule> rules);

}  // namespace ostrel::configuring::native::acl
