#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

#include "http/blocking_pool.hpp"
#include "http/byte_range.hpp"
#include "http/head_response.hpp"
#include "http/http_date.hpp"
#include "http/mime_types.hpp"
#include "http/percent_decode.hpp"
#include "logging.hpp"

namespace ostrel::http {
namespace {

constexpr std::string_view log_target = "ostrel::http::static_files";

// Enough for the web interface's few files at a time; the workers never wait for the disk.
constexpr std::size_t reader_threads = 4;

constexpr const char* index_file = "index.html";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// What the reader thread needs of a request.
struct FileQuery {
  std::string file;  // the root and the request's path components
  bool head = false;
  bool trailing_slash = false;
  std::string redirect_location;  // the request's path with "/" appended, its query kept
  std::optional<std::string> if_modified_since;
  std::optional<std::string> if_unmodified_since;
  std::optional<std::string> range;
};

struct OpenedFile {
  FileDescriptor fd;
  struct stat status;
  std::string_view name;  // for the content type
};

std::optional<std::string> header_value(const Request& request, std::string_view name) {
  const auto* value = request.headers.find(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
}

// The file the request path names under the root: leading slashes dropped, percent-decoded, "."
// skipped. Empty when it must not be served: not UTF-8, a ".." or a root component, or a NUL, which
// no file name holds.
std::optional<std::string> file_under(const std::string& root, std::string_view raw_path) {
  const auto first = raw_path.find_first_not_of('/');
  const auto decoded = percent_decode_utf8(first == std::string_view::npos ? std::string_view{} : raw_path.substr(first));
  if (!decoded || decoded->starts_with('/') || decoded->find('\0') != std::string::npos) return std::nullopt;

  std::string file = root;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    file += '/';
    file += component;
  }
  return file;
}

// Errors that mean "no such file to serve" answer 404; anything else is the server's failure.
Response failure(int error) {
  if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM || error == ENAMETOOLONG) {
    return Response::empty(404);
  }
  logging::error(log_target, "Failed to read file",
                 {logging::Field::display(
                     "error", fmt::format("{} (os error {})", std::generic_category().message(error), error))});
  return Response::empty(500);
}

tl::expected<FileDescriptor, int> open_at(int directory, const char* name) {
  // Non-blocking so that a FIFO cannot hold the thread; it is refused below as not a regular file.
  const int fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return tl::unexpected(errno);
  return FileDescriptor(fd);
}

tl::expected<struct stat, int> status_of(const FileDescriptor& fd) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return tl::unexpected(errno);
  return status;
}

Response redirect(std::string location) {
  auto response = Response::empty(307);
  response.headers.add("location", location);
  return response;
}

// The regular file to serve, or the answer that stands in for it (404, 307, 500).
tl::expected<OpenedFile, Response> open_target(const FileQuery& query) {
  auto fd = open_at(AT_FDCWD, query.file.c_str());
  if (!fd) return tl::unexpected(failure(fd.error()));
  auto status = status_of(*fd);
  if (!status) return tl::unexpected(failure(status.error()));
  std::string_view name = query.file;

  if (S_ISDIR(status->st_mode)) {
    if (!query.trailing_slash) return tl::unexpected(redirect(query.redirect_location));
    name = index_file;
    fd = open_at(fd->get(), index_file);
    if (!fd) return tl::unexpected(failure(fd.error()));
    status = status_of(*fd);
    if (!status) return tl::unexpected(failure(status.error()));
  }
  if (!S_ISREG(status->st_mode)) return tl::unexpected(Response::empty(404));
  return OpenedFile{std::move(*fd), *status, name};
}

// Second precision, as the dates in the headers have it.
std::optional<Response> failed_precondition(const FileQuery& query, std::chrono::sys_seconds modified) {
  if (query.if_unmodified_since) {
    const auto since = parse_http_date(*query.if_unmodified_since);
    if (since && modified > *since) return Response::empty(412);
  }
  if (query.if_modified_since) {
    const auto since = parse_http_date(*query.if_modified_since);
    if (since && modified <= *since) return Response::empty(304);
  }
  return std::nullopt;
}

Response range_refusal(RangeRefusal refusal, std::uint64_t size) {
  auto response = refusal == RangeRefusal::Multiple   ? Response::text(416, "Cannot serve multipart range requests")
                   : refusal == RangeRefusal::NoRange ? Response::text(416, "No range found after parsing range header")
                                                      : Response::empty(416);
  response.headers.add("content-range", fmt::format("bytes */{}", size));
  return response;
}

tl::expected<std::string, int> read_part(const FileDescriptor& fd, std::uint64_t offset, std::uint64_t length) {
  std::string data(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const auto n = ::pread(fd.get(), data.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno);
    if (n == 0) break;  // the file shrank since fstat
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

Response answer_file(const FileQuery& query, const OpenedFile& file) {
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  const std::chrono::sys_seconds modified{std::chrono::seconds{file.status.st_mtim.tv_sec}};
  if (auto refusal = failed_precondition(query, modified)) return std::move(*refusal);

  Response response;
  ByteRange part{0, size == 0 ? 0 : size - 1};
  std::uint64_t length = size;
  if (query.range) {
    const auto range = parse_byte_range(*query.range, size);
    if (!range) return range_refusal(range.error(), size);
    part = *range;
    length = part.last - part.first + 1;
    response.status = 206;
    response.headers.add("content-range", fmt::format("bytes {}-{}/{}", part.first, part.last, size));
  }
  response.headers.add("content-type", mime_type_for(file.name));
  response.headers.add("accept-ranges", "bytes");
  response.headers.add("last-modified", format_http_date(modified));
  if (!query.head) {
    auto body = read_part(file.fd, part.first, length);
    if (!body) return failure(body.error());
    response.body = std::move(*body);
    length = response.body.size();
  }
  response.headers.add("content-length", std::to_string(length));
  return response;
}

Response answer(const FileQuery& query) {
  const auto file = open_target(query);
  return file ? answer_file(query, *file) : file.error();
}

class StaticFiles final : public Service {
 public:
  explicit StaticFiles(const std::filesystem::path& root)
      : root_(root.string()), pool_(std::make_unique<BlockingPool>(reader_threads)) {}

  void call(Request request, Responder respond) const override {
    const bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
      auto refusal = Response::empty(405);
      refusal.headers.add("allow", "GET,HEAD");
      respond(std::move(refusal));
      return;
    }
    auto file = file_under(root_, request.path);
    if (!file) {
      respond(finish(Response::empty(404), head));
      return;
    }
    FileQuery query{
        .file = std::move(*file),
        .head = head,
        .trailing_slash = request.path.ends_with('/'),
        .redirect_location = request.path + (request.query.empty() ? "/" : "/?" + request.query),
        .if_modified_since = header_value(request, "if-modified-since"),
        .if_unmodified_since = header_value(request, "if-unmodified-since"),
        .range = header_value(request, "range"),
    };
    pool_->post([query = std::move(query), respond = std::move(respond), span = logging::Span::current()] {
      const auto entered = span.enter();
      respond(finish(answer(query), query.head));
    });
  }

 private:
  static Response finish(Response response, bool head) { return head ? into_head_response(std::move(response)) : response; }

  const std::string root_;
  const std::unique_ptr<BlockingPool> pool_;  // last: joined before the rest goes
};

}  // namespace

ServicePtr serve_dir(std::filesystem::path root) { return std::make_shared<const StaticFiles>(root); }

}  // namespace ostrel::http
