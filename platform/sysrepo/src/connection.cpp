// Connections and sessions of the datastore stand-in.
#include <libyang/libyang.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "context.hpp"

using ostrel::platform::sysrepo::Repository;

namespace {

// The code a test asked this call to fail with, or SR_ERR_OK.
int injected_failure(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return SR_ERR_OK;
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

}  // namespace

extern "C" int sr_connect(const sr_conn_options_t opts, sr_conn_ctx_t** conn) {
  if (conn == nullptr) return SR_ERR_INVAL_ARG;
  if (const int code = injected_failure("SYSREPO_STANDIN_FAIL_CONNECT"); code != SR_ERR_OK) return code;
  if (opts != SR_CONN_DEFAULT) return SR_ERR_UNSUPPORTED;
  // libyang's messages would go to the daemon's standard error; the codes say what failed.
  static std::once_flag quiet_libyang;
  std::call_once(quiet_libyang, [] { ly_log_options(LY_LOSTORE_LAST); });

  Repository repository(Repository::default_root());
  if (const int code = repository.ensure_exists(); code != SR_ERR_OK) return code;
  auto* connection = new (std::nothrow) sr_conn_ctx_s(std::move(repository));
  if (connection == nullptr) return SR_ERR_NO_MEMORY;
  *conn = connection;
  return SR_ERR_OK;
}

extern "C" int sr_disconnect(sr_conn_ctx_t* conn) {
  if (conn == nullptr) return SR_ERR_OK;
  while (!conn->sessions.empty()) static_cast<void>(sr_session_stop(conn->sessions.back()));
  delete conn;
  return SR_ERR_OK;
}

extern "C" int sr_session_start(sr_conn_ctx_t* conn, const sr_datastore_t datastore, sr_session_ctx_t** session) {
  if (conn == nullptr || session == nullptr) return SR_ERR_INVAL_ARG;
  if (const int code = injected_failure("SYSREPO_STANDIN_FAIL_SESSION_START"); code != SR_ERR_OK) return code;
  if (datastore != SR_DS_RUNNING) return SR_ERR_UNSUPPORTED;
  auto* started = new (std::nothrow) sr_session_ctx_s(conn);
  if (started == nullptr) return SR_ERR_NO_MEMORY;
  const std::lock_guard lock(conn->mutex);
  conn->sessions.push_back(started);
  *session = started;
  return SR_ERR_OK;
}

extern "C" int sr_session_stop(sr_session_ctx_t* session) {
  if (session == nullptr) return SR_ERR_INVAL_ARG;
  sr_conn_ctx_t* connection = session->connection;
  {
    const std::lock_guard lock(connection->mutex);
    std::erase(connection->sessions, session);
    delete session;
  }
  return SR_ERR_OK;
}
