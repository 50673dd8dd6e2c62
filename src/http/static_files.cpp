#include "http/static_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "file_descriptor.hpp"
#include "http/blocking_pool.hpp"
#include "http/byte_range.hpp"
#include "http/file_body.hpp"
#include "http/head_response.hpp"
#include "http/http_date.hpp"
#include "http/mime_types.hpp"
#include "http/open_beneath.hpp"
#include "http/percent_decode.hpp"
#include "logging.hpp"
#include "os_error.hpp"
#include "files/watched_file.hpp"

namespace ostrel::http {
namespace {

constexpr std::string_view log_target = "ostrel::http::static_files";

// Enough for the web interface's few files at a time; the workers never wait for the disk. Beyond the
// queue's bound, a request is answered 503 rather than wait behind a disk that cannot keep up.
constexpr std::size_t reader_threads = 4;
constexpr std::size_t reader_queue_limit = 1024;

constexpr const char* index_file = "index.html";

// Files up to this size are read whole with their answer (a small answer is then one write); larger
// ones are read in chunks as they are sent, so that what a connection holds does not grow with the file.
constexpr std::uint64_t held_body_limit = 16 * 1024;

// Whether a step may wait for the disk. The worker that took the request may not: it answers from the
// kernel's caches alone, and leaves to the pool any request that would need the disk.
enum class Wait { Never, Allowed };

// A request to answer from a file; all outlive the query.
struct FileQuery {
  const Request& request;
  const FileDescriptor& root;
  const std::string& file;  // the request's path components, relative to the root; empty for the root
  bool head = false;
};

struct OpenedFile {
  FileDescriptor fd;
  struct stat status;
  std::string_view name;  // for the content type
};

// The file the request path names, relative to the root: leading slashes dropped, percent-decoded,
// "." skipped. None when it must not be served: not UTF-8, a ".." or a root component, or a NUL, which
// no file name holds.
std::optional<std::string> file_under(std::string_view raw_path) {
  const auto first = raw_path.find_first_not_of('/');
  const auto decoded = percent_decode_utf8(first == std::string_view::npos ? std::string_view{} : raw_path.substr(first));
  if (!decoded || decoded->starts_with('/') || decoded->find('\0') != std::string::npos) return std::nullopt;

  std::string file;
  file.reserve(decoded->size());  // at most: one allocation
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    if (!file.empty()) file += '/';
    file += component;
  }
  return file;
}

// Errors that mean "no such file to serve" answer 404; anything else is the server's failure. None on
// a worker for any error but a cached "no such file" (the disk would be needed, or the kernel lacks the
// cache-only calls): the pool then does the request again and gives the answer. A name that leads out
// of the root (EXDEV) is no file of it.
std::optional<Response> failure(int error, Wait wait) {
  const bool missing = error == ENOENT || error == ENOTDIR || error == EXDEV;
  if (wait == Wait::Never && !missing) return std::nullopt;
  if (missing || error == EACCES || error == EPERM || error == ENAMETOOLONG) return Response::empty(404);
  logging::error(log_target, "Failed to read file",
                 {logging::Field::display("error", os_error_text(error))});
  return Response::empty(500);
}

// The root itself, for its files to be opened beneath it.
tl::expected<FileDescriptor, int> open_root(const std::string& root, Wait wait) {
  constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  open_how how{.flags = flags, .mode = 0, .resolve = RESOLVE_CACHED};
  const int fd = wait == Wait::Allowed ? ::open(root.c_str(), flags)
                                       : static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, root.c_str(), &how, sizeof how));
  if (fd < 0) return tl::unexpected(errno);
  return FileDescriptor(fd);
}

// Nothing outside the root is served, whatever a symlink in it points at.
tl::expected<FileDescriptor, int> open_in_root(const FileDescriptor& root, const std::string& name, Wait wait) {
  // Non-blocking so that a FIFO cannot hold the thread; it is refused below as not a regular file.
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  return open_beneath(root.get(), name.empty() ? "." : name.c_str(), flags, wait == Wait::Never);
}

