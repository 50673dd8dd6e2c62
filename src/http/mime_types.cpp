#include "http/mime_types.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ascii.hpp"

namespace ostrel::http {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by extension, for the binary search.
constexpr auto types = std::to_array<Entry>({
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"eot", "application/vnd.ms-fontobject"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"m4a", "audio/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml"},
    {"xz", "application/x-xz"},
    {"zip", "application/zip"},
});

static_assert(std::is_sorted(types.begin(), types.end(),
                             [](const Entry& a, const Entry& b) { return a.first < b.first; }));

constexpr std::string_view unknown = "application/octet-stream";

// No extension is longer than this; a longer one is unknown without a look.
constexpr std::size_t longest_extension = 16;

}  // namespace

std::string_view mime_type_for(std::string_view file_name) {
  const auto slash = file_name.rfind('/');
  const auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return unknown;
  const auto extension = base.substr(dot + 1);
  if (extension.empty() || extension.size() > longest_extension) return unknown;

  std::array<char, longest_extension> lowered{};
  std::transform(extension.begin(), extension.end(), lowered.begin(), ascii::to_lower);
  const std::string_view key(lowered.data(), extension.size());

  const auto found = std::lower_bound(types.begin(), types.end(), key,
                                      [](const Entry& entry, std::string_view k) { return entry.first < k; });
  return (found != types.end() && found->first == key) ? found->second : unknown;
}

}  // namespace ostrel::http
