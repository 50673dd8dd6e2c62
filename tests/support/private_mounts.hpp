// Tests that mount file systems run again, each alone, in a process of its own inside a private mount
// namespace (unshare --mount --propagation private): what they mount is never seen by the machine's
// other processes, and goes with that process.
#pragma once

namespace ostrel::test {

// In the test's own run: runs the current test again in a child process with a mount namespace of its
// own, fails the test with the child's output unless the child passed, and returns false. In that
// child: returns true, and the test goes on.
[[nodiscard]] bool in_private_mount_namespace();

}  // namespace ostrel::test
