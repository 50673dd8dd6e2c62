// The connection and session objects behind the API's opaque handles.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "libyang_handles.hpp"
#include "repository.hpp"
#include "sysrepo.h"

namespace ostrel::platform::sysrepo {

// One staged change, kept as given so that it can be replayed on newer stored data.
struct EditOperation {
  enum class Kind { set, remove };
  Kind kind = Kind::set;
  std::string path;
  std::optional<std::string> value;
};

// Applies one change to a tree (null when empty); the tree may get a new first sibling.
[[nodiscard]] int apply_operation(Tree& tree, const ly_ctx* context, const EditOperation& operation);

// The nodes an XPath selects in a tree (null when empty), or the code of a path libyang refuses.
[[nodiscard]] tl::expected<NodeSet, int> select(const ly_ctx* context, const lyd_node* tree, const char* xpath);

}  // namespace ostrel::platform::sysrepo

// Every call on a connection or its sessions holds the connection's mutex.
struct sr_conn_ctx_s {
  explicit sr_conn_ctx_s(ostrel::platform::sysrepo::Repository repository) : repository(std::move(repository)) {}

  // Brings the context and the stored data up to date with the repository (another process may
  // have changed either).
  [[nodiscard]] int refresh();

  const ostrel::platform::sysrepo::Repository repository;
  std::mutex mutex;
  // Declared before the trees that belong to it, so that it is destroyed after them.
  ostrel::platform::sysrepo::Context context;
  std::optional<ostrel::platform::sysrepo::StoredFile> modules_file;
  ostrel::platform::sysrepo::Tree running;
  std::optional<ostrel::platform::sysrepo::StoredFile> running_file;
  // Changes whenever the stored data (or the context) changes; a session's view is of one generation.
  std::uint64_t generation = 0;
  std::vector<sr_session_ctx_s*> sessions;
};

struct sr_session_ctx_s {
  explicit sr_session_ctx_s(sr_conn_ctx_s* connection) : connection(connection) {}

  // What this session reads: the stored data with its own staged changes applied (null when empty).
  [[nodiscard]] tl::expected<const lyd_node*, int> data();
  // Stages one change after checking it against the session's view.
  [[nodiscard]] int stage(ostrel::platform::sysrepo::EditOperation operation);
  // Writes the staged changes to the repository, waiting at most the time-out for its lock; they stay
  // staged when that fails.
  [[nodiscard]] int apply(std::chrono::milliseconds lock_timeout);
  void discard();

  sr_conn_ctx_s* const connection;
  std::vector<ostrel::platform::sysrepo::EditOperation> edit;

 private:
  [[nodiscard]] int update_view();
  // The stored data with the whole edit applied, for an apply to validate and store; it may take the
  // view, which is then built again when next read.
  [[nodiscard]] tl::expected<ostrel::platform::sysrepo::Tree, int> edited_running();
  ostrel::platform::sysrepo::Tree view;
  std::uint64_t view_generation = 0;
  std::size_t view_applied = 0;
  // Whether every change of the edit that the view has seen applied to it.
  bool view_complete = true;
  friend struct sr_conn_ctx_s;
};
