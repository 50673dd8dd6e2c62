// Staged changes applied to a data tree, with sysrepo's non-strict semantics: a set creates what is
// missing (parents, list entries from their keys, leaf-list values) and a delete of something absent
// is no error.
#include <vector>

#include "context.hpp"

namespace ostrel::platform::sysrepo {
namespace {

int set_node(Tree& tree, const ly_ctx* context, const EditOperation& operation) {
  const char* value = operation.value ? operation.value->c_str() : nullptr;
  lyd_node* created = nullptr;
  const LY_ERR result = lyd_new_path(tree.get(), context, operation.path.c_str(), value, LYD_NEW_PATH_UPDATE, &created);
  if (!tree && created != nullptr) tree.reset(lyd_first_sibling(created));
  tree = first_sibling(std::move(tree));
  if (result == LY_EEXIST) return SR_ERR_OK;
  return result == LY_SUCCESS ? SR_ERR_OK : SR_ERR_LY;
}

bool has_ancestor_in(const lyd_node* node, const ly_set* set) {
  for (const lyd_node* parent = lyd_parent(node); parent != nullptr; parent = lyd_parent(parent)) {
    if (ly_set_contains(set, parent, nullptr)) return true;
  }
  return false;
}

int remove_nodes(Tree& tree, const ly_ctx* context, const std::string& path) {
  auto selected = select(context, tree.get(), path.c_str());
  if (!selected) return selected.error();
  const ly_set* set = selected->get();
  for (uint32_t i = 0; i < set->count; ++i) {
    if (lysc_is_key(set->dnodes[i]->schema)) return SR_ERR_INVAL_ARG;
  }
  // Chosen before anything is freed: a node selected with its ancestor goes with the ancestor, and
  // its parent pointer cannot be followed once the ancestor is freed.
  std::vector<lyd_node*> outermost;
  for (uint32_t i = 0; i < set->count; ++i) {
    if (!has_ancestor_in(set->dnodes[i], set)) outermost.push_back(set->dnodes[i]);
  }
  for (lyd_node* node : outermost) {
    lyd_node* first = tree.release();
    if (node == first) first = first->next;
    lyd_free_tree(node);
    tree.reset(first);
  }
  return SR_ERR_OK;
}

}  // namespace

int apply_operation(Tree& tree, const ly_ctx* context, const EditOperation& operation) {
  switch (operation.kind) {
    case EditOperation::Kind::set:
      return set_node(tree, context, operation);
    case EditOperation::Kind::remove:
      return remove_nodes(tree, context, operation.path);
  }
  return SR_ERR_INTERNAL;
}

tl::expected<NodeSet, int> select(const ly_ctx* context, const lyd_node* tree, const char* xpath) {
  // As sysrepo does, the path must name schema nodes, whether or not data is there.
  ly_set* set = nullptr;
  if (lys_find_xpath(context, nullptr, xpath, 0, &set) != LY_SUCCESS) return tl::unexpected(SR_ERR_LY);
  NodeSet schema_nodes(set);
  if (schema_nodes->count == 0) return tl::unexpected(SR_ERR_LY);
  set = nullptr;
  if (tree == nullptr) {
    if (ly_set_new(&set) != LY_SUCCESS) return tl::unexpected(SR_ERR_NO_MEMORY);
    return NodeSet(set);
  }
  if (lyd_find_xpath(tree, xpath, &set) != LY_SUCCESS) return tl::unexpected(SR_ERR_LY);
  return NodeSet(set);
}

}  // namespace ostrel::platform::sysrepo
