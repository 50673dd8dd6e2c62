/*
 * Builds the protocol table by counting through the declared names, which relies on enumerators
 * numbered from 0 without gaps.
 */
#include "models/acl.hpp"

namespace ostrel::models::acl {

std::map<std::uint8_t, ProtoType> proto_type_values() {
  std::map<std::uint8_t, ProtoType> values;
  for (std::size_t number = 0; number < json::enum_info<ProtoType>.names.size(); ++number) {
    values.emplace(static_cast<std::uint8_t>(number), static_cast<ProtoType>(number));
  }
  return values;
}

}  // namespace ostrel::models::acl
