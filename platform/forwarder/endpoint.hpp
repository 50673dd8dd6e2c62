// An IPv4 or IPv6 address and port as the command line gives them: "127.0.0.1:3000", "[::1]:3000".
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace platform::forwarder {

// The endpoint, or the reason the text names none.
[[nodiscard]] tl::expected<boost::asio::ip::tcp::endpoint, std::string> parse_endpoint(std::string_view text);

}  // namespace platform::forwarder
