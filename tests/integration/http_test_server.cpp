// The daemon's HTTP stack (TLS, both protocols, router, request trace) with routes of its own:
//   GET /hello          200 "hello"
//   POST /echo          the JSON body's length, after the body extractor's checks
//   POST /record        a JSON list of permission records, read and written back
//   GET /status/{code}  an empty answer with that status
//   GET /slow           "slow" after blocking its worker for 200 ms
//   GET /throw          throws std::bad_alloc, as a handler out of memory would
//   GET /header/{name}  the request's field of that name, 404 without it
//   GET /cut-body       a 1 MiB body read as it is sent, whose source throws std::bad_alloc after 64 KiB
//   GET /lost-answer    "lost", whose handing back to the connection fails as out of memory would
//   GET /quick/where    quick: "io thread" or "handler pool", where it ran
//   GET /quick/wait     quick, yet blocking its thread: writes $QUICK_WAIT_DIR/waiting, then answers
//                       "waited" once the test has made $QUICK_WAIT_DIR/go (at most 120 s later)
// Handlers run on one pool of 32 threads and a queue of 1024, or of HANDLER_THREADS threads and a queue of
// HANDLER_QUEUE when those are set.
// Usage: http_test_server --port N --cert cert.pem --key key.pem
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http/blocking_pool.hpp"
#include "http/extractors.hpp"
#include "http/io_threads.hpp"
#include "http/json_body.hpp"
#include "http/router_core.hpp"
#include "http/server.hpp"
#include "http/tls.hpp"
#include "http/trace_layer.hpp"
#include "logging.hpp"
#include "models/user/records.hpp"
#include "startup_error.hpp"

namespace {

// Set on a thread, its next allocation fails (std::bad_alloc), once.
thread_local bool fail_next_allocation = false;

}  // namespace

// Every form but the aligned ones, which keep the library's pair.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (fail_next_allocation) {
    fail_next_allocation = false;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  if (void* memory = operator new(size, std::nothrow)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace ostrel::http;

// Every route runs on the server's one handler pool.
constexpr Lane kHandlerPool{0};

struct Arguments {
  std::uint16_t port = 0;
  std::string cert;
  std::string key;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--port") {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), arguments.port);
      if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    } else if (name == "--cert") {
      arguments.cert = value;
    } else if (name == "--key") {
      arguments.key = value;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || arguments.cert.empty() || arguments.key.empty()) return std::nullopt;
  return arguments;
}

// Bytes 'x', then out of memory.
class CutBody final : public BodySource {
 public:
  [[nodiscard]] std::uint64_t remaining() const override { return kSize - sent_; }
  tl::expected<std::size_t, ChunkStop> read_now(std::span<char> into) override {
    if (sent_ >= kCutAt) throw std::bad_alloc();
    const auto count = std::min<std::size_t>(into.size(), kCutAt - sent_);
    std::fill_n(into.begin(), count, 'x');
    sent_ += count;
    return count;
  }
  void read_later(std::size_t /*limit*/, std::function<void(tl::expected<std::string, ChunkStop>)> done) override {
    done(tl::unexpected(ChunkStop::Failed));
  }

 private:
  static constexpr std::size_t kSize = 1024 * 1024;
  static constexpr std::size_t kCutAt = 64 * 1024;
  std::size_t sent_ = 0;
};

std::shared_ptr<BlockingPool> handler_pool() {
  const char* threads = std::getenv("HANDLER_THREADS");
  const char* queue = std::getenv("HANDLER_QUEUE");
  // One lane for all routes, unless the test sizes it: room for the slow routes that tests hold at once.
  if (threads == nullptr || queue == nullptr) return std::make_shared<BlockingPool>(32, 1024);
  return std::make_shared<BlockingPool>(std::stoul(threads), std::stoul(queue));
}

