// A response body read as the connection sends it, chunk by chunk, for bodies too large to hold in
// memory (files): a connection then holds one chunk at a time, whatever the body's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace ostrel::http {

// Why a chunk was not read: it would wait (for a disk, say), or the source failed or ended before
// its length, after which the body cannot be completed.
enum class ChunkStop { WouldWait, Failed };

class BodySource {
 public:
  virtual ~BodySource() = default;

  // The bytes not read yet; the whole length before the first read.
  [[nodiscard]] virtual std::uint64_t remaining() const = 0;

  // Reads the next bytes into `into`, at most its size, without waiting: the count, more than 0
  // while bytes remain.
  virtual tl::expected<std::size_t, ChunkStop> read_now(std::span<char> into) = 0;

  // Reads the next bytes, at most `limit`, on another thread where waiting does no harm; `done` gets
  // them once, on any thread. The source may be released before then. One read at a time.
  virtual void read_later(std::size_t limit, std::function<void(tl::expected<std::string, ChunkStop>)> done) = 0;
};

}  // namespace ostrel::http
