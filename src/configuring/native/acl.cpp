#include "configuring/native/acl.hpp"

#include "configuring/native/not_implemented.hpp"

namespace ostrel::configuring::native::acl {

SwitchConfigError set_acl_config(std::vector<models::acl::ACLRule>) { return not_implemented(); }

}  // namespace ostrel::configuring::native::acl