tl::expected<struct stat, int> status_of(const FileDescriptor& fd) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return tl::unexpected(errno);
  return status;
}

// To the request's path with "/" appended, its query kept.
Response redirect_to_directory(const Request& request) {
  auto response = Response::empty(307);
  response.headers.add("location", request.path + (request.query.empty() ? "/" : "/?" + request.query));
  return response;
}

// The regular file to serve, or the answer that stands in for it (404, 307, 500; none: see failure).
tl::expected<OpenedFile, std::optional<Response>> open_target(const FileQuery& query, Wait wait) {
  auto fd = open_in_root(query.root, query.file, wait);
  if (!fd) return tl::unexpected(failure(fd.error(), wait));
  auto status = status_of(*fd);
  if (!status) return tl::unexpected(failure(status.error(), wait));
  std::string_view name = query.file;

  if (S_ISDIR(status->st_mode)) {
    if (!query.request.path.ends_with('/')) return tl::unexpected(redirect_to_directory(query.request));
    name = index_file;
    fd = open_in_root(query.root, query.file.empty() ? std::string(index_file) : query.file + '/' + index_file, wait);
    if (!fd) return tl::unexpected(failure(fd.error(), wait));
    status = status_of(*fd);
    if (!status) return tl::unexpected(failure(status.error(), wait));
  } else if (query.request.path.ends_with('/')) {
    // "name/" asks for a directory; a file of that name is not one.
    return tl::unexpected(Response::empty(404));
  }
  if (!S_ISREG(status->st_mode)) return tl::unexpected(Response::empty(404));
  return OpenedFile{std::move(*fd), *status, name};
}

// Second precision, as the dates in the headers have it.
std::optional<Response> failed_precondition(const Request& request, std::chrono::sys_seconds modified) {
  if (const auto* header = request.headers.find("if-unmodified-since")) {
    const auto since = parse_http_date(*header);
    if (since && modified > *since) return Response::empty(412);
  }
  if (const auto* header = request.headers.find("if-modified-since")) {
    const auto since = parse_http_date(*header);
    if (since && modified <= *since) return Response::empty(304);
  }
  return std::nullopt;
}

// A file's date changes rarely, and formatting it costs more than all other headers together.
const std::string& last_modified_text(std::chrono::sys_seconds modified) {
  thread_local std::chrono::sys_seconds formatted_time{};
  thread_local std::string formatted;
  if (formatted.empty() || formatted_time != modified) {
    formatted = format_http_date(modified);
    formatted_time = modified;
  }
  return formatted;
}

Response range_refusal(RangeRefusal refusal, std::uint64_t size) {
  auto response = refusal == RangeRefusal::Multiple   ? Response::text(416, "Cannot serve multipart range requests")
                   : refusal == RangeRefusal::NoRange ? Response::text(416, "No range found after parsing range header")
                                                      : Response::empty(416);
  response.headers.add("content-range", fmt::format("bytes */{}", size));
  return response;
}

