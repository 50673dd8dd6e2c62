// The static-file service of a directory: GET and HEAD of its files, with the conditional and range
// requests a standard file server answers, never anything outside the directory.
#pragma once

#include <filesystem>

#include "http/service.hpp"

namespace ostrel::http {

// Files are read anew for every request: on the calling thread when the kernel's caches hold all that
// is needed, otherwise on threads of the service's own, which then also answer.
[[nodiscard]] ServicePtr serve_dir(std::filesystem::path root);

}  // namespace ostrel::http
