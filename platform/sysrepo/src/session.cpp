// What a session reads (stored data plus its staged edit) and how its edit reaches the repository.
#include <cstdlib>
#include <fstream>
#include <utility>

#include "context.hpp"

namespace ostrel::platform::sysrepo {
namespace {

tl::expected<Tree, int> copy_of(const lyd_node* tree) {
  if (tree == nullptr) return Tree();
  lyd_node* copy = nullptr;
  if (lyd_dup_siblings(tree, nullptr, LYD_DUP_RECURSIVE, &copy) != LY_SUCCESS) return tl::unexpected(SR_ERR_NO_MEMORY);
  return Tree(copy);
}

// The code a test's file asks the applies to fail with while it exists (SYSREPO_STANDIN_FAIL_APPLY,
// sysrepo.h), or SR_ERR_OK. A file that holds no nonzero number fails them with SR_ERR_OPERATION_FAILED.
int injected_apply_failure() {
  const char* file = std::getenv("SYSREPO_STANDIN_FAIL_APPLY");
  if (file == nullptr || *file == '\0') return SR_ERR_OK;
  std::ifstream in(file);
  if (!in) return SR_ERR_OK;
  int code = SR_ERR_OK;
  in >> code;
  return code != SR_ERR_OK ? code : SR_ERR_OPERATION_FAILED;
}

}  // namespace
}  // namespace ostrel::platform::sysrepo

using namespace ostrel::platform::sysrepo;

int sr_conn_ctx_s::refresh() {
  if (!context || !modules_file || !modules_file->is_current()) {
    for (sr_session_ctx_s* session : sessions) session->view.reset();
    running.reset();
    running_file.reset();
    context.reset();
    modules_file.reset();
    auto file = repository.open_modules();
    if (!file) return file.error();
    auto loaded = repository.load_context(*file);
    if (!loaded) return loaded.error();
    context = std::move(*loaded);
    modules_file = std::move(*file);
  }
  if (!running_file || !running_file->is_current()) {
    auto file = repository.open_running();
    if (!file) return file.error();
    auto loaded = repository.load_running(context.get(), *file);
    if (!loaded) return loaded.error();
    running = std::move(*loaded);
    running_file = std::move(*file);
    ++generation;
  }
  return SR_ERR_OK;
}

int sr_session_ctx_s::update_view() {
  if (const int code = connection->refresh(); code != SR_ERR_OK) return code;
  if (!view || view_generation != connection->generation) {
    auto copy = copy_of(connection->running.get());
    if (!copy) return copy.error();
    view = std::move(*copy);
    view_generation = connection->generation;
    view_applied = 0;
    view_complete = true;
  }
  // Replayed on newer stored data, a change that no longer applies is left out of the view; apply
  // reports it.
  for (; view_applied < edit.size(); ++view_applied) {
    if (apply_operation(view, connection->context.get(), edit[view_applied]) != SR_ERR_OK) view_complete = false;
  }
  return SR_ERR_OK;
}

tl::expected<Tree, int> sr_session_ctx_s::edited_running() {
  // The view already is the edit on the stored data: taken rather than built again change by change.
  if (view && view_generation == connection->generation && view_applied == edit.size() && view_complete) {
    return std::move(view);
  }
  auto result = copy_of(connection->running.get());
  if (!result) return result;
  Tree tree = std::move(*result);
  for (const EditOperation& operation : edit) {
    if (const int code = apply_operation(tree, connection->context.get(), operation); code != SR_ERR_OK) {
      return tl::unexpected(code);
    }
  }
  return tree;
}

tl::expected<const lyd_node*, int> sr_session_ctx_s::data() {
  if (edit.empty()) {
    if (const int code = connection->refresh(); code != SR_ERR_OK) return tl::unexpected(code);
    return connection->running.get();
  }
  if (const int code = update_view(); code != SR_ERR_OK) return tl::unexpected(code);
  return view.get();
}

int sr_session_ctx_s::stage(EditOperation operation) {
  // A view that holds the whole edit checks the change without a look at the repository's files, which
  // would cost two file lookups per staged item: as with sysrepo, whose edits are checked against the
  // stored data only when applied, another process's write is met when the session next reads or
  // applies, and the edit is replayed on it then.
  if (!view || view_applied != edit.size()) {
    if (const int code = update_view(); code != SR_ERR_OK) return code;
  }
  if (const int code = apply_operation(view, connection->context.get(), operation); code != SR_ERR_OK) {
    view.reset();  // it may hold part of the refused change; rebuilt from the edit when next read
    return code;
  }
  edit.push_back(std::move(operation));
  ++view_applied;
  return SR_ERR_OK;
}

int sr_session_ctx_s::apply(std::chrono::milliseconds lock_timeout) {
  if (edit.empty()) return SR_ERR_OK;
  const auto lock = connection->repository.lock(lock_timeout);
  if (!lock) return lock.error();
  if (const int code = connection->refresh(); code != SR_ERR_OK) return code;
  auto edited = edited_running();
  if (!edited) return edited.error();
  Tree tree = std::move(*edited);
  lyd_node* validated = tree.release();
  const LY_ERR valid = lyd_validate_all(&validated, connection->context.get(), LYD_VALIDATE_NO_STATE, nullptr);
  tree.reset(validated);
  if (valid != LY_SUCCESS) return SR_ERR_VALIDATION_FAILED;
  if (const int code = injected_apply_failure(); code != SR_ERR_OK) return code;
  if (const int code = connection->repository.store_running(tree.get()); code != SR_ERR_OK) return code;

  connection->running = std::move(tree);
  // Under the lock the file is the one just written; without it, the next refresh reads it again.
  auto file = connection->repository.open_running();
  connection->running_file = file ? std::optional<StoredFile>(std::move(*file)) : std::nullopt;
  ++connection->generation;
  discard();
  return SR_ERR_OK;
}

void sr_session_ctx_s::discard() {
  edit.clear();
  view.reset();
  view_applied = 0;
}