tl::expected<std::string, int> read_part(const FileDescriptor& fd, std::uint64_t offset, std::size_t length,
                                        Wait wait) {
  std::string data(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    iovec part{data.data() + done, length - done};
    // RWF_NOWAIT reads only what the page cache holds; EAGAIN for the rest.
    const int flags = wait == Wait::Never ? RWF_NOWAIT : 0;
    const auto n = ::preadv2(fd.get(), &part, 1, static_cast<off_t>(offset + done), flags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno);
    if (n == 0) break;  // the file shrank since fstat
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

std::optional<Response> answer_file(const FileQuery& query, OpenedFile file, Wait wait,
                                    const std::shared_ptr<BlockingPool>& pool) {
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  const std::chrono::sys_seconds modified{std::chrono::seconds{file.status.st_mtim.tv_sec}};
  if (auto refusal = failed_precondition(query.request, modified)) return std::move(*refusal);

  Response response;
  response.headers.reserve(5);
  ByteRange part{0, size == 0 ? 0 : size - 1};
  std::uint64_t length = size;
  if (const auto* range_header = query.request.headers.find("range")) {
    const auto range = parse_byte_range(*range_header, size);
    if (!range) return range_refusal(range.error(), size);
    part = *range;
    length = part.last - part.first + 1;
    response.status = 206;
    response.headers.add("content-range", fmt::format("bytes {}-{}/{}", part.first, part.last, size));
  }
  response.headers.add("content-type", mime_type_for(file.name));
  response.headers.add("accept-ranges", "bytes");
  response.headers.add("last-modified", last_modified_text(modified));
  if (!query.head && length > held_body_limit) {
    response.body_source = file_body(std::move(file.fd), part.first, length, pool);
  } else if (!query.head) {
    auto body = read_part(file.fd, part.first, static_cast<std::size_t>(length), wait);
    if (!body) return failure(body.error(), wait);
    response.body = std::move(*body);
    length = response.body.size();
  }
  response.headers.add("content-length", std::to_string(length));
  return response;
}

std::optional<Response> answer(const FileQuery& query, Wait wait, const std::shared_ptr<BlockingPool>& pool) {
  auto file = open_target(query, wait);
  return file ? answer_file(query, std::move(*file), wait, pool) : file.error();
}

class StaticFiles final : public Service {
 public:
  explicit StaticFiles(const std::filesystem::path& root)
      : root_path_(root.string()), pool_(std::make_shared<BlockingPool>(reader_threads, reader_queue_limit)) {}

  std::optional<Response> refusal_by_head(Request& request) const override {
    if (request.method == "GET" || request.method == "HEAD") return std::nullopt;
    auto refusal = Response::empty(405);
    refusal.headers.add("allow", "GET,HEAD");
    return refusal;
  }

  void call(Request request, Responder respond) const override {
    if (auto refusal = refusal_by_head(request)) {
      respond(std::move(*refusal));
      return;
    }
    const bool head = request.method == "HEAD";
    auto file = file_under(request.path);
    if (!file) {
      respond(finish(Response::empty(404), head));
      return;
    }
    // Served on this worker when the kernel's caches hold all of it (openat2 RESOLVE_CACHED, preadv2
    // RWF_NOWAIT: nothing here waits for the disk), on the pool otherwise: the hand-off to the pool and
    // back cost more than the request itself (inline, a small file over HTTP/1.1 answers at about three
    // times the rate).
    const auto root = root_.get(root_path_, request.received);
    auto cached =
        root ? answer({request, **root, *file, head}, Wait::Never, pool_) : failure(root.error(), Wait::Never);
    if (cached) {
      respond(finish(std::move(*cached), head));
      return;
    }
    pool_->post([this, request = std::move(request), file = std::move(*file), head, respond = std::move(respond),
                 span = logging::Span::current()](bool admitted) mutable {
      if (!admitted) {
        respond(Response::empty(503));
        return;
      }
      const auto entered = span.enter();
      // Waiting allowed, every failure has its answer.
      const auto root = open_root(root_path_, Wait::Allowed);
      auto answered = root ? answer({request, *root, file, head}, Wait::Allowed, pool_) : failure(root.error(), Wait::Allowed);
      respond(finish(std::move(*answered), head));
    });
  }

 private:
  static Response finish(Response response, bool head) {
    if (head) return into_head_response(std::move(response));
    return response;
  }

  const std::string root_path_;
  // The root stays open from one request to the next, and is opened again once its watch tells that
  // the path may lead elsewhere (the root or a folder above it renamed, removed or replaced): the next
  // request sees a replaced root. Where no watch can be had it is opened for every request.
  mutable files::WatchedFile<FileDescriptor, int> root_{[](const std::string& path) {
    return open_root(path, Wait::Never).map([](FileDescriptor fd) {
      return std::make_shared<const FileDescriptor>(std::move(fd));
    });
  }};
  // Last: joined before the rest goes. Bodies being sent refer to it weakly: a body that outlives the
  // service fails its next read from the disk.
  const std::shared_ptr<BlockingPool> pool_;
};

}  // namespace

ServicePtr serve_dir(std::filesystem::path root) { return std::make_shared<const StaticFiles>(root); }

}  // namespace ostrel::http
