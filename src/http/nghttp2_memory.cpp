#include "http/nghttp2_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ostrel::http {
namespace {

// The frame buffer holds a frame header and a frame of the default maximum size (16 kB); nothing else
// nghttp2 keeps for a session comes near it.
constexpr std::size_t kMappedFrom = 16 * 1024;

const std::size_t page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

Nghttp2Memory& of(void* self) { return *static_cast<Nghttp2Memory*>(self); }

bool all_zero(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

}  // namespace

Nghttp2Memory::~Nghttp2Memory() {
  for (const auto& mapping : mapped_) ::munmap(mapping.block, mapping.size);
}

void* Nghttp2Memory::allocate(std::size_t size, void* self) noexcept {
  void* block = size >= kMappedFrom ? of(self).map(size, false) : nullptr;
  return block != nullptr ? block : std::malloc(size);
}

void Nghttp2Memory::release(void* block, void* self) noexcept {
  auto& memory = of(self);
  const auto mapping = memory.find_mapped(block);
  if (mapping != memory.mapped_.end()) {
    memory.unmap(mapping);
  } else {
    std::free(block);
  }
}

// Mapped pages come zeroed.
void* Nghttp2Memory::allocate_zeroed(std::size_t count, std::size_t size, void* self) noexcept {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
  void* block = count * size >= page_size ? of(self).map(count * size, true) : nullptr;
  return block != nullptr ? block : std::calloc(count, size);
}

void* Nghttp2Memory::resize(void* block, std::size_t size, void* self) noexcept {
  auto& memory = of(self);
  const auto mapping = memory.find_mapped(block);
  const std::size_t mapped_size = mapping != memory.mapped_.end() ? mapping->size : 0;
  if (mapped_size == 0 && size < kMappedFrom) return std::realloc(block, size);
  void* moved = allocate(size, self);
  if (moved == nullptr) return nullptr;
  if (block != nullptr) {
    const std::size_t held = mapped_size != 0 ? mapped_size : ::malloc_usable_size(block);
    std::memcpy(moved, block, std::min(size, held));
    const bool frame_buffer = block == memory.frame_buffer_;
    release(block, self);
    // Still the frame buffer, when it got pages of its own again.
    if (frame_buffer && memory.find_mapped(moved) != memory.mapped_.end()) memory.frame_buffer_ = moved;
  }
  return moved;
}

void Nghttp2Memory::release_idle_pages() noexcept {
  for (const auto& [block, size, zeroed] : mapped_) {
    if (block == frame_buffer_ || (zeroed && all_zero(block, size))) ::madvise(block, size, MADV_DONTNEED);
  }
}

void* Nghttp2Memory::map(std::size_t size, bool zeroed) noexcept {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  try {
    mapped_.push_back({block, size, zeroed});
  } catch (...) {
    ::munmap(block, size);
    return nullptr;
  }
  return block;
}

std::vector<Nghttp2Memory::Mapping>::const_iterator Nghttp2Memory::find_mapped(const void* block) const noexcept {
  return std::find_if(mapped_.begin(), mapped_.end(),
                      [block](const Mapping& mapping) { return mapping.block == block; });
}

void Nghttp2Memory::unmap(std::vector<Mapping>::const_iterator mapping) noexcept {
  if (mapping->block == frame_buffer_) frame_buffer_ = nullptr;
  ::munmap(mapping->block, mapping->size);
  mapped_.erase(mapping);
}

void Nghttp2Memory::find_frame_buffer(const void* frame) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(frame);
  const auto holder = std::find_if(mapped_.begin(), mapped_.end(), [at](const Mapping& mapping) {
    const auto begin = reinterpret_cast<std::uintptr_t>(mapping.block);
    return at >= begin && at - begin < mapping.size;
  });
  if (holder != mapped_.end()) frame_buffer_ = holder->block;
}

}  // namespace ostrel::http
