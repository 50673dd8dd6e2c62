// Tests that start and stop lldpd or rewrite "/etc/lldpd.conf" run only inside the LLDP sandbox
// (scripts/sandbox/lldp-sandbox), never against this machine's own daemon or /etc.
#pragma once

#include <string>

namespace ostrel::test {

// Empty inside the sandbox; otherwise why this process is not in it.
[[nodiscard]] std::string outside_lldp_sandbox();

}  // namespace ostrel::test
