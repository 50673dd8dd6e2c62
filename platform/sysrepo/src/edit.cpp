// Staged changes applied to a data tree, with sysrepo's non-strict semantics: a set creates what is
// missing (parents, list entries from their keys, leaf-list values) and a delete of something absent
// is no error.
#include <optional>
#include <string>
#include <string_view>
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

// A path "<leaf-list>[.='<value>']" as its parts; none for any other form. The leaf-list's own step has no
// predicate, so its parent's path ends at the last "/".
struct LeafListEntry {
  std::string list;
  std::string parent;
  std::string value;
};

std::optional<LeafListEntry> leaf_list_entry(std::string_view path) {
  constexpr std::string_view opening = "[.='";
  constexpr std::string_view closing = "']";
  if (!path.ends_with(closing)) return std::nullopt;
  const std::size_t start = path.rfind(opening);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view value =
      path.substr(start + opening.size(), path.size() - closing.size() - start - opening.size());
  const std::string_view list = path.substr(0, start);
  // Unions, axes and operators are left to the XPath evaluation.
  if (value.find('\'') != std::string_view::npos || list.empty() || list.back() == ']' ||
      list.find_first_of(" |") != std::string_view::npos || list.find("//") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t slash = list.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return LeafListEntry{std::string(list), std::string(list.substr(0, slash)), std::string(value)};
}

// The entries of a leaf-list that equal a value, found through the tree's hashes of each parent's children
// rather than by an XPath evaluation that compares every entry of the list: deleting entries one by one
// stays linear in the list's length. None when the path is of another form, or its value is none of the
// leaf-list's type; the XPath evaluation then decides.
std::optional<std::vector<lyd_node*>> find_leaf_list_entries(const ly_ctx* context, const lyd_node* tree,
                                                            const std::string& path) {
  const auto entry = leaf_list_entry(path);
  if (!entry) return std::nullopt;
  ly_set* set = nullptr;
  if (lys_find_xpath(context, nullptr, entry->list.c_str(), 0, &set) != LY_SUCCESS) return std::nullopt;
  const NodeSet schema_nodes(set);
  if (schema_nodes->count != 1 || schema_nodes->snodes[0]->nodetype != LYS_LEAFLIST) return std::nullopt;
  const auto parents = select(context, tree, entry->parent.c_str());
  if (!parents) return std::nullopt;
  std::vector<lyd_node*> found;
  for (uint32_t i = 0; i < parents->get()->count; ++i) {
    lyd_node* match = nullptr;
    const LY_ERR result = lyd_find_sibling_val(lyd_child(parents->get()->dnodes[i]), schema_nodes->snodes[0],
                                               entry->value.c_str(), entry->value.size(), &match);
    if (result == LY_SUCCESS) {
      found.push_back(match);
    } else if (result != LY_ENOTFOUND) {
      return std::nullopt;
    }
  }
  return found;
}

// The nodes a deletion frees: of those the path selects, the outermost ones. Chosen before anything is
// freed: a node selected with its ancestor goes with the ancestor, and its parent pointer cannot be
// followed once the ancestor is freed.
tl::expected<std::vector<lyd_node*>, int> nodes_to_remove(const Tree& tree, const ly_ctx* context,
                                                          const std::string& path) {
  if (auto entries = find_leaf_list_entries(context, tree.get(), path)) return std::move(*entries);
  auto selected = select(context, tree.get(), path.c_str());
  if (!selected) return tl::unexpected(selected.error());
  const ly_set* set = selected->get();
  for (uint32_t i = 0; i < set->count; ++i) {
    if (lysc_is_key(set->dnodes[i]->schema)) return tl::unexpected(SR_ERR_INVAL_ARG);
  }
  std::vector<lyd_node*> outermost;
  for (uint32_t i = 0; i < set->count; ++i) {
    if (!has_ancestor_in(set->dnodes[i], set)) outermost.push_back(set->dnodes[i]);
  }
  return outermost;
}

int remove_nodes(Tree& tree, const ly_ctx* context, const std::string& path) {
  const auto nodes = nodes_to_remove(tree, context, path);
  if (!nodes) return nodes.error();
  for (lyd_node* node : *nodes) {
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
