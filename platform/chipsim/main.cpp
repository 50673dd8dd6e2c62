// chipsim: the switch chip simulator and its control command.
//   chipsim serve [--socket PATH]
//   chipsim seed [ports N] [--socket PATH]
//   chipsim dump|log [--socket PATH]
//   chipsim log after <sequence> [--socket PATH]
//   chipsim inject <get|set> <operation|command> <n> <code|errno> <value> [--socket PATH]
//   chipsim hold <get|set> <operation|command> [--socket PATH]
//   chipsim held|release [--socket PATH]
// The socket defaults to $CHIPSIM_SOCKET.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/chipsim/protocol.hpp"
#include "platform/chipsim/server.hpp"
#include "platform/chipsim/simulator.hpp"

namespace {

constexpr const char* kUsage =
    "usage: chipsim serve [--socket PATH]\n"
    "       chipsim seed [ports N] [--socket PATH]\n"
    "       chipsim dump|log [--socket PATH]\n"
    "       chipsim log after <sequence> [--socket PATH]\n"
    "       chipsim inject <get|set> <operation|command> <n> <code|errno> <value> [--socket PATH]\n"
    "       chipsim hold <get|set> <operation|command> [--socket PATH]\n"
    "       chipsim held|release [--socket PATH]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  std::string socket_path;
  if (const char* from_environment = std::getenv(platform::chipsim::kSocketVariable)) socket_path = from_environment;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--socket" && i + 1 < argc) {
      socket_path = argv[++i];
    } else if (word == "-h" || word == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      words.push_back(word);
    }
  }
  if (words.empty() || socket_path.empty()) return usage();

  if (words[0] == "serve") {
    if (words.size() != 1) return usage();
    platform::chipsim::Simulator simulator;
    const auto server = platform::chipsim::Server::listen(socket_path);
    if (!server) {
      std::fprintf(stderr, "chipsim: %s\n", server.error().c_str());
      return 1;
    }
    std::printf("chipsim listening on %s\n", socket_path.c_str());
    std::fflush(stdout);
    const auto served = (*server)->run(simulator);
    if (!served) std::fprintf(stderr, "chipsim: %s\n", served.error().c_str());
    return served ? 0 : 1;
  }
  std::string command_line;
  for (const std::string& word : words) command_line += (command_line.empty() ? "" : " ") + word;
  const auto reply = platform::chipsim::control(socket_path, command_line);
  if (!reply) {
    std::fprintf(stderr, "chipsim: no simulator answers on %s\n", socket_path.c_str());
    return 1;
  }
  if (reply->starts_with("error: ")) {
    std::fprintf(stderr, "chipsim: %s", reply->c_str());
    return 1;
  }
  std::fputs(reply->c_str(), stdout);
  return 0;
}
