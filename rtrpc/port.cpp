/*
 * Expands the port and debug rows into consecutive dispatch slots, passing over rows of other
 * mappers.
 */
#include "rtrpc/port.hpp"
#include "rtrpc/debug.hpp"

std::int32_t rtrpc_portMapper_init(rtrpc_dispatch_slot* table) {
  constexpr auto kMapper = rtrpc::stub::Mapper::port;
  std::size_t slot = 0;
  RTRPC_PORT_OPERATIONS(RTRPC_MAP_STUB)
  RTRPC_DEBUG_OPERATIONS(RTRPC_MAP_STUB, RTRPC_SKIP_ROW)
  return 0;
}
