#include "configuring/native/not_implemented.hpp"

namespace ostrel::configuring::native {

SwitchConfigError not_implemented() { return SwitchConfigError::Other{"функционал не реализован"}; }

}  // namespace ostrel::configuring::native
