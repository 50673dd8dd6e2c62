// A callable of any type, owned and only moved, as std::function is for copyable ones. Move-only, so
// that it may hold what cannot be copied (a responder, a connection's sole handle); a callable of up to
// four pointers that moves without throwing is held in place, so that making one allocates nothing
// (std::function keeps only trivially copyable callables of two pointers in place: a lambda holding a
// shared_ptr is allocated).
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace ostrel {

template <typename Signature>
class UniqueFunction;

template <typename Result, typename... Args>
class UniqueFunction<Result(Args...)> {
 public:
  static constexpr std::size_t inline_size = 4 * sizeof(void*);

  UniqueFunction() noexcept = default;
  UniqueFunction(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor): as std::function's

  template <typename Callable>
    requires(!std::is_same_v<std::remove_cvref_t<Callable>, UniqueFunction> &&
             std::is_invocable_r_v<Result, std::decay_t<Callable>&, Args...>)
  UniqueFunction(Callable&& callable) {  // NOLINT(google-explicit-constructor): as std::function's
    using Target = std::decay_t<Callable>;
    if constexpr (held_in_place<Target>) {
      ::new (static_cast<void*>(storage_)) Target(std::forward<Callable>(callable));
    } else {
      *reinterpret_cast<Target**>(storage_) = new Target(std::forward<Callable>(callable));
    }
    ops_ = &ops_for<Target>;
  }

  UniqueFunction(UniqueFunction&& other) noexcept { take(other); }
  UniqueFunction& operator=(UniqueFunction&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  UniqueFunction& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;
  ~UniqueFunction() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  // Calls the callable, which must be there.
  Result operator()(Args... args) { return ops_->call(storage_, std::forward<Args>(args)...); }

 private:
  template <typename Target>
  static constexpr bool held_in_place = sizeof(Target) <= inline_size &&
                                        alignof(Target) <= alignof(void*) &&
                                        std::is_nothrow_move_constructible_v<Target>;

  struct Ops {
    Result (*call)(void* storage, Args&&... args);
    void (*move)(void* from, void* to) noexcept;  // leaves `from` to be forgotten
    void (*destroy)(void* storage) noexcept;
  };

  template <typename Target>
  static Target& target(void* storage) noexcept {
    if constexpr (held_in_place<Target>) {
      return *std::launder(reinterpret_cast<Target*>(storage));
    } else {
      return **reinterpret_cast<Target**>(storage);
    }
  }

  template <typename Target>
  static constexpr Ops ops_for{
      [](void* storage, Args&&... args) -> Result {
        return std::invoke(target<Target>(storage), std::forward<Args>(args)...);
      },
      [](void* from, void* to) noexcept {
        if constexpr (held_in_place<Target>) {
          ::new (to) Target(std::move(target<Target>(from)));
          target<Target>(from).~Target();
        } else {
          *reinterpret_cast<Target**>(to) = *reinterpret_cast<Target**>(from);
        }
      },
      [](void* storage) noexcept {
        if constexpr (held_in_place<Target>) {
          target<Target>(storage).~Target();
        } else {
          delete &target<Target>(storage);
        }
      },
  };

  void take(UniqueFunction& other) noexcept {
    if (other.ops_ == nullptr) return;
    other.ops_->move(other.storage_, storage_);
    ops_ = std::exchange(other.ops_, nullptr);
  }

  void reset() noexcept {
    if (const Ops* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
  }

  alignas(void*) std::byte storage_[inline_size];
  const Ops* ops_ = nullptr;
};

}  // namespace ostrel
