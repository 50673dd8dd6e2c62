#include "http/nghttp2_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ostrel::http {
namespace {

// The frame buffer holds a frame header and a frame of the default maximum size (16 kB); nothing else
// nghttp2 keeps for a session comes near it.
constexpr std::size_t kMappedFrom = 16 * 1024;

Nghttp2Memory& of(void* self) { return *static_cast<Nghttp2Memory*>(self); }

}  // namespace

Nghttp2Memory::~Nghttp2Memory() {
  for (const auto& [block, size] : mapped_) ::munmap(block, size);
}

void* Nghttp2Memory::allocate(std::size_t size, void* self) noexcept {
  return size >= kMappedFrom ? of(self).map(size) : std::malloc(size);
}

void Nghttp2Memory::release(void* block, void* self) noexcept {
  if (of(self).mapped_size(block) != 0) {
    of(self).unmap(block);
  } else {
    std::free(block);
  }
}

// Mapped pages come zeroed.
void* Nghttp2Memory::allocate_zeroed(std::size_t count, std::size_t size, void* self) noexcept {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
  return count * size >= kMappedFrom ? of(self).map(count * size) : std::calloc(count, size);
}

void* Nghttp2Memory::resize(void* block, std::size_t size, void* self) noexcept {
  auto& memory = of(self);
  const std::size_t old_size = block == nullptr ? 0 : memory.mapped_size(block);
  if (old_size == 0 && size < kMappedFrom) return std::realloc(block, size);
  void* moved = allocate(size, self);
  if (moved == nullptr) return nullptr;
  if (block != nullptr) {
    const std::size_t held = old_size != 0 ? old_size : ::malloc_usable_size(block);
    std::memcpy(moved, block, std::min(size, held));
    release(block, self);
  }
  return moved;
}

void* Nghttp2Memory::map(std::size_t size) noexcept {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  try {
    mapped_.emplace_back(block, size);
  } catch (...) {
    ::munmap(block, size);
    return nullptr;
  }
  return block;
}

std::vector<std::pair<void*, std::size_t>>::const_iterator Nghttp2Memory::find_mapped(void* block) const noexcept {
  return std::find_if(mapped_.begin(), mapped_.end(), [block](const auto& entry) { return entry.first == block; });
}

std::size_t Nghttp2Memory::mapped_size(void* block) const noexcept {
  const auto found = find_mapped(block);
  return found == mapped_.end() ? 0 : found->second;
}

void Nghttp2Memory::unmap(void* block) noexcept {
  const auto found = find_mapped(block);
  ::munmap(found->first, found->second);
  mapped_.erase(found);
}

}  // namespace ostrel::http
