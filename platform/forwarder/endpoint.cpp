/*
 * Splits the text at its last colon and checks the port, then the address, stopping at the first
 * that fails; host names are refused, as nothing is looked up.
 */
#include "platform/forwarder/endpoint.hpp"

#include <charconv>
#include <cstdint>

namespace platform::forwarder {

tl::expected<boost::asio::ip::tcp::endpoint, std::string> parse_endpoint(std::string_view text) {
  // An IPv6 address has colons of its own: "[::1]:3000" must split into "[::1]" and "3000".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return tl::unexpected("no port in '" + std::string(text) + "'");
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // 65536 overflows the 16 bits and "80x" leaves a rest, so both are refused.
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port == 0) {
    return tl::unexpected("'" + std::string(port_text) + "' is no port");
  }
  boost::system::error_code bad;
  const auto address = boost::asio::ip::make_address(std::string(host), bad);
  if (bad) return tl::unexpected("'" + std::string(host) + "' is no IP address");
  return boost::asio::ip::tcp::endpoint(address, port);
}

}  // namespace platform::forwarder
