// A part of an open file as a response body, read in chunks as the connection sends it.
#pragma once

#include <cstdint>
#include <memory>

#include "file_descriptor.hpp"
#include "http/blocking_pool.hpp"
#include "http/body_source.hpp"

namespace ostrel::http {

// `length` bytes from `offset`: read from the page cache on the calling thread, and on `pool` when
// that would wait for the disk. A pool gone or too busy fails the read.
[[nodiscard]] std::shared_ptr<BodySource> file_body(FileDescriptor fd, std::uint64_t offset, std::uint64_t length,
                                                    std::weak_ptr<BlockingPool> pool);

}  // namespace ostrel::http
