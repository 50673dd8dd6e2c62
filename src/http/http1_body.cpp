#include "http/http1_body.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "http/http1_head.hpp"

namespace ostrel::http {
namespace {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

// A chunked body is parsed only with at least this much of it buffered, the least that ends one
// ("0\r\n\r\n"): given less after the last chunk's line, Beast's parser asserts that it has that much
// (its debug builds stop there), and less never ends the body.
constexpr std::size_t kLeastChunkedInput = 5;

std::string_view without_white_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The coding's name, without its parameters.
std::string_view coding_name(std::string_view coding) {
  return without_white_space(coding.substr(0, std::min(coding.find(';'), coding.size())));
}

// The codings of the Transfer-Encoding fields, in order, without empty list elements.
std::vector<std::string_view> transfer_codings(const Headers& headers) {
  std::vector<std::string_view> codings;
  for (const auto& field : headers) {
    if (field.name != "transfer-encoding") continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      const auto comma = std::min(rest.find(','), rest.size());
      const auto coding = without_white_space(rest.substr(0, comma));
      if (!coding.empty()) codings.push_back(coding);
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  return codings;
}

BodyStep step_of(const error_code& ec) {
  if (ec == boost::system::errc::not_enough_memory) return BodyStep::OverBudget;
  if (ec == bhttp::error::body_limit) return BodyStep::TooLarge;
  return BodyStep::Malformed;
}

}  // namespace

tl::expected<BodyFraming, unsigned> body_framing(const Http1RequestParser& parser, const Headers& headers) {
  if (headers.find("transfer-encoding") == nullptr) return parser.is_done() ? BodyFraming::None : BodyFraming::Length;
  const auto codings = transfer_codings(headers);
  const auto chunked = [](std::string_view coding) { return boost::beast::iequals(coding_name(coding), "chunked"); };
  if (parser.version() < 11 || codings.empty() || !chunked(codings.back()) ||
      std::any_of(codings.begin(), codings.end() - 1, chunked)) {
    return tl::unexpected(400U);
  }
  // Chunked alone: no other coding is known here, and chunked has no parameters.
  if (codings.size() != 1 || codings.front().size() != coding_name(codings.front()).size()) return tl::unexpected(501U);
  if (!parser.chunked()) return tl::unexpected(400U);
  return BodyFraming::Chunked;
}

BodyStep take_body(Http1RequestParser& parser, boost::beast::flat_buffer& input) {
  while (input.size() >= (parser.chunked() ? kLeastChunkedInput : 1)) {
    // A chunk line or the trailer section is parsed only once it is whole: offered no more than its
    // bound, it must end within it, whatever else came in the same read.
    const bool line_awaited = parser.awaits_chunk_line();
    const auto offered = line_awaited ? std::min(input.size(), chunk_line_limit) : input.size();
    error_code ec;
    const auto used = parser.put(boost::asio::buffer(input.data().data(), offered), ec);
    input.consume(used);
    if (ec == bhttp::error::need_more || (!ec && used == 0 && !parser.is_done())) break;
    if (ec) return step_of(ec);
    if (parser.is_done()) return BodyStep::Whole;
  }
  // The parser waits for a CRLF where a line ended in a bare LF: such a line is refused at once, as in
  // a head, and so is one that has not ended within its bound.
  const auto buffered = input.data();
  if (parser.awaits_chunk_line() &&
      (buffered.size() >= chunk_line_limit ||
       has_bare_lf({static_cast<const char*>(buffered.data()), buffered.size()}))) {
    return BodyStep::Malformed;
  }
  return BodyStep::More;
}

}  // namespace ostrel::http
