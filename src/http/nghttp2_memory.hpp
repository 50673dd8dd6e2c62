// nghttp2's allocations for one session. Its outbound frame buffer (16 kB, kept for the session's life)
// gets pages of its own, so that only the pages frames touch are resident: one for the small frames of
// an idle or lightly used connection, where in the heap the whole buffer sat among memory that other
// work had touched. Everything smaller comes from the heap.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace ostrel::http {

class Nghttp2Memory {
 public:
  Nghttp2Memory() = default;
  Nghttp2Memory(const Nghttp2Memory&) = delete;
  Nghttp2Memory& operator=(const Nghttp2Memory&) = delete;
  ~Nghttp2Memory();

  // For nghttp2_session_server_new3; this object must outlive the session.
  nghttp2_mem* get() { return &mem_; }

 private:
  static void* allocate(std::size_t size, void* self) noexcept;
  static void release(void* block, void* self) noexcept;
  static void* allocate_zeroed(std::size_t count, std::size_t size, void* self) noexcept;
  static void* resize(void* block, std::size_t size, void* self) noexcept;

  void* map(std::size_t size) noexcept;
  // The size of a block that map() made, 0 for one from the heap.
  std::size_t mapped_size(void* block) const noexcept;
  // Of a block that map() made.
  void unmap(void* block) noexcept;
  [[nodiscard]] std::vector<std::pair<void*, std::size_t>>::const_iterator find_mapped(void* block) const noexcept;

  nghttp2_mem mem_{this, allocate, release, allocate_zeroed, resize};
  std::vector<std::pair<void*, std::size_t>> mapped_;  // usually the frame buffer alone
};

}  // namespace ostrel::http
