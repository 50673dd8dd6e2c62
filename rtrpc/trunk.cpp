#include "rtrpc/trunk.hpp"

std::int32_t rtrpc_trunkMapper_init(rtrpc_dispatch_slot* table) {
  constexpr auto kMapper = rtrpc::stub::Mapper::trunk;
  std::size_t slot = 0;
  RTRPC_TRUNK_OPERATIONS(RTRPC_MAP_STUB)
  return 0;
}
