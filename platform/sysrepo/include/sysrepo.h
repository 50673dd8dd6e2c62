/*
 * Stand-in for the sysrepo client API: the subset the daemon calls, with sysrepo's names, signatures,
 * types and values, on libyang2. The repository is the directory $SYSREPO_REPOSITORY_PATH (else the
 * build's default): its installed modules and the running datastore. Only the running datastore and
 * default options are served; anything else answers SR_ERR_UNSUPPORTED. sr_apply_changes waits at most
 * its timeout (0: 5 s, sysrepo's default) for another process's write to end, then answers SR_ERR_TIME_OUT.
 *
 * Fault injection for tests: SYSREPO_STANDIN_FAIL_CONNECT=<code> makes sr_connect return that code,
 * SYSREPO_STANDIN_FAIL_SESSION_START=<code> does the same for sr_session_start.
 * SYSREPO_STANDIN_FAIL_APPLY=<file>: while that file exists, sr_apply_changes returns the code the file
 * holds (in decimal) after checking the edit and before storing it, and the edit stays staged, as with
 * any failed apply; so a test fails the applies of a running process, and lets them pass again, by
 * writing and removing the file. SYSREPO_STANDIN_HOLD_APPLY=<file>: while that file exists,
 * sr_apply_changes waits before it does anything, having appended a line to <file>.held; so a test
 * holds a change (and the session it holds) for as long as it needs, and sees when it has reached the hold.
 */
#ifndef OSTREL_PLATFORM_SYSREPO_H
#define OSTREL_PLATFORM_SYSREPO_H

#include <stdbool.h>
#include <stddef.h>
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
typedef uint32_t sr_get_options_t;
typedef uint32_t sr_edit_options_t;

#define SR_CONN_DEFAULT 0
#define SR_OPER_DEFAULT 0
#define SR_EDIT_DEFAULT 0

typedef struct sr_conn_ctx_s sr_conn_ctx_t;
typedef struct sr_session_ctx_s sr_session_ctx_t;

typedef enum sr_val_type_e {
  SR_UNKNOWN_T,
  SR_LIST_T,
  SR_CONTAINER_T,
  SR_CONTAINER_PRESENCE_T,
  SR_LEAF_EMPTY_T,
  SR_NOTIFICATION_T,
  SR_BINARY_T,
  SR_BITS_T,
  SR_BOOL_T,
  SR_DECIMAL64_T,
  SR_ENUM_T,
  SR_IDENTITYREF_T,
  SR_INSTANCEID_T,
  SR_INT8_T,
  SR_INT16_T,
  SR_INT32_T,
  SR_INT64_T,
  SR_STRING_T,
  SR_UINT8_T,
  SR_UINT16_T,
  SR_UINT32_T,
  SR_UINT64_T,
  SR_ANYXML_T,
  SR_ANYDATA_T
} sr_val_type_t;

typedef union sr_val_data_u {
  char *binary_val;
  char *bits_val;
  bool bool_val;
  double decimal64_val;
  char *enum_val;
  char *identityref_val;
  char *instanceid_val;
  int8_t int8_val;
  int16_t int16_val;
  int32_t int32_val;
  int64_t int64_val;
  char *string_val;
  uint8_t uint8_val;
  uint16_t uint16_val;
  uint32_t uint32_val;
  uint64_t uint64_val;
  char *anyxml_val;
  char *anydata_val;
} sr_val_data_t;

typedef struct sr_val_s {
  char *xpath;
  sr_val_type_t type;
  bool dflt;
  char *origin;
  sr_val_data_t data;
} sr_val_t;

int sr_connect(const sr_conn_options_t opts, sr_conn_ctx_t **conn);
int sr_disconnect(sr_conn_ctx_t *conn);
int sr_session_start(sr_conn_ctx_t *conn, const sr_datastore_t datastore, sr_session_ctx_t **session);
int sr_session_stop(sr_session_ctx_t *session);

int sr_get_item(sr_session_ctx_t *session, const char *path, uint32_t timeout_ms, sr_val_t **value);
int sr_get_items(sr_session_ctx_t *session, const char *xpath, uint32_t timeout_ms, const sr_get_options_t opts,
                 sr_val_t **values, size_t *value_cnt);
int sr_set_item_str(sr_session_ctx_t *session, const char *path, const char *value, const char *origin,
                    const sr_edit_options_t opts);
int sr_delete_item(sr_session_ctx_t *session, const char *path, const sr_edit_options_t opts);
int sr_apply_changes(sr_session_ctx_t *session, uint32_t timeout_ms);
int sr_discard_changes(sr_session_ctx_t *session);

void sr_free_val(sr_val_t *value);
void sr_free_values(sr_val_t *values, size_t count);

#ifdef __cplusplus
}
#endif

#endif
