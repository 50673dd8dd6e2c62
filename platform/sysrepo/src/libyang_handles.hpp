// Owning handles of the libyang objects the stand-in keeps.
#pragma once

#include <libyang/libyang.h>

#include <cstdlib>

#include "c_handle.hpp"

namespace ostrel::platform::sysrepo {

using Context = CHandle<ly_ctx, ly_ctx_destroy>;

// A data tree: the first of its top-level siblings, all of which it owns.
using Tree = CHandle<lyd_node, lyd_free_all>;

inline void free_set(ly_set* set) { ly_set_free(set, nullptr); }
using NodeSet = CHandle<ly_set, free_set>;

inline void free_text(char* text) { std::free(text); }
using MallocText = CHandle<char, free_text>;

// The first top-level sibling: lyd_new_path may insert before the node it was given.
inline Tree first_sibling(Tree tree) { return Tree(lyd_first_sibling(tree.release())); }

}  // namespace ostrel::platform::sysrepo
