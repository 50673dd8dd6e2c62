// nghttp2's allocations for one session. Its large blocks get pages of their own, so that only the
// pages it touches are resident, and so that an idle connection can give them back:
// - the outbound frame buffer (16 kB, kept for the session's life), where in the heap the whole buffer
//   sat among memory that other work had touched, and of which the small frames of an idle or lightly
//   used connection touch one page;
// - zeroed blocks of a page or more (the stream table), which mapped pages give zeroed without touching
//   them: resident only once a stream is in the table.
// Everything smaller comes from the heap.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstddef>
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

  // Of a frame nghttp2 handed out: the block that holds it is the frame buffer.
  void note_frame(const void* frame) noexcept {
    if (frame_buffer_ == nullptr) find_frame_buffer(frame);
  }

  // Gives the pages of the frame buffer and of the zeroed blocks that are all zero again back to the
  // system; they read as zero from then on. Only while the session has nothing to send: the frame
  // buffer's content is then scratch.
  void release_idle_pages() noexcept;

 private:
  struct Mapping {
    void* block;
    std::size_t size;
    bool zeroed;  // came from allocate_zeroed: all zero means it holds nothing
  };

  static void* allocate(std::size_t size, void* self) noexcept;
  static void release(void* block, void* self) noexcept;
  static void* allocate_zeroed(std::size_t count, std::size_t size, void* self) noexcept;
  static void* resize(void* block, std::size_t size, void* self) noexcept;

  // nullptr when the pages cannot be had; the heap serves then.
  void* map(std::size_t size, bool zeroed) noexcept;
  // Of a block that map() made.
  void unmap(std::vector<Mapping>::const_iterator mapping) noexcept;
  [[nodiscard]] std::vector<Mapping>::const_iterator find_mapped(const void* block) const noexcept;
  void find_frame_buffer(const void* frame) noexcept;

  nghttp2_mem mem_{this, allocate, release, allocate_zeroed, resize};
  std::vector<Mapping> mapped_;     // usually the frame buffer and the stream table
  void* frame_buffer_ = nullptr;  // one of mapped_, once a frame was noted in it
};

}  // namespace ostrel::http
