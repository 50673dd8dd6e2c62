// The convention every chip operation stub follows: keep the unit, let a registered unit-translation
// hook settle the call, refuse null checked pointers and inputs that do not fit, zero the message, store
// the unit and the inputs at their fixed offsets, make one exchange, and copy the outputs back only on
// result 0. A stub is declared once, as a row of its SDK module's table, from the field types below.
//
// Operations whose argument list the SDK leaves open take the default shape:
//   get(unit, key, value out) and set(unit, key, value),
// the key at the group's key place and the value at its value place (Group below); a set with a null
// check takes its value through a pointer, and where the message has room for one word only, the value
// comes alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "rtrpc/records.hpp"
#include "rtrpc/result.hpp"
#include "rtrpc/transport.hpp"

namespace rtrpc::stub {

// A set of operations that share a message size and the places of unit, key and value.
struct Group {
  std::uint32_t module;
  std::uint32_t size;
  std::int32_t unit_at;  // kNoUnit: the operation takes no unit and uses kFixedUnit
  std::uint32_t key_at;
  std::uint32_t value_at;
};
inline constexpr std::int32_t kNoUnit = -1;
inline constexpr std::uint32_t kFixedUnit = 99;

struct Operation {
  Group group;
  Direction direction;
  std::uint32_t index;
  [[nodiscard]] constexpr std::uint32_t command() const { return command_number(group.module, index); }
};

// Which mapper initialiser hands an operation to the SDK's dispatch table.
enum class Mapper : std::uint8_t { none, l2, port, trunk, mirror, switch_ };

template <typename Arg>
std::uintptr_t argument_word(const Arg& argument) {
  if constexpr (std::is_pointer_v<Arg>) {
    return reinterpret_cast<std::uintptr_t>(argument);
  } else if constexpr (std::is_integral_v<Arg>) {
    return static_cast<std::uintptr_t>(argument);
  } else {
    return 0;
  }
}

// Field types. Each has the stub argument type `arg`, the end of its bytes in the message, and put
// (before the exchange), take (after it, on result 0), fits and is_null.
struct FieldBase {
  static constexpr bool checked = false;
  template <typename Arg>
  static bool is_null(const Arg&) { return false; }
  template <typename Arg, typename All>
  static bool fits(const Arg&, const All&) { return true; }
  template <typename Arg, typename All>
  static void put(std::uint8_t*, const Arg&, const All&) {}
  template <typename Arg, typename All>
  static void take(const std::uint8_t*, const Arg&, const All&) {}
};

// A value stored at At.
template <typename T, std::size_t At>
struct In : FieldBase {
  using arg = T;
  static constexpr std::size_t end = At + sizeof(T);
  template <typename All>
  static void put(std::uint8_t* message, const T& value, const All&) { std::memcpy(message + At, &value, sizeof(T)); }
};

// A record read through a pointer and stored at At.
template <typename T, std::size_t At>
struct InRecord : FieldBase {
  using arg = const T*;
  static constexpr std::size_t end = At + sizeof(T);
  template <typename All>
  static void put(std::uint8_t* message, const T* value, const All&) { std::memcpy(message + At, value, sizeof(T)); }
};

// An output copied from At into the caller's variable.
template <typename T, std::size_t At>
struct Out : FieldBase {
  using arg = T*;
  static constexpr std::size_t end = At + sizeof(T);
  template <typename All>
  static void take(const std::uint8_t* message, T* out, const All&) { std::memcpy(out, message + At, sizeof(T)); }
};

// A caller's variable stored at At and written back from there.
template <typename T, std::size_t At>
struct InOut : FieldBase {
  using arg = T*;
  static constexpr std::size_t end = At + sizeof(T);
  template <typename All>
  static void put(std::uint8_t* message, T* value, const All&) { std::memcpy(message + At, value, sizeof(T)); }
  template <typename All>
  static void take(const std::uint8_t* message, T* out, const All&) { std::memcpy(out, message + At, sizeof(T)); }
};

// The first N bytes of the caller's buffer at At.
template <std::size_t At, std::size_t N>
struct PrefixIn : FieldBase {
  using arg = const std::uint8_t*;
  static constexpr std::size_t end = At + N;
  template <typename All>
  static void put(std::uint8_t* message, const std::uint8_t* buffer, const All&) { std::memcpy(message + At, buffer, N); }
};

// A text with its terminating zero in a field of N bytes; a longer text does not fit.
template <std::size_t At, std::size_t N>
struct Text : FieldBase {
  using arg = const char*;
  static constexpr std::size_t end = At + N;
  template <typename All>
  static bool fits(const char* text, const All&) { return text == nullptr || ::strnlen(text, N) < N; }
  template <typename All>
  static void put(std::uint8_t* message, const char* text, const All&) {
    if (text != nullptr) std::memcpy(message + At, text, ::strnlen(text, N) + 1);
  }
};

// A word pair whose words cross over: the second word at At, the first at At + 4.
template <std::size_t At, bool Output>
struct CrossedPair : FieldBase {
  using arg = std::conditional_t<Output, WordPair*, const WordPair*>;
  static constexpr std::size_t end = At + 8;
  template <typename All>
  static void put(std::uint8_t* message, arg pair, const All&) {
    if constexpr (!Output) {
      std::memcpy(message + At, &pair->words[1], 4);
      std::memcpy(message + At + 4, &pair->words[0], 4);
    }
  }
  template <typename All>
  static void take(const std::uint8_t* message, arg pair, const All&) {
    if constexpr (Output) {
      std::memcpy(&pair->words[1], message + At, 4);
      std::memcpy(&pair->words[0], message + At + 4, 4);
    }
  }
};

// Up to Capacity records of Size bytes from At into the caller's array; the count is the argument at
// position CountArgument. A count above the capacity does not fit.
template <std::size_t At, std::size_t Size, std::size_t Capacity, std::size_t CountArgument>
struct RecordArrayOut : FieldBase {
  using arg = Bytes<Size>*;
  static constexpr std::size_t end = At + Size * Capacity;
  template <typename All>
  static bool fits(const arg&, const All& all) { return std::get<CountArgument>(all) <= Capacity; }
  template <typename All>
  static void take(const std::uint8_t* message, arg out, const All& all) {
    std::memcpy(out, message + At, Size * std::get<CountArgument>(all));
  }
};

// A record that goes in as its first word at InAt and its bytes 4 to 9 at InAt + 4, and comes back whole.
template <std::size_t InAt>
struct HashIndexRecord : FieldBase {
  using arg = Bytes<36>*;
  static constexpr std::size_t end = InAt + 36;
  template <typename All>
  static void put(std::uint8_t* message, arg record, const All&) {
    std::memcpy(message + InAt, record->bytes.data(), 4);
    std::memcpy(message + InAt + 4, record->bytes.data() + 4, 6);
  }
  template <typename All>
  static void take(const std::uint8_t* message, arg record, const All&) {
    std::memcpy(record->bytes.data(), message + InAt, 36);
  }
};

// A pointer field whose null pointer the stub refuses with kNullPointer.
template <typename F>
struct Checked : F {
  static constexpr bool checked = true;
  static bool is_null(const typename F::arg& pointer) { return pointer == nullptr; }
};

// Places of the default shape, resolved against the operation's group.
struct Key {};
struct Value {};
struct ValueOut {};
struct ValueRecord {};

template <typename F, Group G>
struct Resolve {
  using type = F;
};
template <Group G>
struct Resolve<Key, G> {
  using type = In<std::uint32_t, G.key_at>;
};
template <Group G>
struct Resolve<Value, G> {
  using type = In<std::uint32_t, G.value_at>;
};
template <Group G>
struct Resolve<ValueOut, G> {
  using type = Out<std::uint32_t, G.value_at>;
};
template <Group G>
struct Resolve<ValueRecord, G> {
  using type = InRecord<std::uint32_t, G.value_at>;
};
template <typename F, Group G>
struct Resolve<Checked<F>, G> {
  using type = Checked<typename Resolve<F, G>::type>;
};

// Sends through rtrpc_msg_set or rtrpc_msg_get.
struct ThroughTransport {
  std::int32_t operator()(Direction direction, std::uint32_t unit, std::uint32_t command, void* message,
                          std::uint32_t length) const {
    return direction == Direction::set ? rtrpc_msg_set(unit, command, message, length)
                                       : rtrpc_msg_get(unit, command, message, length);
  }
};

template <std::size_t I, typename All>
std::uintptr_t word_of(const All& all) {
  if constexpr (I < std::tuple_size_v<All>) {
    return argument_word(std::get<I>(all));
  } else {
    return 0;
  }
}

template <Operation Op, typename... F>
struct Stub {
  static constexpr Operation kOperation = Op;
  static constexpr Group kGroup = Op.group;
  static constexpr std::size_t kNullChecks = (std::size_t{0} + ... + (F::checked ? 1 : 0));
  static_assert(((F::end <= kGroup.size) && ...), "a field lies beyond the message");
  static_assert(kGroup.unit_at < 0 || kGroup.unit_at + 4 <= static_cast<std::int32_t>(kGroup.size));

