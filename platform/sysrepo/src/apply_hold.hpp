// A test's hold on the applies: while the file that SYSREPO_STANDIN_HOLD_APPLY names exists, every
// sr_apply_changes waits before it does anything, as an apply of a large change would take its time.
// Each apply that waits first appends a line to the file's name with ".held" after it.
#pragma once

namespace ostrel::platform::sysrepo {

void wait_while_applies_held();

}  // namespace ostrel::platform::sysrepo
