/*
 * Decides by three checks, stopping at the first that fails: the environment must hold a token,
 * /etc must be an overlay, and a marker file there must be that token and a line feed, so a
 * missing marker, read as empty text, refuses too.
 */
#include "lldp_sandbox.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::test {
namespace {

std::string file_text(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether /etc is an overlay mount of this process's mount namespace.
bool etc_is_an_overlay() {
  std::istringstream mounts(file_text("/proc/self/mountinfo"));
  std::string line;
  bool overlay = false;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    fields >> id >> parent >> device >> root >> mount_point;
    if (mount_point != "/etc") continue;
    const auto separator = line.find(" - ");
    // The number of fields before " - " varies, so the filesystem type is sought after it. A later
    // /etc line, mounted over an earlier one, replaces its verdict.
    overlay = separator != std::string::npos && line.compare(separator + 3, 8, "overlay ") == 0;
  }
  return overlay;
}

}  // namespace

std::string outside_lldp_sandbox() {
  const char* token = std::getenv("OSTREL_LLDP_SANDBOX");
  if (token == nullptr || *token == '\0') return "OSTREL_LLDP_SANDBOX is not set: run through scripts/sandbox/lldp-sandbox";
  if (!etc_is_an_overlay()) return "/etc is not the sandbox's overlay";
  if (file_text("/etc/ostrel-lldp-sandbox") != std::string(token) + "\n") return "/etc is not this sandbox's overlay";
  return {};
}

}  // namespace ostrel::test