  // One call through the given sender: (direction, unit, command, message, length) -> result.
  template <typename Send>
  static std::int32_t run(const Send& send, std::uint32_t unit, typename F::arg... args) {
    const auto all = std::forward_as_tuple(args...);
    std::uint32_t unit_variable = unit;
    if (const auto hook = rtrpc_unitId2remoteUnit_translate.load()) {
      if (hook(unit, &unit_variable, word_of<1>(all), word_of<2>(all)) != 0) return kOk;
    }
    if ((F::is_null(args) || ...)) return kNullPointer;
    if (!(F::fits(args, all) && ...)) return kInvalidInput;
    std::array<std::uint8_t, kGroup.size> message{};
    if constexpr (kGroup.unit_at >= 0) std::memcpy(message.data() + kGroup.unit_at, &unit_variable, 4);
    (F::put(message.data(), args, all), ...);
    const std::int32_t result = send(Op.direction, unit, Op.command(), message.data(), kGroup.size);
    if (result == kOk) (F::take(message.data(), args, all), ...);
    return result;
  }

  static std::int32_t call(std::uint32_t unit, typename F::arg... args) { return run(ThroughTransport{}, unit, args...); }
  static std::int32_t call_without_unit(typename F::arg... args) {
    return run(ThroughTransport{}, kFixedUnit, args...);
  }
  // The stub with the operation's signature: with a leading unit unless the group has none.
  static constexpr auto entry = [] {
    if constexpr (kGroup.unit_at == kNoUnit) {
      return &call_without_unit;
    } else {
      return &call;
    }
  }();
};

template <Operation Op, typename... Raw>
using make_stub = Stub<Op, typename Resolve<Raw, Op.group>::type...>;

}  // namespace rtrpc::stub

