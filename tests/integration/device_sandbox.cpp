#include "device_sandbox.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/free_port.hpp"

namespace ostrel::test {

namespace fs = std::filesystem;

std::optional<DeviceSandbox> DeviceSandbox::find() {
  const char* root = std::getenv("OSTREL_DEVICE_SANDBOX");
  // The runner writes "ready" only after it found every reboot of the machine out of reach.
  if (root == nullptr || !fs::exists(fs::path(root) / "ready")) return std::nullopt;
  return DeviceSandbox(root);
}

std::vector<std::string> DeviceSandbox::calls(std::string_view fake) const {
  std::vector<std::string> lines;
  std::ifstream file(root_ / "calls" / fake);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

void DeviceSandbox::order(std::string_view name, std::string_view value) const {
  std::ofstream(root_ / "control" / name) << value;
}

void DeviceSandbox::reset() const {
  for (const auto* dir : {"calls", "control"}) {
    for (const auto& entry : fs::directory_iterator(root_ / dir)) {
      if (entry.path().filename() != "real-reboot") fs::remove(entry.path());
    }
  }
}

std::unique_ptr<Process> DeviceSandbox::start_telnet_service(const fs::path& login) const {
  auto service = std::make_unique<Process>(
      Process::start("/bin/busybox", {.args = {"telnetd", "-F", "-b", "127.0.0.1:23", "-l", login.string()}}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!process_listens_on(service->pid(), 23)) {
    if (!service->running() || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "busybox telnetd did not come up: " << service->stderr_text();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return service;
}

}  // namespace ostrel::test
