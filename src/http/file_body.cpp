#include "http/file_body.hpp"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "logging.hpp"
#include "os_error.hpp"

namespace ostrel::http {
namespace {

constexpr std::string_view log_target = "ostrel::http::static_files";

// Where the file is read: shared with the reads on the pool, which may outlive the body's owner.
struct FilePart {
  FileDescriptor fd;
  std::uint64_t offset;
  std::uint64_t remaining;

  // RWF_NOWAIT reads only what the page cache holds (EAGAIN for the rest); a kernel without it says
  // EOPNOTSUPP, and then every chunk is read on the pool.
  tl::expected<std::size_t, ChunkStop> read(std::span<char> into, bool may_wait) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), remaining));
    for (;;) {
      iovec part{into.data(), wanted};
      const auto n = ::preadv2(fd.get(), &part, 1, static_cast<off_t>(offset), may_wait ? 0 : RWF_NOWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !may_wait && (errno == EAGAIN || errno == EOPNOTSUPP)) return tl::unexpected(ChunkStop::WouldWait);
      if (n < 0) {
        logging::error(log_target, "Failed to read file", {logging::Field::display("error", os_error_text(errno))});
        return tl::unexpected(ChunkStop::Failed);
      }
      // The file shrank since its length was sent: the body cannot be completed.
      if (n == 0 && wanted > 0) return tl::unexpected(ChunkStop::Failed);
      offset += static_cast<std::uint64_t>(n);
      remaining -= static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }
};

class FileBody final : public BodySource {
 public:
  FileBody(FileDescriptor fd, std::uint64_t offset, std::uint64_t length, std::weak_ptr<BlockingPool> pool)
      : part_(std::make_shared<FilePart>(FilePart{std::move(fd), offset, length})), pool_(std::move(pool)) {}

  [[nodiscard]] std::uint64_t remaining() const override { return part_->remaining; }

  tl::expected<std::size_t, ChunkStop> read_now(std::span<char> into) override { return part_->read(into, false); }

  void read_later(std::size_t limit, std::function<void(tl::expected<std::string, ChunkStop>)> done) override {
    const auto pool = pool_.lock();
    if (!pool) {
      done(tl::unexpected(ChunkStop::Failed));
      return;
    }
    pool->post([part = part_, limit, done = std::move(done)](bool admitted) {
      if (!admitted) {
        done(tl::unexpected(ChunkStop::Failed));
        return;
      }
      std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(limit, part->remaining)), '\0');
      const auto read = part->read(chunk, true);
      if (!read) {
        done(tl::unexpected(read.error()));
        return;
      }
      chunk.resize(*read);
      done(std::move(chunk));
    });
  }

 private:
  std::shared_ptr<FilePart> part_;
  std::weak_ptr<BlockingPool> pool_;
};

}  // namespace

std::shared_ptr<BodySource> file_body(FileDescriptor fd, std::uint64_t offset, std::uint64_t length,
                                      std::weak_ptr<BlockingPool> pool) {
  return std::make_shared<FileBody>(std::move(fd), offset, length, std::move(pool));
}

}  // namespace ostrel::http
