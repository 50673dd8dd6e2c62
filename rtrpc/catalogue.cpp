/*
 * Turns the operation lists of the seven module headers into one constant table and searches it.
 * Each list is a macro that applies another macro to its rows; here that yields one entry per row,
 * with size and unit place taken from the row's group. The lookups scan the table from the front
 * and return pointers into it, which stay valid for the whole run.
 */
#include "rtrpc/catalogue.hpp"

#include <algorithm>
#include <iterator>

#include "rtrpc/debug.hpp"
#include "rtrpc/l2.hpp"
#include "rtrpc/mirror.hpp"
#include "rtrpc/phy.hpp"
#include "rtrpc/port.hpp"
#include "rtrpc/switch.hpp"
#include "rtrpc/trunk.hpp"

namespace rtrpc {
namespace {

// The null check count is read from the stub type built of the same row, so it follows any change
// to the row's fields. The field names are written unqualified in the lists, which is why
// namespace stub has to be opened before the table.
#define RTRPC_CATALOGUE_ROW(op_name, direction_, index_, group, mapper_, ...)                                 \
  CatalogueEntry{                                                                                            \
      .name = #op_name,                                                                                       \
      .module = stub::group.module,                                                                          \
      .direction = Direction::direction_,                                                                    \
      .index = index_,                                                                                       \
      .command = command_number(stub::group.module, index_),                                                 \
      .size = stub::group.size,                                                                              \
      .unit_at = stub::group.unit_at,                                                                        \
      .null_checks = static_cast<std::uint32_t>(                                                             \
          stub::make_stub<stub::Operation{stub::group, Direction::direction_, index_} __VA_OPT__(, ) __VA_ARGS__>::kNullChecks), \
      .mapper = stub::Mapper::mapper_,                                                                       \
  },

using namespace stub;

// The debug list takes a second macro for its hand-written operation; passing the same one twice
// gives that row an ordinary entry.
constexpr CatalogueEntry kCatalogue[] = {
    RTRPC_L2_OPERATIONS(RTRPC_CATALOGUE_ROW)
    RTRPC_PORT_OPERATIONS(RTRPC_CATALOGUE_ROW)
    RTRPC_TRUNK_OPERATIONS(RTRPC_CATALOGUE_ROW)
    RTRPC_MIRROR_OPERATIONS(RTRPC_CATALOGUE_ROW)
    RTRPC_SWITCH_OPERATIONS(RTRPC_CATALOGUE_ROW)
    RTRPC_DEBUG_OPERATIONS(RTRPC_CATALOGUE_ROW, RTRPC_CATALOGUE_ROW)
    RTRPC_PHY_OPERATIONS(RTRPC_CATALOGUE_ROW)
};

#undef RTRPC_CATALOGUE_ROW

}  // namespace

std::span<const CatalogueEntry> catalogue() { return kCatalogue; }

// The command number alone is ambiguous, since get and set lists are numbered separately: index 1
// of both l2 lists gives the same number.
const CatalogueEntry* find_operation(Direction direction, std::uint32_t command) {
  const auto found = std::find_if(std::begin(kCatalogue), std::end(kCatalogue), [&](const CatalogueEntry& entry) {
    return entry.direction == direction && entry.command == command;
  });
  return found == std::end(kCatalogue) ? nullptr : &*found;
}

// Matches the complete, case-sensitive name as spelled in the row, including its prefix.
const CatalogueEntry* find_operation(std::string_view name) {
  const auto found = std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                                  [&](const CatalogueEntry& entry) { return entry.name == name; });
  return found == std::end(kCatalogue) ? nullptr : &*found;
}

}  // namespace rtrpc
