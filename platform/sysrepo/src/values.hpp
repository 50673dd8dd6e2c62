// Data nodes as sysrepo's sr_val_t.
#pragma once

#include "libyang_handles.hpp"
#include "sysrepo.h"

namespace ostrel::platform::sysrepo {

// Fills a zeroed value from a data node; the value owns its texts (malloc'd, freed by sr_free_val).
[[nodiscard]] int fill_value(const lyd_node* node, sr_val_t& value);
// Frees what a value owns, not the value itself.
void free_value_content(sr_val_t& value);

}  // namespace ostrel::platform::sysrepo
