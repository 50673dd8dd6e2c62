// Owning handles of the libyang objects the stand-in keeps.
#pragma once

#include <libyang/libyang.h>

#include <memory>

namespace ostrel::platform::sysrepo {

struct ContextDeleter {
  void operator()(ly_ctx* context) const { ly_ctx_destroy(context); }
};
using Context = std::unique_ptr<ly_ctx, ContextDeleter>;

// A data tree: the first of its top-level siblings, all of which it owns.
struct TreeDeleter {
  void operator()(lyd_node* tree) const { lyd_free_all(tree); }
};
using Tree = std::unique_ptr<lyd_node, TreeDeleter>;

struct SetDeleter {
  void operator()(ly_set* set) const { ly_set_free(set, nullptr); }
};
using NodeSet = std::unique_ptr<ly_set, SetDeleter>;

struct TextDeleter {
  void operator()(char* text) const { std::free(text); }
};
using MallocText = std::unique_ptr<char, TextDeleter>;

// The first top-level sibling: lyd_new_path may insert before the node it was given.
inline Tree first_sibling(Tree tree) { return Tree(lyd_first_sibling(tree.release())); }

}  // namespace ostrel::platform::sysrepo
