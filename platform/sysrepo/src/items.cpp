// Reading, staging, applying and discarding items of the running datastore.
#include <cstdlib>
#include <mutex>

#include "apply_hold.hpp"
#include "context.hpp"
#include "values.hpp"

using ostrel::platform::sysrepo::EditOperation;
using ostrel::platform::sysrepo::fill_value;
using ostrel::platform::sysrepo::free_value_content;
using ostrel::platform::sysrepo::NodeSet;
using ostrel::platform::sysrepo::select;

namespace {

// The nodes a path selects in what the session reads.
tl::expected<NodeSet, int> select_in_session(sr_session_ctx_t* session, const char* path) {
  // The tree is borrowed from the connection or the session's view, and the returned set only
  // points at nodes in it. Callers take the connection's mutex first and keep it until they have
  // copied what they need, as a later refresh or discard may free the nodes.
  const auto data = session->data();
  if (!data) return tl::unexpected(data.error());
  return select(session->connection->context.get(), *data, path);
}

}  // namespace

extern "C" int sr_get_item(sr_session_ctx_t* session, const char* path, uint32_t /*timeout_ms*/, sr_val_t** value) {
  if (session == nullptr || path == nullptr || value == nullptr) return SR_ERR_INVAL_ARG;
  const std::lock_guard lock(session->connection->mutex);
  const auto selected = select_in_session(session, path);
  if (!selected) return selected.error();
  const ly_set* set = selected->get();
  // Exactly one node is wanted: a path that selects two list entries is an invalid argument.
  // sr_get_items accepts any number.
  if (set->count == 0) return SR_ERR_NOT_FOUND;
  if (set->count > 1) return SR_ERR_INVAL_ARG;
  // Zero-filled because fill_value may stop half-way: the pointers it did not reach stay null, so
  // sr_free_val can release the rest.
  auto* result = static_cast<sr_val_t*>(std::calloc(1, sizeof(sr_val_t)));
  if (result == nullptr) return SR_ERR_NO_MEMORY;
  if (const int code = fill_value(set->dnodes[0], *result); code != SR_ERR_OK) {
    sr_free_val(result);
    return code;
  }
  *value = result;
  return SR_ERR_OK;
}

extern "C" int sr_get_items(sr_session_ctx_t* session, const char* xpath, uint32_t /*timeout_ms*/,
                            const sr_get_options_t opts, sr_val_t** values, size_t* value_cnt) {
  if (session == nullptr || xpath == nullptr || values == nullptr || value_cnt == nullptr) return SR_ERR_INVAL_ARG;
  if (opts != SR_OPER_DEFAULT) return SR_ERR_UNSUPPORTED;
  *values = nullptr;
  *value_cnt = 0;
  const std::lock_guard lock(session->connection->mutex);
  const auto selected = select_in_session(session, xpath);
  if (!selected) return selected.error();
  const ly_set* set = selected->get();
  // No match is a success here, with the null array and zero count set above.
  if (set->count == 0) return SR_ERR_OK;
  auto* result = static_cast<sr_val_t*>(std::calloc(set->count, sizeof(sr_val_t)));
  if (result == nullptr) return SR_ERR_NO_MEMORY;
  for (uint32_t i = 0; i < set->count; ++i) {
    if (const int code = fill_value(set->dnodes[i], result[i]); code != SR_ERR_OK) {
      // The failing entry is counted too, since it may already own its xpath: when entry 2 of 5
      // fails, entries 0 to 2 are released along with the array.
      sr_free_values(result, i + 1);
      return code;
    }
  }
  *values = result;
  *value_cnt = set->count;
  return SR_ERR_OK;
}

extern "C" int sr_set_item_str(sr_session_ctx_t* session, const char* path, const char* value, const char* origin,
                               const sr_edit_options_t opts) {
  if (session == nullptr || path == nullptr) return SR_ERR_INVAL_ARG;
  if (opts != SR_EDIT_DEFAULT || origin != nullptr) return SR_ERR_UNSUPPORTED;
  const std::lock_guard lock(session->connection->mutex);
  // A null value is staged as no value, an empty string as a value of length zero. A change that
  // stage refuses is reported here and does not join the edit.
  return session->stage({.kind = EditOperation::Kind::set,
                         .path = path,
                         .value = value == nullptr ? std::nullopt : std::optional<std::string>(value)});
}

extern "C" int sr_delete_item(sr_session_ctx_t* session, const char* path, const sr_edit_options_t opts) {
  if (session == nullptr || path == nullptr) return SR_ERR_INVAL_ARG;
  if (opts != SR_EDIT_DEFAULT) return SR_ERR_UNSUPPORTED;
  const std::lock_guard lock(session->connection->mutex);
  return session->stage({.kind = EditOperation::Kind::remove, .path = path});
}

extern "C" int sr_apply_changes(sr_session_ctx_t* session, uint32_t timeout_ms) {
  if (session == nullptr) return SR_ERR_INVAL_ARG;
  // Waits before taking the mutex, so that a held apply does not block other calls on this
  // connection meanwhile.
  ostrel::platform::sysrepo::wait_while_applies_held();
  const std::lock_guard lock(session->connection->mutex);
  // Zero selects the default of 5000 ms. The limit covers the wait for the repository's lock, not
  // the work after it.
  return session->apply(timeout_ms == 0 ? ostrel::platform::sysrepo::default_lock_timeout
                                        : std::chrono::milliseconds(timeout_ms));
}

extern "C" int sr_discard_changes(sr_session_ctx_t* session) {
  if (session == nullptr) return SR_ERR_INVAL_ARG;
  const std::lock_guard lock(session->connection->mutex);
  session->discard();
  return SR_ERR_OK;
}

extern "C" void sr_free_val(sr_val_t* value) {
  if (value == nullptr) return;
  free_value_content(*value);
  std::free(value);
}

extern "C" void sr_free_values(sr_val_t* values, size_t count) {
  if (values == nullptr) return;
  // count must be the one sr_get_items gave: a smaller one leaks texts, a larger one reads past
  // the array.
  for (size_t i = 0; i < count; ++i) free_value_content(values[i]);
  std::free(values);
}
