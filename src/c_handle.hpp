// An owned object of a C library, freed by that library's function for its type:
//   using BioPtr = CHandle<BIO, BIO_free>;
// A free function with more arguments gets a small function of one argument of its own.
#pragma once

#include <memory>

namespace ostrel {

template <auto free_handle>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    free_handle(handle);
  }
};

template <typename T, auto free_handle>
using CHandle = std::unique_ptr<T, FreeWith<free_handle>>;

}  // namespace ostrel
