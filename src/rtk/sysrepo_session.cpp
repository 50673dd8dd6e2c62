#include "rtk/sysrepo_session.hpp"

#include <fmt/format.h>
#include <sysrepo.h>

#include <memory>

namespace ostrel::rtk::sysrepo_session {
namespace {

// SYSREPO_SESSION: the set-once holder of the one session, behind its mutex.
struct SessionHolder {
  std::mutex mutex;
  SysrepoSession session;
};

std::mutex holder_init_mutex;
std::unique_ptr<SessionHolder> SYSREPO_SESSION;

}  // namespace

tl::expected<void, std::string> init_sysrepo() {
  sr_conn_ctx_t* connection = nullptr;
  if (const int code = sr_connect(0, &connection); code != SR_ERR_OK) {
    return tl::unexpected(fmt::format("sr_connect failed: {}", code));
  }
  sr_session_ctx_t* session = nullptr;
  if (const int code = sr_session_start(connection, SR_DS_RUNNING, &session); code != SR_ERR_OK) {
    // The connection stays open; start-up ends the process on this error.
    return tl::unexpected(fmt::format("sr_session_start failed: {}", code));
  }
  const std::lock_guard lock(holder_init_mutex);
  if (SYSREPO_SESSION) return tl::unexpected(std::string("sysrepo session already set"));
  SYSREPO_SESSION = std::make_unique<SessionHolder>();
  SYSREPO_SESSION->session.handle = session;
  return {};
}

}  // namespace ostrel::rtk::sysrepo_session
