// Connections and sessions of the datastore stand-in.
#include <cstdlib>
#include <new>

#include "sysrepo.h"

struct sr_conn_ctx_s {
  sr_conn_options_t options;
};

struct sr_session_ctx_s {
  sr_conn_ctx_t* connection;
  sr_datastore_t datastore;
};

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
  *conn = new (std::nothrow) sr_conn_ctx_s{opts};
  return *conn == nullptr ? SR_ERR_NO_MEMORY : SR_ERR_OK;
}

extern "C" int sr_disconnect(sr_conn_ctx_t* conn) {
  delete conn;
  return SR_ERR_OK;
}

extern "C" int sr_session_start(sr_conn_ctx_t* conn, const sr_datastore_t datastore, sr_session_ctx_t** session) {
  if (conn == nullptr || session == nullptr) return SR_ERR_INVAL_ARG;
  if (const int code = injected_failure("SYSREPO_STANDIN_FAIL_SESSION_START"); code != SR_ERR_OK) return code;
  *session = new (std::nothrow) sr_session_ctx_s{conn, datastore};
  return *session == nullptr ? SR_ERR_NO_MEMORY : SR_ERR_OK;
}

extern "C" int sr_session_stop(sr_session_ctx_t* session) {
  delete session;
  return SR_ERR_OK;
}
