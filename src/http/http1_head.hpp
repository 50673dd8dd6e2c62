// Checks and repairs of an HTTP/1.1 request head that the parser does not make.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::http {

// The length of the head at the start of `bytes`: up to and with its first empty line, whose line ends
// may be bare LFs (the parser refuses those, so that such a head is answered at once rather than waited
// on for a CRLF that never comes); nothing while no empty line is there.
[[nodiscard]] std::optional<std::size_t> head_length(std::string_view bytes);

// Whether a line in `bytes` ends in a bare LF (one without CR before it).
[[nodiscard]] bool has_bare_lf(std::string_view bytes);

// A Host value (RFC 9110 7.2): a host name, IPv4 or bracketed IP literal with an optional port, made of
// the URI characters allowed there; empty when the target has no authority.
[[nodiscard]] bool is_host_value(std::string_view value);

// The parser refuses DEL (0x7F) in field values, which HTTP lets a recipient keep like the bytes 0x80
// and up, so that a value holding it reaches the request's checks (an authorization value is refused
// there as not text). In a whole `head` (request line, fields and the empty line), each DEL after the
// request line is replaced by a byte that the head does not hold, which is returned; nothing when the
// head holds no DEL, or holds every byte from 0x80 up.
[[nodiscard]] std::optional<char> mask_del_in_fields(std::span<char> head);

// The field value with the byte that stood for DEL turned back into DEL.
[[nodiscard]] std::string unmask_del(std::string_view value, char mask);

}  // namespace ostrel::http
