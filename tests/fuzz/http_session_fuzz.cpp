// libFuzzer target for the request path of both protocols, from the bytes a client sends once TLS is
// done: the HTTP/1.1 and HTTP/2 sessions, the router, the authorization middleware, the extractors and
// the JSON body reader, the user and permission handlers, and the static files of every other path.
//
// An input is one connection: its first byte chooses the protocol (low bit: 0 HTTP/1.1, 1 HTTP/2) and
// how the rest arrives (the other seven bits n: reads of at most n*n bytes, all at once for 0); the
// rest is what the client sends. Each input runs on one thread to its end: the session until it has
// nothing left to do, the handlers queued meanwhile, then the client's close.
//
// The routes are those whose work stays in this process (login, users, permissions) and the static
// files; the others would reach the switch chip, the datastore, lldpd or the device's programs. Their
// bodies' records are fuzzed by the record reader's target.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "backend_lanes.hpp"
#include "endpoints/permission_endpoints.hpp"
#include "endpoints/user_endpoints.hpp"
#include "http/body_budget.hpp"
#include "http/http1_session.hpp"
#include "http/http2_session.hpp"
#include "http/router_core.hpp"
#include "http/static_files.hpp"
#include "http/tls_connection.hpp"
#include "http/trace_layer.hpp"
#include "inline_blocking_pool.hpp"
#include "logging.hpp"

namespace {

using namespace ostrel;

// The key the seeds' tokens are signed with (tests/fuzz/make-http-seeds signs them).
constexpr const char* kTokenKey = "fuzz-token-key";

// The users each input starts with; the password of all three is "fuzz-password" (bcrypt cost 4, so
// that a login costs little).
constexpr std::string_view kUsers = R"([
  {"id": "fuzz-admin", "name": "admin", "hash": "$2b$04$9Mt0dwjaZ20R73ndF1vUkuoXHObEtl7vNnW8uUJpiz62GYEs4cdeW",
   "admin": true},
  {"id": "fuzz-viewer", "name": "viewer", "hash": "$2b$04$9Mt0dwjaZ20R73ndF1vUkuoXHObEtl7vNnW8uUJpiz62GYEs4cdeW",
   "view": ["Ports", "VLANs", "LACP"]},
  {"id": "fuzz-nobody", "name": "nobody", "hash": "$2b$04$9Mt0dwjaZ20R73ndF1vUkuoXHObEtl7vNnW8uUJpiz62GYEs4cdeW"}
]
)";

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This process's own folder (the users file changes with the inputs, and -fork or -jobs runs several
// processes at once), removed when the process ends normally.
struct Scratch {
  Scratch() {
    std::string name = (std::filesystem::temp_directory_path() / "ostrel-http-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    root = name;
    users = root / "users.json";
    const auto templates = root / "templates";
    std::filesystem::create_directories(templates / "assets");
    write_file(templates / "index.html", "<!doctype html><title>switch</title>\n");
    write_file(templates / "assets" / "app.js", "console.log('switch');\n");
    write_file(templates / "assets" / "style.css", "body{margin:0}\n");
    // Larger than one part of a body read as it is sent.
    write_file(templates / "assets" / "large.bin", std::string(100 * 1024, 'x'));
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::filesystem::path root;
  std::filesystem::path users;
};

http::ServicePtr make_service(const Scratch& scratch) {
  http::Router protected_routes;
  protected_routes.nest("/users", endpoints::user_endpoints::router());
  protected_routes.nest("/permissions", endpoints::permission_endpoints::router());
  protected_routes.layer(endpoints::user_endpoints::authorize);

  http::Router public_routes;
  public_routes.post("/auth/login", endpoints::user_endpoints::login, backend_lanes::users_file);

  http::Router api;
  api.merge(std::move(protected_routes)).merge(std::move(public_routes));

  http::Router outer;
  outer.nest("/api/v1", std::move(api));
  outer.fallback(http::serve_dir(scratch.root / "templates"));
  outer.handlers_on(backend_lanes::make_lanes());
  return http::with_request_trace(std::move(outer).into_service());
}

struct Target {
  Target() : service(make_service(scratch)) {}
  Scratch scratch;
  http::ServicePtr service;
  http::BodyBudget bodies;
};

Target* target = nullptr;

// Runs what is ready on the connection and the handlers queued meanwhile, until neither has anything.
void settle(boost::asio::io_context& io) {
  do {
    io.restart();
    while (io.poll() != 0) {
    }
  } while (http::run_queued_work());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  target = new Target();
  std::atexit([] {
    delete target;
    target = nullptr;
  });
  ::setenv("QUARSHELD", kTokenKey, 1);
  ::setenv("USERS", target->scratch.users.c_str(), 1);
  // Every event is formatted, as the request path does with the most verbose log, and thrown away.
  ::setenv("OSTREL_LOG", "trace", 1);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  logging::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool http2 = (data[0] & 1) != 0;
  const std::size_t root = data[0] >> 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Each input starts from the same users (rewritten only when an input changed them: a rewrite costs
  // more than the rest of most inputs).
  if (read_file(target->scratch.users) != kUsers) write_file(target->scratch.users, kUsers);

  boost::asio::io_context io;
  auto connection = std::make_shared<http::TlsConnection>(io);
  connection->stream.feed(input, root * root);
  const std::weak_ptr<http::TlsConnection> weak = connection;
  if (http2) {
    http::serve_http2(std::move(connection), {}, target->service, target->bodies);
  } else {
    http::serve_http1(std::move(connection), {}, target->service, target->bodies);
  }
  settle(io);
  if (const auto open = weak.lock()) open->stream.end_input();
  settle(io);
  // Whatever still holds the connection now would hold it for ever.
  if (!weak.expired()) __builtin_trap();
  return 0;
}
