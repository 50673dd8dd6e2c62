// The daemon's one session on the running datastore, opened at start-up and kept for the process.
#pragma once

#include <mutex>
#include <string>

#include <tl/expected.hpp>

struct sr_session_ctx_s;

namespace ostrel::rtk::sysrepo_session {

// The handle of the one datastore session. It is never stopped: the daemon has no shutdown path.
struct SysrepoSession {
  sr_session_ctx_s* handle = nullptr;
};

// Connects to the datastore, starts a session on the running datastore and stores it in the
// process-wide holder. Errors: "sr_connect failed: <code>", "sr_session_start failed: <code>",
// "sysrepo session already set".
tl::expected<void, std::string> init_sysrepo();

}  // namespace ostrel::rtk::sysrepo_session
