#include "apply_hold.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace ostrel::platform::sysrepo {

void wait_while_applies_held() {
  const char* file = std::getenv("SYSREPO_STANDIN_HOLD_APPLY");
  if (file == nullptr || *file == '\0') return;
  struct stat status {};
  if (::stat(file, &status) != 0) return;
  // The test sees that the apply has reached the hold.
  std::ofstream(std::string(file) + ".held", std::ios::app) << "held\n";
  while (::stat(file, &status) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace ostrel::platform::sysrepo
