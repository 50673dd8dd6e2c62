#include "datastore_calls.hpp"

#include <sysrepo.h>

#include <mutex>

namespace ostrel::test::datastore_calls {
namespace {

struct Calls {
  std::mutex mutex;
  std::vector<std::string> staged;
  std::vector<std::string> reads;
  std::function<int(std::string_view)> fails;
};

Calls& calls() {
  static Calls instance;
  return instance;
}

void record(std::string line) {
  const std::lock_guard lock(calls().mutex);
  calls().staged.push_back(std::move(line));
}

int record_read(const char* path) {
  const std::lock_guard lock(calls().mutex);
  calls().reads.emplace_back(path == nullptr ? "" : path);
  return calls().fails && path != nullptr ? calls().fails(path) : SR_ERR_OK;
}

}  // namespace

std::vector<std::string> staged() {
  const std::lock_guard lock(calls().mutex);
  return calls().staged;
}

std::vector<std::string> reads() {
  const std::lock_guard lock(calls().mutex);
  return calls().reads;
}

void clear() {
  const std::lock_guard lock(calls().mutex);
  calls().staged.clear();
  calls().reads.clear();
}

void fail_reads(std::function<int(std::string_view)> fails) {
  const std::lock_guard lock(calls().mutex);
  calls().fails = std::move(fails);
}

}  // namespace ostrel::test::datastore_calls

using ostrel::test::datastore_calls::record_read;
using ostrel::test::datastore_calls::record;

extern "C" {

int __real_sr_get_item(sr_session_ctx_t*, const char*, uint32_t, sr_val_t**);
int __real_sr_get_items(sr_session_ctx_t*, const char*, uint32_t, uint32_t, sr_val_t**, size_t*);
int __real_sr_set_item_str(sr_session_ctx_t*, const char*, const char*, const char*, uint32_t);
int __real_sr_delete_item(sr_session_ctx_t*, const char*, uint32_t);
int __real_sr_apply_changes(sr_session_ctx_t*, uint32_t);

int __wrap_sr_get_item(sr_session_ctx_t* session, const char* path, uint32_t timeout, sr_val_t** value) {
  if (const int code = record_read(path); code != SR_ERR_OK) return code;
  return __real_sr_get_item(session, path, timeout, value);
}

int __wrap_sr_get_items(sr_session_ctx_t* session, const char* path, uint32_t timeout, uint32_t options,
                        sr_val_t** values, size_t* count) {
  if (const int code = record_read(path); code != SR_ERR_OK) return code;
  return __real_sr_get_items(session, path, timeout, options, values, count);
}

int __wrap_sr_set_item_str(sr_session_ctx_t* session, const char* path, const char* value, const char* origin,
                           uint32_t options) {
  record(std::string("set ") + path + " = " + value);
  return __real_sr_set_item_str(session, path, value, origin, options);
}

int __wrap_sr_delete_item(sr_session_ctx_t* session, const char* path, uint32_t options) {
  record(std::string("delete ") + path);
  return __real_sr_delete_item(session, path, options);
}

int __wrap_sr_apply_changes(sr_session_ctx_t* session, uint32_t timeout) {
  record("apply");
  return __real_sr_apply_changes(session, timeout);
}

}  // extern "C"
