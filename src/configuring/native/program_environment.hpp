// How the backends start the programs they run (pidof, lldpd's init script, sysupgrade, reboot): as
// child_process does, without the token key in their environment, which none of them needs and any of
// them could show.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "child_process.hpp"
#include "models/user/token_key.hpp"

namespace ostrel::configuring::native {

inline constexpr std::array<std::string_view, 1> withheld_from_programs{models::user::token_key::key_variable};

// child_process::run, bounded by `bound`, no output kept.
[[nodiscard]] inline tl::expected<child_process::Output, int> run_program(const std::string& program,
                                                                         const std::vector<std::string>& arguments,
                                                                         std::chrono::milliseconds bound) {
  return child_process::run(program, arguments, {.bound = bound, .withheld = withheld_from_programs});
}

// child_process::run_attached.
[[nodiscard]] inline tl::expected<std::optional<int>, int> run_program_attached(
    const std::string& program, const std::vector<std::string>& arguments) {
  return child_process::run_attached(program, arguments, withheld_from_programs);
}

}  // namespace ostrel::configuring::native
