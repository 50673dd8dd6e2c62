// A private copy of the seeded datastore repository (the device's modules, lan0..lan27), made the
// repository of this process through SYSREPO_REPOSITORY_PATH for as long as it lives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/scratch_dir.hpp"
#include "unit/scoped_env.hpp"

namespace ostrel::test {

class TestRepository {
 public:
  TestRepository()
      : env_({{"SYSREPO_REPOSITORY_PATH", path().string()}}) {
    std::filesystem::copy(OSTREL_SEED_REPOSITORY, path(), std::filesystem::copy_options::recursive);
  }
  [[nodiscard]] std::filesystem::path path() const { return dir_ / "repository"; }

  // Runs the repository's command-line tool (a second process on the same repository).
  [[nodiscard]] RunResult tool(std::vector<std::string> args, std::string stdin_text = {}) const {
    return run(SYSREPO_STANDIN_TOOL, {.args = std::move(args), .stdin_text = std::move(stdin_text)});
  }

 private:
  ScratchDir dir_;
  ScopedEnv env_;
};

}  // namespace ostrel::test
