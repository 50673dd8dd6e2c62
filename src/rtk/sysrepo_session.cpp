#include "rtk/sysrepo_session.hpp"

#include <fmt/format.h>
#include <sysrepo.h>

namespace ostrel::rtk::sysrepo_session {
namespace {

// SYSREPO_SESSION: the set-once holder of the one session, behind its mutex.
struct SessionHolder {
  std::mutex mutex;
  SysrepoSession session;
};

// Filled once and never freed: the session lives as long as the process, also while it exits.
std::mutex holder_init_mutex;
SessionHolder* SYSREPO_SESSION = nullptr;

}  // namespace

tl::expected<void, std::string> init_sysrepo() {
  sr_conn_ctx_t* connection = nullptr;
  if (const int code = sr_connect(0, &connection); code != SR_ERR_OK) {
    return tl::unexpected(fmt::format("sr_connect failed: {}", code));
  }
  sr_session_ctx_t* session = nullptr;
  if (const int code = sr_session_start(connection, SR_DS_RUNNING, &session); code != SR_ERR_OK) {
    sr_disconnect(connection);
    return tl::unexpected(fmt::format("sr_session_start failed: {}", code));
  }
  const std::lock_guard lock(holder_init_mutex);
  if (SYSREPO_SESSION) {
    sr_session_stop(session);
    sr_disconnect(connection);
    return tl::unexpected(std::string("sysrepo session already set"));
  }
  SYSREPO_SESSION = new SessionHolder{.session = {session}};
  return {};
}

}  // namespace ostrel::rtk::sysrepo_session
