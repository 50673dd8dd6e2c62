/*
 * Sends requests straight to the service that serve_dir makes and checks the status, headers and
 * body of its answers, with no connection in between. The fixture builds one scratch directory and
 * one service for a whole suite, and fetch turns the service's callback into a plain return value.
 * Table-driven cases cover paths, ranges and conditional requests, while single tests cover HEAD,
 * large files, symlinks and failures. Large files come back as a body source instead of a body,
 * and drain empties it. The directory is shared, so tests that add links or special files to it
 * take them away again; the test that replaces the root has a directory of its own.
 */
#include "http/static_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"
#include "unit/log_capture.hpp"

namespace ostrel::http {
namespace {

using namespace std::chrono_literals;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// 2024-01-02 03:04:05 UTC, a Tuesday: the modification time of "data.bin.xyz".
const auto data_modified = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 3h + 4min + 5s;
// The same instant as data_modified, in the form the headers use; the two have to change together.
constexpr const char* data_modified_text = "Tue, 02 Jan 2024 03:04:05 GMT";

class StaticFiles : public ::testing::Test {
 protected:
  // Runs once for each suite, and each instantiation of StaticFetch is a suite too, so the static
  // pointers are filled anew after every TearDownTestSuite.
  static void SetUpTestSuite() {
    scratch_ = new test::ScratchDir();
    scratch_->write("root/index.html", "<p>index</p>");
    scratch_->write("root/css/site.css", "body{}");
    scratch_->write("root/docs/readme.md", "# docs");
    scratch_->write("root/space name.txt", "spaced");
    scratch_->write("root/LOUD.HTML", "<b>");
    scratch_->write("root/empty.txt", "");
    // Lies beside the root, not in it: a path that escaped would answer 200 with "outside" instead
    // of 404.
    scratch_->write("secret", "outside");
    const auto data = scratch_->write("root/data.bin.xyz", "0123456789");
    // Set after the write, which would otherwise leave the current time; from_sys is needed
    // because the file clock may count from another epoch than the system clock.
    std::filesystem::last_write_time(data, std::chrono::file_clock::from_sys(data_modified));
    service_ = new ServicePtr(serve_dir(scratch_->path() / "root"));
  }
  static void TearDownTestSuite() {
    // The reverse of the order of creation: the service goes before the directory it was made for.
    delete service_;
    delete scratch_;
  }

  static Response fetch(std::string method, std::string_view target, const HeaderList& headers = {}) {
    return fetch_from(**service_, std::move(method), target, headers);
  }

  // Waits on a future until the service has called back, on whichever thread that happens. The
  // callback holds the local promise by reference, which works because get() keeps this frame
  // alive until the answer is set. A service that never answered would hang the test, and a second
  // answer would be an error, as a promise takes one value.
  static Response fetch_from(const Service& service, std::string method, std::string_view target,
                             const HeaderList& headers = {}) {
    Request request;
    request.method = std::move(method);
    request.set_target(target, target);
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    std::promise<Response> answer;
    auto future = answer.get_future();
    service.call(std::move(request), [&answer](Response response) { answer.set_value(std::move(response)); });
    return future.get();
  }

  static std::filesystem::path root() { return scratch_->path() / "root"; }

  static inline test::ScratchDir* scratch_ = nullptr;
  static inline ServicePtr* service_ = nullptr;
};

// Symlinks in a directory for one test: name and target.
class ScopedLinks {
 public:
  // Targets are stored as given, so a relative one is resolved from the folder that holds the
  // link: "../../secret" in "docs" leads to the file beside the root.
  ScopedLinks(const std::filesystem::path& dir, std::initializer_list<std::pair<std::string, std::string>> links) {
    for (const auto& [name, target] : links) {
      names_.push_back(dir / name);
      std::filesystem::create_symlink(target, names_.back());
    }
  }
  ~ScopedLinks() {
    // Removes the link itself; what it points to is left alone.
    for (const auto& name : names_) std::filesystem::remove(name);
  }
  // A copy would remove the links when it ended, while the first object still counted on them.
  ScopedLinks(const ScopedLinks&) = delete;
  ScopedLinks& operator=(const ScopedLinks&) = delete;

