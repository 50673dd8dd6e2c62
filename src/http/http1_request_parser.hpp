// An HTTP/1.1 request parser that writes what it parses into the request itself: the request line,
// each field and the body. Beast's own parser builds a message of its own first, its fields each
// allocated, which the session then copied field by field. The fields of a chunked body's trailer
// section are dropped (RFC 9110 6.5.1): none is defined here as one that may be merged into the head,
// and a field such as authorization sent there would pass by a proxy that checks or strips it in the
// head. The body's memory is taken from the server's budget before it is allocated; beyond the budget
// the parse fails with errc::not_enough_memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/optional/optional.hpp>

#include <algorithm>

#include <boost/system/error_code.hpp>

#include "http/body_budget.hpp"
#include "http/http1_head.hpp"
#include "http/request.hpp"

namespace ostrel::http {

class Http1RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using verb = boost::beast::http::verb;

  // `request` and `share` outlive the parser; the request is empty.
  Http1RequestParser(Request& request, BodyBudget::Share& share) : request_(request), share_(share) {}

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
    if (head_parsed_) return;  // a trailer field
    if (del_mask_) {
      request_.headers.add(name, http::unmask_del(value, *del_mask_));
    } else {
      request_.headers.add(name, value);
    }
  }

  void on_header_impl(error_code& /*ec*/) override { head_parsed_ = true; }

  // The length is within the body limit, which the session sets before the body is read.
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
    if (length) reserve(static_cast<std::size_t>(*length), ec);
  }

  // A chunked body grows as a string does, by doubling, within the body limit.
  std::size_t on_body_impl(string_view body, error_code& ec) override {
    auto& kept = request_.body;
    if (body.size() > kept.capacity() - kept.size()) {
      reserve(std::max(kept.size() + body.size(), std::min(2 * kept.capacity(), max_body_size)), ec);
      if (ec) return 0;
    }
    kept.append(body.data(), body.size());
    return body.size();
  }

  void reserve(std::size_t bytes, error_code& ec) {
    if (!share_.grow_to(bytes)) {
      ec = make_error_code(boost::system::errc::not_enough_memory);
      return;
    }
    request_.body.reserve(bytes);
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
  BodyBudget::Share& share_;
  std::optional<char> del_mask_;
  bool head_parsed_ = false;
  verb method_ = verb::unknown;
  int version_ = 11;
  std::uint64_t chunk_data_left_ = 0;
};

}  // namespace ostrel::http
