/*
 * Expands the mirror operation list once through RTRPC_MAP_STUB, in the order of the header's
 * rows.
 */
#include "rtrpc/mirror.hpp"

std::int32_t rtrpc_mirrorMapper_init(rtrpc_dispatch_slot* table) {
  constexpr auto kMapper = rtrpc::stub::Mapper::mirror;
  std::size_t slot = 0;
  RTRPC_MIRROR_OPERATIONS(RTRPC_MAP_STUB)
  return 0;
}
