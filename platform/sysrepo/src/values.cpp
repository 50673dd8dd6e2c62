/*
 * Converts libyang data nodes into sysrepo's C values and releases what such values own.
 * fill_value sets the path and default flag, then takes the type from the schema node; leaves and
 * leaf-list entries go on to fill_term, which picks the union member by the resolved base type.
 * free_value_content relies on that same type to know which member is a heap pointer, so the two
 * must be changed together. A value must be zeroed before it is filled, because origin is not set
 * here but is freed later.
 */
#include "values.hpp"

#include <cstdlib>
#include <cstring>

namespace ostrel::platform::sysrepo {
namespace {

// The type a term node's value really has: through unions (the member that took the value) and
// leafrefs (the target's type).
LY_DATA_TYPE base_type(const lyd_node_term* node) {
  const lyd_value* value = &node->value;
  const lysc_type* type = value->realtype;
  // A union of uint8 and string that holds "300" steps to the stored subvalue, whose type is
  // string, and is reported as SR_STRING_T; "42" ends as SR_UINT8_T.
  while (type->basetype == LY_TYPE_UNION && value->subvalue != nullptr) {
    value = &value->subvalue->value;
    type = value->realtype;
  }
  // A loop, since a leafref may point at another leafref.
  while (type->basetype == LY_TYPE_LEAFREF) {
    type = reinterpret_cast<const lysc_type_leafref*>(type)->realtype;
  }
  return type->basetype;
}

int copy_text(const char* text, char*& target) {
  target = strdup(text == nullptr ? "" : text);
  return target == nullptr ? SR_ERR_NO_MEMORY : SR_ERR_OK;
}

int fill_term(const lyd_node* node, sr_val_t& value) {
  const char* text = lyd_get_value(node);
  switch (base_type(reinterpret_cast<const lyd_node_term*>(node))) {
    // The type is set before the copy is tried: if that fails, the member is still null from the
    // zeroing and freeing it does nothing.
    case LY_TYPE_BINARY: value.type = SR_BINARY_T; return copy_text(text, value.data.binary_val);
    case LY_TYPE_BITS: value.type = SR_BITS_T; return copy_text(text, value.data.bits_val);
    case LY_TYPE_BOOL: value.type = SR_BOOL_T; value.data.bool_val = std::strcmp(text, "true") == 0; return SR_ERR_OK;
    case LY_TYPE_DEC64: value.type = SR_DECIMAL64_T; value.data.decimal64_val = std::strtod(text, nullptr); return SR_ERR_OK;
    // An empty leaf has no value to store; the type alone says that it exists.
    case LY_TYPE_EMPTY: value.type = SR_LEAF_EMPTY_T; return SR_ERR_OK;
    case LY_TYPE_ENUM: value.type = SR_ENUM_T; return copy_text(text, value.data.enum_val);
    case LY_TYPE_IDENT: value.type = SR_IDENTITYREF_T; return copy_text(text, value.data.identityref_val);
    case LY_TYPE_INST: value.type = SR_INSTANCEID_T; return copy_text(text, value.data.instanceid_val);
    case LY_TYPE_STRING: value.type = SR_STRING_T; return copy_text(text, value.data.string_val);
    // libyang has already checked the range when it accepted the value, so the narrowing casts
    // here and below lose nothing.
    case LY_TYPE_INT8: value.type = SR_INT8_T; value.data.int8_val = static_cast<int8_t>(std::strtol(text, nullptr, 10)); return SR_ERR_OK;
    case LY_TYPE_INT16: value.type = SR_INT16_T; value.data.int16_val = static_cast<int16_t>(std::strtol(text, nullptr, 10)); return SR_ERR_OK;
    case LY_TYPE_INT32: value.type = SR_INT32_T; value.data.int32_val = static_cast<int32_t>(std::strtol(text, nullptr, 10)); return SR_ERR_OK;
    case LY_TYPE_INT64: value.type = SR_INT64_T; value.data.int64_val = std::strtoll(text, nullptr, 10); return SR_ERR_OK;
    case LY_TYPE_UINT8: value.type = SR_UINT8_T; value.data.uint8_val = static_cast<uint8_t>(std::strtoul(text, nullptr, 10)); return SR_ERR_OK;
    case LY_TYPE_UINT16: value.type = SR_UINT16_T; value.data.uint16_val = static_cast<uint16_t>(std::strtoul(text, nullptr, 10)); return SR_ERR_OK;
    case LY_TYPE_UINT32: value.type = SR_UINT32_T; value.data.uint32_val = static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); return SR_ERR_OK;
    // Needs the unsigned 64-bit parser: 18446744073709551615 would not fit a signed one.
    case LY_TYPE_UINT64: value.type = SR_UINT64_T; value.data.uint64_val = std::strtoull(text, nullptr, 10); return SR_ERR_OK;
    default: value.type = SR_UNKNOWN_T; return SR_ERR_OK;
  }
}

}  // namespace

int fill_value(const lyd_node* node, sr_val_t& value) {
  // Allocated by libyang and owned by the value from here on, even when a later step fails.
  value.xpath = lyd_path(node, LYD_PATH_STD, nullptr, 0);
  if (value.xpath == nullptr) return SR_ERR_NO_MEMORY;
  value.dflt = (node->flags & LYD_DEFAULT) != 0;
  switch (node->schema->nodetype) {
    case LYS_CONTAINER:
      value.type = (node->schema->flags & LYS_PRESENCE) != 0 ? SR_CONTAINER_PRESENCE_T : SR_CONTAINER_T;
      return SR_ERR_OK;
    case LYS_LIST: value.type = SR_LIST_T; return SR_ERR_OK;
    case LYS_LEAF:
    case LYS_LEAFLIST: return fill_term(node, value);
    case LYS_NOTIF: value.type = SR_NOTIFICATION_T; return SR_ERR_OK;
    default: value.type = SR_UNKNOWN_T; return SR_ERR_OK;
  }
}

void free_value_content(sr_val_t& value) {
  std::free(value.xpath);
  std::free(value.origin);
  // The data members share storage, so only the one the type names may be freed; for a number, the
  // same bytes would be taken for a pointer.
  switch (value.type) {
    case SR_BINARY_T: std::free(value.data.binary_val); break;
    case SR_BITS_T: std::free(value.data.bits_val); break;
    case SR_ENUM_T: std::free(value.data.enum_val); break;
    case SR_IDENTITYREF_T: std::free(value.data.identityref_val); break;
    case SR_INSTANCEID_T: std::free(value.data.instanceid_val); break;
    case SR_STRING_T: std::free(value.data.string_val); break;
    case SR_ANYXML_T: std::free(value.data.anyxml_val); break;
    case SR_ANYDATA_T: std::free(value.data.anydata_val); break;
    default: break;
  }
  // Cleared so that releasing the same value again frees only null pointers.
  value = sr_val_t{};
}

}  // namespace ostrel::platform::sysrepo