 private:
  std::vector<std::filesystem::path> names_;
};

// Gives an absent header a printable value, so that a case can expect absence with the same string
// comparison as any other value, and an empty header stays distinct from a missing one.
std::string header_or_none(const Response& response, std::string_view name) {
  const auto* value = response.headers.find(name);
  return value == nullptr ? "<none>" : *value;
}

struct FetchCase {
  std::string target;
  HeaderList request_headers;
  unsigned status;
  std::string body;
  HeaderList expected_headers;  // "<none>": absent
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its target, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const FetchCase& c, std::ostream* out) { *out << c.target; }

class StaticFetch : public StaticFiles, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(StaticFetch, AnswersGet) {
  const auto& c = GetParam();
  const auto response = fetch("GET", c.target, c.request_headers);
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.body);
  // Only the headers a case lists are compared; others in the answer go unnoticed.
  for (const auto& [name, value] : c.expected_headers) EXPECT_EQ(header_or_none(response, name), value) << name;
}

// A folder without its final slash is redirected with the query kept: "/css?x=1&y=2" goes to
// "/css/?x=1&y=2". Empty and "." segments are skipped, but ".." is refused, not resolved:
// "/css/../index.html" is 404 though it would end inside the root. Escapes are decoded before that
// check, so "%2e%2e" fares no better. "/docs/" is 404 because the folder has no index.html, and a
// file followed by a slash is not found either.
INSTANTIATE_TEST_SUITE_P(
    Paths, StaticFetch,
    ::testing::Values(
        FetchCase{"/", {}, 200, "<p>index</p>", {{"content-type", "text/html"}, {"content-length", "12"}}},
        FetchCase{"/index.html", {}, 200, "<p>index</p>", {{"content-type", "text/html"}}},
        FetchCase{"///./index.html", {}, 200, "<p>index</p>", {}},
        FetchCase{"/css/site.css?v=2", {}, 200, "body{}", {{"content-type", "text/css"}}},
        FetchCase{"/css//./site.css", {}, 200, "body{}", {}},
        FetchCase{"/space%20name.txt", {}, 200, "spaced", {{"content-type", "text/plain"}}},
        FetchCase{"/LOUD.HTML", {}, 200, "<b>", {{"content-type", "text/html"}}},
        FetchCase{"/empty.txt", {}, 200, "", {{"content-length", "0"}}},
        FetchCase{"/data.bin.xyz",
                  {},
                  200,
                  "0123456789",
                  {{"content-type", "application/octet-stream"},
                   {"content-length", "10"},
                   {"accept-ranges", "bytes"},
                   {"last-modified", data_modified_text}}},
        FetchCase{"/css", {}, 307, "", {{"location", "/css/"}}},
        FetchCase{"/css?x=1&y=2", {}, 307, "", {{"location", "/css/?x=1&y=2"}}},
        FetchCase{"/docs/", {}, 404, "", {}},
        FetchCase{"/missing.html", {}, 404, "", {}},
        FetchCase{"/index.html/more", {}, 404, "", {}},
        FetchCase{"/index.html/", {}, 404, "", {}},
        FetchCase{"/css/site.css/", {}, 404, "", {}},
        FetchCase{"/../secret", {}, 404, "", {}},
        FetchCase{"/%2e%2e/secret", {}, 404, "", {}},
        FetchCase{"/css/../../secret", {}, 404, "", {}},
        FetchCase{"/css/../index.html", {}, 404, "", {}},
        FetchCase{"/css/%2E%2E/%2E%2E/secret", {}, 404, "", {}},
        FetchCase{"/%2Fetc/passwd", {}, 404, "", {}},
        FetchCase{"/%FF", {}, 404, "", {}},
        FetchCase{"/index.html%00.txt", {}, 404, "", {}}));

// The file has 10 bytes, so its last offset is 9. An end past that is cut: "8-100" gives bytes
// 8-9, and a suffix of 20 gives all ten, still as a 206. A start at 10 or later, a suffix of 0 and
// any suffix of an empty file leave nothing to send and give 416, as malformed ranges do. Empty
// list elements are skipped, so "0-0 ," counts as one range, while two real ranges are refused
// with a text of their own.
INSTANTIATE_TEST_SUITE_P(
    Ranges, StaticFetch,
    ::testing::Values(
        FetchCase{"/data.bin.xyz",
                  {{"range", "bytes=2-4"}},
                  206,
                  "234",
                  {{"content-range", "bytes 2-4/10"}, {"content-length", "3"}, {"accept-ranges", "bytes"}}},
        FetchCase{"/data.bin.xyz", {{"range", "bytes=7-"}}, 206, "789", {{"content-range", "bytes 7-9/10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "bytes=-3"}}, 206, "789", {{"content-range", "bytes 7-9/10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "bytes=8-100"}}, 206, "89", {{"content-range", "bytes 8-9/10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "bytes=-20"}}, 206, "0123456789", {{"content-range", "bytes 0-9/10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "BYTES= 0-0 ,"}}, 206, "0", {{"content-range", "bytes 0-0/10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "bytes=10-"}}, 416, "", {{"content-range", "bytes */10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "bytes=20-30"}}, 416, "", {{"content-range", "bytes */10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "bytes=-0"}}, 416, "", {{"content-range", "bytes */10"}}},
        FetchCase{"/empty.txt", {{"range", "bytes=-5"}}, 416, "", {{"content-range", "bytes */0"}}},
        FetchCase{"/data.bin.xyz", {{"range", "bytes=4-2"}}, 416, "", {{"content-range", "bytes */10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "garbage"}}, 416, "", {{"content-range", "bytes */10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "items=0-1"}}, 416, "", {{"content-range", "bytes */10"}}},
        FetchCase{"/data.bin.xyz", {{"range", "bytes=1-x"}}, 416, "", {{"content-range", "bytes */10"}}},
        FetchCase{"/data.bin.xyz",
                  {{"range", "bytes=0-1,4-5"}},
                  416,
                  "Cannot serve multipart range requests",
                  {{"content-range", "bytes */10"}}},
        FetchCase{"/data.bin.xyz",
                  {{"range", "bytes= , "}},
                  416,
                  "No range found after parsing range header",
                  {{"content-range", "bytes */10"}}}));

// The first, third and fourth cases give the same instant in the three HTTP date formats. One
// second decides: with 03:04:04 the file, changed at 03:04:05, counts as modified, so
// if-modified-since gives 200 and if-unmodified-since gives 412. An unreadable date is ignored. A
// precondition that holds lets the range through, hence the 206.
INSTANTIATE_TEST_SUITE_P(
    Conditionals, StaticFetch,
    ::testing::Values(
        FetchCase{"/data.bin.xyz", {{"if-modified-since", data_modified_text}}, 304, "", {}},
        FetchCase{"/data.bin.xyz", {{"if-modified-since", "Wed, 03 Jan 2024 00:00:00 GMT"}}, 304, "", {}},
        FetchCase{"/data.bin.xyz", {{"if-modified-since", "Tuesday, 02-Jan-24 03:04:05 GMT"}}, 304, "", {}},
        FetchCase{"/data.bin.xyz", {{"if-modified-since", "Tue Jan  2 03:04:05 2024"}}, 304, "", {}},
        FetchCase{"/data.bin.xyz", {{"if-modified-since", "Tue, 02 Jan 2024 03:04:04 GMT"}}, 200, "0123456789", {}},
        FetchCase{"/data.bin.xyz", {{"if-modified-since", "yesterday"}}, 200, "0123456789", {}},
        FetchCase{"/data.bin.xyz", {{"if-unmodified-since", "Tue, 02 Jan 2024 03:04:04 GMT"}}, 412, "", {}},
        FetchCase{"/data.bin.xyz", {{"if-unmodified-since", data_modified_text}}, 200, "0123456789", {}},
        FetchCase{"/data.bin.xyz",
                  {{"if-unmodified-since", data_modified_text}, {"range", "bytes=0-1"}},
                  206,
                  "01",
                  {}}));

TEST_F(StaticFiles, HeadGivesTheHeadersOfGetWithoutTheBody) {
  const auto whole = fetch("HEAD", "/data.bin.xyz");
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.omit_body);
  EXPECT_EQ(whole.body, "");
  EXPECT_EQ(header_or_none(whole, "content-length"), "10");
  EXPECT_EQ(header_or_none(whole, "content-type"), "application/octet-stream");
  EXPECT_EQ(header_or_none(whole, "last-modified"), data_modified_text);

  // The length is that of the part, bytes 2 to 4, not the 10 of the whole file.
  const auto part = fetch("HEAD", "/data.bin.xyz", {{"range", "bytes=2-4"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "");
  EXPECT_EQ(header_or_none(part, "content-length"), "3");
}

// A 304 carries no length: it would have to be the 200's, and the body it stands for is not sent.
TEST_F(StaticFiles, HeadOfANotModifiedFileHasNoLength) {
  const auto response = fetch("HEAD", "/data.bin.xyz", {{"if-modified-since", data_modified_text}});
  EXPECT_EQ(response.status, 304);
  EXPECT_EQ(header_or_none(response, "content-length"), "<none>");
}

// Everything the source gives, read as a session reads it: from the caches, else off the thread.
std::string drain(BodySource& source) {
  std::string read;
  std::string chunk(64 * 1024, '\0');
  // Ends only when remaining() reaches zero, so it relies on each successful read lowering that
  // count.
  while (source.remaining() != 0) {
    const auto now = source.read_now(chunk);
    if (now) {
      read.append(chunk.data(), *now);
      continue;
    }
    // A failure is final; any other reason to stop means the bytes can't be had at once, and the
    // same amount is then asked of read_later.
    if (now.error() == ChunkStop::Failed) return read + "<failed>";
    // Made anew each round, since a promise can be set only once.
    std::promise<tl::expected<std::string, ChunkStop>> later;
    source.read_later(chunk.size(), [&later](tl::expected<std::string, ChunkStop> part) { later.set_value(std::move(part)); });
    const auto part = later.get_future().get();
    // The mark follows the bytes already read, so a test can check both how far the body came and
    // that it failed.
    if (!part) return read + "<failed>";
    read += *part;
  }
  return read;
}

// Each byte depends on its index alone, so a shorter pattern is a prefix of a longer one. The i *
// 7 part repeats every 26 bytes; i / 251 shifts it by one letter every 251, so the whole repeats
// only after 26 * 251 = 6526 bytes. A chunk taken from an offset 64 KiB off therefore doesn't
// match.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

// A file larger than what an answer holds is not read with the answer: its bytes are read as they are
// sent, a chunk at a time, ranges too.
TEST_F(StaticFiles, ReadsALargeFileAsItIsSent) {
  const std::string content = pattern(300'007);
  scratch_->write("root/large.bin", content);
  struct Case {
    HeaderList headers;
    unsigned status;
    std::string body;
  };
  // Both ends of a range are included: 5-200000 is 200000 - 5 + 1 = 199'996 bytes.
  for (const auto& c : {Case{{}, 200, content}, Case{{{"range", "bytes=70000-"}}, 206, content.substr(70'000)},
                        Case{{{"range", "bytes=5-200000"}}, 206, content.substr(5, 199'996)}}) {
    const auto response = fetch("GET", "/large.bin", c.headers);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, "");
    ASSERT_NE(response.body_source, nullptr);
    EXPECT_EQ(header_or_none(response, "content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(response.body_source->remaining(), c.body.size());
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print hundreds of thousands of
    // characters.
    EXPECT_TRUE(drain(*response.body_source) == c.body);
  }
  const auto head = fetch("HEAD", "/large.bin");
  EXPECT_EQ(head.body_source, nullptr);
  EXPECT_EQ(header_or_none(head, "content-length"), "300007");
}

// Its length is announced with the head: a file that shrinks meanwhile fails the body.
TEST_F(StaticFiles, FailsTheBodyOfAFileThatShrinksWhileItIsSent) {
  const auto file = scratch_->write("root/shrinking.bin", pattern(100'000));
  const auto response = fetch("GET", "/shrinking.bin");
  ASSERT_NE(response.body_source, nullptr);
  // Has to come after the fetch, which fixed the length at 100'000, and before the drain: 70'000
  // bytes can still be read, and the 30'000 outstanding turn into a failure.
  std::filesystem::resize_file(file, 70'000);
  EXPECT_EQ(drain(*response.body_source), pattern(70'000) + "<failed>");
}

// The path exists, so the 405 comes from the method alone. Methods are case-sensitive, which is
// why "get" is refused.
TEST_F(StaticFiles, OnlyGetAndHeadAreServed) {
  for (const char* method : {"POST", "DELETE", "PUT", "get"}) {
    const auto response = fetch(method, "/index.html");
    EXPECT_EQ(response.status, 405) << method;
    EXPECT_EQ(response.body, "") << method;
    EXPECT_EQ(header_or_none(response, "allow"), "GET,HEAD") << method;
  }
}

TEST_F(StaticFiles, FollowsSymlinksInsideTheDirectory) {
  std::filesystem::create_symlink("data.bin.xyz", root() / "link.txt");
  const auto response = fetch("GET", "/link.txt");
  std::filesystem::remove(root() / "link.txt");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "0123456789");
  // The type follows the name asked for, not the link's target: "data.bin.xyz" itself is
  // application/octet-stream.
  EXPECT_EQ(header_or_none(response, "content-type"), "text/plain");
}

// Nothing outside the directory is served, whichever way a symlink in it leads there.
TEST_F(StaticFiles, NoSymlinkLeadsOutOfTheDirectory) {
  // The links take different routes out: a relative and an absolute file link, a system file, a
  // folder link to the parent, and an index file reached through "/docs/".
  const ScopedLinks links(root(), {{"out.txt", "../secret"},
                                   {"absolute.txt", (scratch_->path() / "secret").string()},
                                   {"passwd.txt", "/etc/passwd"},
                                   {"up", ".."},
                                   {"docs/index.html", "../../secret"}});
  for (const char* target : {"/out.txt", "/absolute.txt", "/passwd.txt", "/up/secret", "/docs/"}) {
    const auto response = fetch("GET", target);
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.body, "") << target;
  }
}

TEST_F(StaticFiles, NeitherAFifoNorAnUnreadableFileIsServed) {
  // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a service
  // that opened it that way would hang this test.
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(fetch("GET", "/pipe").status, 404);
  std::filesystem::remove(root() / "pipe");

  const auto hidden = scratch_->write("root/hidden.txt", "no");
  {
    // Root can read a file whatever its permission bits, so the 404 depends on running without
    // that right. The block ends the guard before the file is removed.
    const test::Unprivileged unprivileged({scratch_->path()});
    std::filesystem::permissions(hidden, std::filesystem::perms::none);
    EXPECT_EQ(fetch("GET", "/hidden.txt").status, 404);
  }
  std::filesystem::remove(hidden);
}

TEST_F(StaticFiles, OtherFailuresAreServerErrorsWithAnErrorEvent) {
  const logging::test::LogCapture capture("ostrel::http::static_files=error");
  // A link to itself can't be resolved and gives ELOOP, an error other than "not found", hence 500
  // and not 404.
  std::filesystem::create_symlink("loop", root() / "loop");
  const auto response = fetch("GET", "/loop");
  std::filesystem::remove(root() / "loop");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "");
  // The whole list is compared, so one request must log exactly one error event.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"ERROR ostrel::http::static_files: Failed to read file "
                                                       "error=Too many levels of symbolic links (os error 40)"}));
}

TEST_F(StaticFiles, ReadsTheFileAnewForEveryRequest) {
  scratch_->write("root/changing.txt", "first");
  EXPECT_EQ(fetch("GET", "/changing.txt").body, "first");
  scratch_->write("root/changing.txt", "second");
  EXPECT_EQ(fetch("GET", "/changing.txt").body, "second");
  std::filesystem::remove(root() / "changing.txt");
}

// The root stays open between requests; whatever replaces it, or a folder above it, is served by the
// very next request.
TEST_F(StaticFiles, TheNextRequestSeesAReplacedRoot) {
  // Its own directory, because the steps move and delete the served root, which the other tests
  // share.
  const test::ScratchDir site;
  site.write("site/templates/page.txt", "first");
  const auto templates = site / "site/templates";
  const auto service = serve_dir(templates);
  struct Step {
    std::string change;
    std::function<void()> make;
    unsigned status;
    std::string body;
  };
  // The steps run in order against one service, each starting from what the last one left, so they
  // can't be reordered or dropped singly.
  const std::vector<Step> steps{
      {"none", [] {}, 200, "first"},
      {"renamed away, another put in its place",
       [&] {
         // The old folder lives on under another name with "first" in it, so a service still
         // reading through it would give the old text, not an error.
         std::filesystem::rename(templates, site / "old");
         site.write("site/templates/page.txt", "second");
       },
       200, "second"},
      {"removed", [&] { std::filesystem::remove_all(templates); }, 404, ""},
      {"made again", [&] { site.write("site/templates/page.txt", "third"); }, 200, "third"},
      {"another renamed over it",
       [&] {
         site.write("other/page.txt", "fourth");
         // A rename can't replace a folder that has files in it, so the old one goes first.
         std::filesystem::remove_all(templates);
         std::filesystem::rename(site / "other", templates);
       },
       200, "fourth"},
      {"the folder above replaced",
       [&] {
         // The served folder itself isn't changed: it moves along with its parent and still holds
         // "fourth" under "gone", so only looking the path up again finds "fifth".
         site.write("next/templates/page.txt", "fifth");
         std::filesystem::rename(site / "site", site / "gone");
         std::filesystem::rename(site / "next", site / "site");
       },
       200, "fifth"},
      {"a symlink to another folder in its place",
       [&] {
         site.write("linked/page.txt", "sixth");
         std::filesystem::remove_all(templates);
         std::filesystem::create_directory_symlink(site / "linked", templates);
       },
       200, "sixth"},
      {"a folder in the symlink's place",
       [&] {
         // Takes away only the link. Without this the write would go through it and change the
         // page in "linked", and no real folder would take its place.
         std::filesystem::remove(templates);
         site.write("site/templates/page.txt", "seventh");
       },
       200, "seventh"},
  };
  for (const auto& step : steps) {
    step.make();
    const auto response = fetch_from(*service, "GET", "/page.txt");
    EXPECT_EQ(response.status, step.status) << step.change;
    EXPECT_EQ(response.body, step.body) << step.change;
  }
}

}  // namespace
}  // namespace ostrel::http
