#include "rtrpc/switch.hpp"

std::int32_t rtrpc_switchMapper_init(rtrpc_dispatch_slot* table) {
  constexpr auto kMapper = rtrpc::stub::Mapper::switch_;
  std::size_t slot = 0;
  RTRPC_SWITCH_OPERATIONS(RTRPC_MAP_STUB)
  return 0;
}