// Declares the type rtrpc::stubs::NAME of a table row: its operation, message and fields.
#define RTRPC_DECLARE_STUB_TYPE(name, direction, index, group, mapper, ...)                                \
  namespace rtrpc::stubs {                                                                                \
  using name = ::rtrpc::stub::make_stub<::rtrpc::stub::Operation{group, ::rtrpc::Direction::direction, index} \
                                            __VA_OPT__(, ) __VA_ARGS__>;                                  \
  }

// Declares one stub from a table row: the type rtrpc::stubs::NAME and the function NAME.
#define RTRPC_DECLARE_STUB(name, direction, index, group, mapper, ...)         \
  RTRPC_DECLARE_STUB_TYPE(name, direction, index, group, mapper, __VA_ARGS__) \
  inline constexpr auto& name = *::rtrpc::stubs::name::entry;

// Rows name their fields and groups unqualified.
namespace rtrpc::stubs {
using namespace ::rtrpc::stub;
}

// One slot of the SDK's dispatch table; a mapper initialiser fills its module's slots in table order.
using rtrpc_dispatch_slot = void (*)();

// A row that another file declares by hand, or that a table leaves out.
#define RTRPC_SKIP_ROW(...)

// Inside a mapper initialiser: stores the stub when its row belongs to kMapper.
#define RTRPC_MAP_STUB(name, direction, index, group, mapper, ...)       \
  if constexpr (::rtrpc::stub::Mapper::mapper == kMapper) {               \
    table[slot++] = reinterpret_cast<rtrpc_dispatch_slot>(&name);         \
  }
