// The executable's directory: everything the daemon owns on disk lies there.
#pragma once

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::files {

// The absolute path of `relative` inside the running executable's directory (as the system named it
// at the first call, which start-up makes), with "/" separators.
// A leading "./" or ".\" is dropped once; an absolute name stays as it is. Never fails: without a known
// executable the name itself is returned.
[[nodiscard]] std::string build_absolute_path(std::string_view relative);

// build_absolute_path for the executable at `executable` (empty: unknown).
[[nodiscard]] std::string build_absolute_path_for(const std::filesystem::path& executable,
                                                  std::string_view relative);

// Creates "firmware", then "switch_configs" beside the executable; the error is the operating system's
// text. Ends the process (status 101) when the executable's directory cannot be had.
[[nodiscard]] tl::expected<void, std::string> create_required_dirs();

// create_required_dirs in `base`: each directory with its missing parents, mode 0777 under the umask; an
// existing directory is no error; the first failure stops.
[[nodiscard]] tl::expected<void, std::string> create_required_dirs_in(const std::filesystem::path& base);

}  // namespace ostrel::files
