// How records and enumerations declare their JSON form once: a record lists its fields (name, member,
// presence), an enumeration its variant names. Reader, writer and every "expected ..." text come from
// these lists (codec.hpp).
//
//   struct VLAN { std::uint16_t id = 0; PortArray<VLANState> ports{}; };
//   constexpr auto describe(json::Tag<VLAN>) {
//     return json::record<VLAN>("VLAN", json::field("id", &VLAN::id), json::field("ports", &VLAN::ports));
//   }
//   OSTREL_JSON_ENUM(VLANState, No, Tagged, Untagged)
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace ostrel::json {

// Names a type for the `describe` overload that argument-dependent lookup finds beside the type.
template <class T>
struct Tag {};

enum class Presence {
  Required,   // the key must be given
  Optional,   // std::optional member: null or a missing key give no value
  Defaulted,  // a missing key gives the member's default value; null is refused
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// The form of a field written as its type is written.
struct TypeForm {};

template <class Owner, class Member, class Form = TypeForm>
struct FieldInfo {
  using owner_type = Owner;
  using member_type = Member;
  using form_type = Form;
  std::string_view name;
  Member Owner::*member;
  Presence presence;
  Form form{};
};

// A field that is required, or optional when its member is a std::optional.
template <class Owner, class Member>
constexpr FieldInfo<Owner, Member> field(std::string_view name, Member Owner::*member) {
  return {name, member, is_optional_v<Member> ? Presence::Optional : Presence::Required};
}

// A field whose missing key gives the member's default value.
template <class Owner, class Member>
constexpr FieldInfo<Owner, Member> defaulted(std::string_view name, Member Owner::*member) {
  return {name, member, Presence::Defaulted};
}

// A field of an answer written by `form` (called with the writer and the member's value) instead of as
// its type: a value whose JSON form differs from its type's. A record with such a field is never read.
template <class Owner, class Member, class Form>
constexpr FieldInfo<Owner, Member, Form> written_as(std::string_view name, Member Owner::*member, Form form) {
  return {name, member, Presence::Required, form};
}

template <class T, class... Fields>
struct RecordInfo {
  std::string_view name;
  std::tuple<Fields...> fields;
  static constexpr std::size_t size = sizeof...(Fields);
  static constexpr bool readable = (std::is_same_v<typename Fields::form_type, TypeForm> && ...);
};

template <class T, class... Fields>
constexpr RecordInfo<T, Fields...> record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

template <std::size_t N>
struct EnumInfo {
  std::array<std::string_view, N> names;
};

// The number of names in a comma-separated list.
constexpr std::size_t count_names(std::string_view list) {
  std::size_t count = 1;
  for (const char c : list) count += c == ',' ? 1 : 0;
  return count;
}

// The names of a comma-separated list, blanks around them dropped.
template <std::size_t N>
constexpr EnumInfo<N> split_names(std::string_view list) {
  EnumInfo<N> info{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const auto end = std::min(list.find(',', start), list.size());
    auto name = list.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    info.names[i] = name;
    start = end + 1;
  }
  return info;
}

template <class T>
concept Record = requires { describe(Tag<T>{}).fields; };

template <class T>
concept Enumeration = std::is_enum_v<T> && requires { describe(Tag<T>{}).names; };

template <Record T>
inline constexpr auto record_info = describe(Tag<T>{});

template <Enumeration T>
inline constexpr auto enum_info = describe(Tag<T>{});

// The name of an enumeration value; nothing for a value outside the declaration, which only a cast
// makes. Every text of a value (JSON, debug text) refuses such a value the same way, through this.
template <Enumeration T>
constexpr std::optional<std::string_view> variant_name(T value) {
  const auto index = static_cast<std::size_t>(value);
  if (index >= enum_info<T>.names.size()) return std::nullopt;
  return enum_info<T>.names[index];
}

}  // namespace ostrel::json

// An enumeration whose variants are numbered from 0 in declaration order and travel as their names.
#define OSTREL_JSON_ENUM(Name, ...)                                                                 \
  enum class Name : std::uint8_t { __VA_ARGS__ };                                                   \
  constexpr auto describe(::ostrel::json::Tag<Name>) {                                              \
    return ::ostrel::json::split_names<::ostrel::json::count_names(#__VA_ARGS__)>(#__VA_ARGS__);    \
  }
