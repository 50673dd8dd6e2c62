// An HTTP/1.1 request parser that writes what it parses into the request itself: the request line,
// each field and the body. Beast's own parser builds a message of its own first, its fields each
// allocated, which the session then copied field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/optional/optional.hpp>

#include "http/http1_head.hpp"
#include "http/request.hpp"

namespace ostrel::http {

class Http1RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using verb = boost::beast::http::verb;

  // `request` outlives the parser and is empty.
  explicit Http1RequestParser(Request& request) : request_(request) {}

  // The byte that stands for DEL in the fields about to be parsed (mask_del_in_fields), if any.
  void unmask_del(std::optional<char> mask) { del_mask_ = mask; }

  // Of the request line, once the head is parsed.
  [[nodiscard]] verb method() const { return method_; }
  [[nodiscard]] int version() const { return version_; }

  // Of a chunked body: whether what comes next is a chunk line or the trailer section (not a chunk's data).
  [[nodiscard]] bool awaits_chunk_line() const { return chunked() && chunk_data_left_ == 0; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(verb method, string_view method_text, string_view target, int version,
                       error_code& /*ec*/) override {
    method_ = method;
    version_ = version;
    request_.method.assign(method_text);
    request_.set_target(target, target);
  }

  void on_response_impl(int /*status*/, string_view /*reason*/, int /*version*/, error_code& /*ec*/) override {}

  void on_field_impl(boost::beast::http::field /*known*/, string_view name, string_view value,
                     error_code& /*ec*/) override {
    if (del_mask_) {
      request_.headers.add(name, http::unmask_del(value, *del_mask_));
    } else {
      request_.headers.add(name, value);
    }
  }

  void on_header_impl(error_code& /*ec*/) override {}

  // The length is within the body limit, which the session sets before the body is read.
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& /*ec*/) override {
    if (length) request_.body.reserve(static_cast<std::size_t>(*length));
  }

  std::size_t on_body_impl(string_view body, error_code& /*ec*/) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t size, string_view /*extensions*/, error_code& /*ec*/) override {
    chunk_data_left_ = size;
  }

  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override {
    chunk_data_left_ = remain - body.size();
    return on_body_impl(body, ec);
  }

  void on_finish_impl(error_code& /*ec*/) override {}

  Request& request_;
  std::optional<char> del_mask_;
  verb method_ = verb::unknown;
  int version_ = 11;
  std::uint64_t chunk_data_left_ = 0;
};

}  // namespace ostrel::http
