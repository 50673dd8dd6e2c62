/*
 * Stand-in for the sysrepo client API: the subset the daemon calls, with sysrepo's names, signatures
 * and values. Fault injection for tests: SYSREPO_STANDIN_FAIL_CONNECT=<code> makes sr_connect return
 * that code, SYSREPO_STANDIN_FAIL_SESSION_START=<code> does the same for sr_session_start.
 */
#ifndef OSTREL_PLATFORM_SYSREPO_H
#define OSTREL_PLATFORM_SYSREPO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum sr_error_e {
  SR_ERR_OK = 0,
  SR_ERR_INVAL_ARG,
  SR_ERR_LY,
  SR_ERR_SYS,
  SR_ERR_NO_MEMORY,
  SR_ERR_NOT_FOUND,
  SR_ERR_EXISTS,
  SR_ERR_INTERNAL,
  SR_ERR_UNSUPPORTED,
  SR_ERR_VALIDATION_FAILED,
  SR_ERR_OPERATION_FAILED,
  SR_ERR_UNAUTHORIZED,
  SR_ERR_LOCKED,
  SR_ERR_TIME_OUT,
  SR_ERR_CALLBACK_FAILED,
  SR_ERR_CALLBACK_SHELVE
} sr_error_t;

typedef enum sr_datastore_e {
  SR_DS_STARTUP = 0,
  SR_DS_RUNNING = 1,
  SR_DS_CANDIDATE = 2,
  SR_DS_OPERATIONAL = 3
} sr_datastore_t;

typedef uint32_t sr_conn_options_t;
typedef struct sr_conn_ctx_s sr_conn_ctx_t;
typedef struct sr_session_ctx_s sr_session_ctx_t;

int sr_connect(const sr_conn_options_t opts, sr_conn_ctx_t **conn);
int sr_disconnect(sr_conn_ctx_t *conn);
int sr_session_start(sr_conn_ctx_t *conn, const sr_datastore_t datastore, sr_session_ctx_t **session);
int sr_session_stop(sr_session_ctx_t *session);

#ifdef __cplusplus
}
#endif

#endif
