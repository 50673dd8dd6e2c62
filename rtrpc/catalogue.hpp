// The catalogue of every chip operation of the client: module, direction, command number, message size
// and unit place, generated from the module tables.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "rtrpc/stub.hpp"
#include "rtrpc/transport.hpp"

namespace rtrpc {

struct CatalogueEntry {
  std::string_view name;
  std::uint32_t module;
  Direction direction;
  std::uint32_t index;
  std::uint32_t command;
  std::uint32_t size;
  std::int32_t unit_at;  // stub::kNoUnit for the operations with the fixed unit
  std::uint32_t null_checks;
  stub::Mapper mapper;
};

std::span<const CatalogueEntry> catalogue();

// The operation of this direction and command number, or nullptr.
const CatalogueEntry* find_operation(Direction direction, std::uint32_t command);
const CatalogueEntry* find_operation(std::string_view name);

}  // namespace rtrpc