Response status_of(Request& request) {
  const auto* params = request.extensions.get<PathParams>();
  const auto* code = params == nullptr ? nullptr : params->find("code");
  unsigned status = 0;
  if (code != nullptr) {
    for (const char digit : *code) status = digit >= '0' && digit <= '9' ? status * 10 + (digit - '0') : 1000;
  }
  if (status < 200 || status > 999) return Response::text(400, "bad status code");
  return Response::empty(status);
}

Response quick_wait() {
  const char* dir = std::getenv("QUICK_WAIT_DIR");
  if (dir == nullptr) return Response::text(500, "QUICK_WAIT_DIR is not set");
  const std::filesystem::path folder(dir);
  std::ofstream(folder / "waiting").close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(folder / "go")) {
    if (std::chrono::steady_clock::now() > deadline) return Response::text(504, "never let go");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Response::text(200, "waited");
}
// The answer of GET /lost-answer reaches the connection's own responder with the next allocation
// failing: the connection's hand-off of its answer to its strand is what fails.
class LosingAnswers final : public Service {
 public:
  explicit LosingAnswers(ServicePtr inner) : inner_(std::move(inner)) {}

  void call(Request request, Responder respond) const override {
    if (request.path != "/lost-answer") {
      inner_->call(std::move(request), std::move(respond));
      return;
    }
    inner_->call(std::move(request), [respond = std::move(respond)](Response response) mutable {
      fail_next_allocation = true;
      respond(std::move(response));
    });
  }

 private:
  ServicePtr inner_;
};

ServicePtr routes() {
  Router router;
  router.get("/hello", [](Request&) { return Response::text(200, "hello"); }, kHandlerPool);
  router.post("/echo", [](Request& request) {
    const auto body = json_body_bytes(request);
    if (!body) return body.error();
    return Response::text(200, std::to_string(body->size()));
  }, kHandlerPool);
  router.post("/record", [](Request& request) {
    const auto records = json_body<std::vector<ostrel::models::user::Permissions>>(request);
    if (!records) return records.error();
    return json_answer(*records);
  }, kHandlerPool);
  router.get("/status/{code}", status_of, kHandlerPool);
  router.get("/header/{name}", [](Request& request) {
    const auto* value = request.headers.find(*request.extensions.get<PathParams>()->find("name"));
    return value == nullptr ? Response::empty(404) : Response::text(200, *value);
  }, kHandlerPool);
  router.get("/slow", [](Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Response::text(200, "slow");
  }, kHandlerPool);
  router.get("/throw", [](Request&) -> Response { throw std::bad_alloc(); }, kHandlerPool);
  router.get("/cut-body", [](Request&) {
    Response response;
    response.body_source = std::make_shared<CutBody>();
    return response;
  }, kHandlerPool);
  router.get("/lost-answer", [](Request&) { return Response::text(200, "lost"); }, kHandlerPool);
  router.get("/quick/where", [](Request&) { return Response::text(200, on_io_thread() ? "io thread" : "handler pool"); },
             Placement{kHandlerPool, Cost::Quick});
  router.get("/quick/wait", [](Request&) { return quick_wait(); }, Placement{kHandlerPool, Cost::Quick});
  router.handlers_on(handler_pool());
  return std::make_shared<const LosingAnswers>(with_request_trace(std::move(router).into_service()));
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto arguments = parse_arguments(argc, argv);
  if (!arguments) {
    std::fputs("usage: http_test_server --port N --cert cert.pem --key key.pem\n", stderr);
    return 2;
  }
  ostrel::logging::init();
  auto tls = TlsConfig::load(arguments->cert, arguments->key);
  if (!tls) {
    std::fputs(ostrel::format_startup_error(tls.error()).c_str(), stderr);
    return 1;
  }
  ostrel::logging::info("ostrel", fmt::format("listening on https://127.0.0.1:{}", arguments->port));
  HttpsServer server({.address = {127, 0, 0, 1}, .port = arguments->port}, std::move(*tls), routes());
  const auto served = server.serve();
  const std::string cause = served ? "the server stopped" : served.error();
  std::fprintf(stderr, "Error: https server error\n\nCaused by:\n    %s\n", cause.c_str());
  return 1;
}
