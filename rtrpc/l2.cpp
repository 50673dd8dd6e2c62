/*
 * Expands the l2 operation list once through RTRPC_MAP_STUB, so the order of the header's rows
 * decides the slots.
 */
#include "rtrpc/l2.hpp"

std::int32_t rtrpc_l2Mapper_init(rtrpc_dispatch_slot* table) {
  constexpr auto kMapper = rtrpc::stub::Mapper::l2;
  std::size_t slot = 0;
  RTRPC_L2_OPERATIONS(RTRPC_MAP_STUB)
  return 0;
}
