// ostrel: the switch management daemon. Start-up runs each step once, in order; any failure ends the
// process with the step's context on standard error. Once it serves, it serves until it is killed.
#include <malloc.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "config.hpp"
#include "configuring/native/lldp_conf.hpp"
#include "http/server.hpp"
#include "http/tls.hpp"
#include "http/trace_layer.hpp"
#include "logging.hpp"
#include "models/user/full_info_user.hpp"
#include "models/user/token_key.hpp"
#include "files/paths.hpp"
#include "router.hpp"
#include "rtk/sysrepo_session.hpp"
#include "startup_error.hpp"

namespace {

// The C library's allocator raises its trim threshold to twice the largest block it has given back to
// the system, and below that threshold keeps the free memory at the top of each thread's heap for
// good: 0.8 MB on a worker after 1000 connections had closed. Fixed at the default, the free top of
// a heap goes back to the system down to a small pad as soon as it passes 128 kB. (This also fixes
// the size from which blocks are mapped on their own at 128 kB; no request allocates blocks that
// large.)
void settle_allocator() {
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  ::mallopt(M_TOP_PAD, 16 * 1024);
}

[[noreturn]] void fail(const ostrel::StartupError& error) {
  std::fputs(ostrel::format_startup_error(error).c_str(), stderr);
  std::exit(1);
}

[[noreturn]] void run(const ostrel::OstrelConfig& config) {
  using namespace ostrel;

  settle_allocator();
  logging::init();

  if (auto created = files::create_required_dirs(); !created) {
    fail({"failed to create required dirs", {created.error()}});
  }
  if (auto session = rtk::sysrepo_session::init_sysrepo(); !session) {
    fail({"failed to init sysrepo", {session.error()}});
  }
  if (auto removed = models::user::full_info_user::remove_leftover_temporaries(); !removed) {
    logging::warn("ostrel", fmt::format("a leftover temporary users file stays: {}", removed.error()));
  }
  if (auto removed = configuring::native::lldp::remove_leftover_temporaries(); !removed) {
    logging::warn("ostrel", fmt::format("a leftover temporary lldpd.conf stays: {}", removed.error()));
  }
  if (auto key = models::user::token_key::create_token_key_file(); !key) {
    fail({"failed to create token key", {key.error()}});
  }

  http::ServicePtr service = http::with_request_trace(router::create_router());

  const std::filesystem::path tls_dir = files::build_absolute_path("tls");
  auto tls = http::TlsConfig::load(tls_dir / "cert.pem", tls_dir / "key.pem");
  if (!tls) fail(std::move(tls.error()).with_context("failed to load tls cert and key"));

  const auto& ip = config.ip;
  logging::info("ostrel", fmt::format("listening on https://{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], config.port));

  http::HttpsServer server({.address = config.ip, .port = config.port}, std::move(*tls), std::move(service));
  const auto served = server.serve();
  fail({"https server error", {served ? std::string("the server stopped") : served.error()}});
}

}  // namespace

int main(int argc, char** argv) {
  // A log reader or peer that went away must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  const ostrel::OstrelConfig config = ostrel::OstrelConfig::config(argc, argv);
  run(config);
}
