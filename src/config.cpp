#include "config.hpp"

#include "dotenv.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel {
namespace {

constexpr std::string_view kCommandName = "ostrel";
constexpr std::string_view kVersion = "0.0.0";
constexpr std::uint16_t kDefaultPort = 3000;
constexpr std::string_view kPortOption = "--port";
constexpr std::string_view kIpOption = "--ip";

// The default is held as text so that it goes through the same parser as a value the user gives.
const std::string& default_port_text() {
  static const std::string text = fmt::format("{}", kDefaultPort);
  return text;
}

// Decimal digits only (no sign, no spaces); the number must fit in `max`.
std::optional<unsigned> parse_decimal(std::string_view text, unsigned max) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  const auto* const end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || last != end || value > max) return std::nullopt;
  return value;
}

// 0 to 65535 in decimal, with an optional leading "+".
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto value = parse_decimal(text, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Exactly four decimal octets 0 to 255 separated by dots; an octet with a leading zero is ambiguous
// (octal in some parsers) and refused.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const auto dot = text.find('.');
    const bool last = i + 1 == octets.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto part = text.substr(0, dot);
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    const auto value = parse_decimal(part, 255);
    if (!value) return std::nullopt;
    octets[i] = static_cast<std::uint8_t>(*value);
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return octets;
}

template <typename Parse>
CLI::Validator validator(Parse parse, std::string_view expected) {
  return CLI::Validator(
      [parse, expected = std::string(expected)](std::string& value) {
        return parse(value) ? std::string() : fmt::format("invalid value '{}': {}", value, expected);
      },
      "");
}

template <typename Parse>
auto take(const CLI::App& app, std::string_view option, Parse parse)
    -> tl::expected<typename decltype(parse(std::string_view()))::value_type, ParseExit> {
  const auto& results = app.get_option(std::string(option))->results();
  const auto value = results.empty() ? std::nullopt : parse(results.front());
  if (!value) return tl::make_unexpected(ParseExit{2, fmt::format("{}: no valid value\n", option)});
  return *value;
}

std::string file_name(const std::vector<std::string>& args, const CLI::App& app) {
  if (args.empty()) return app.get_name();
  return std::filesystem::path(args.front()).filename().string();
}

}  // namespace

std::unique_ptr<CLI::App> OstrelConfig::command() {
  auto app = std::make_unique<CLI::App>("", std::string(kCommandName));
  app->add_option(fmt::format("-p,{}", kPortOption))
      ->group("OstrelConfig")
      ->type_name("PORT")
      ->envname("PORT")
      ->default_str(default_port_text())
      ->force_callback()
      ->check(validator(parse_port, "not a port number from 0 to 65535"));
  app->add_option(fmt::format("-i,{}", kIpOption))
      ->group("OstrelConfig")
      ->type_name("IP")
      ->envname("IP")
      ->default_str("0.0.0.0")
      ->force_callback()
      ->check(validator(parse_ipv4, "not an IPv4 address of four decimal octets from 0 to 255"));
  // Set after the options so that the help lists them last. Both act as soon as they are read, before
  // any value is checked, so that they win over values that do not parse.
  app->set_help_flag("-h,--help", "Print this help message and exit")
      ->each([](const std::string&) { throw CLI::CallForHelp(); })
      ->trigger_on_parse();
  app->set_version_flag("-V,--version", fmt::format("{} {}", kCommandName, kVersion))->trigger_on_parse();
  return app;
}

tl::expected<OstrelConfig, ParseExit> OstrelConfig::parse(const std::vector<std::string>& args) {
  const auto app = command();
  try {
    // CLI11 takes the arguments last first, without the program path.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) reversed.pop_back();
    app->parse(std::move(reversed));
  } catch (const CLI::CallForHelp&) {
    return tl::make_unexpected(
        ParseExit{0, app->get_formatter()->make_help(app.get(), file_name(args, *app), CLI::AppFormatMode::Normal)});
  } catch (const CLI::CallForVersion& version) {
    return tl::make_unexpected(ParseExit{0, fmt::format("{}\n", version.what())});
  } catch (const CLI::Error& error) {
    return tl::make_unexpected(ParseExit{2, CLI::FailureMessage::simple(app.get(), error)});
  }
  const auto port = take(*app, kPortOption, parse_port);
  if (!port) return tl::make_unexpected(port.error());
  const auto ip = take(*app, kIpOption, parse_ipv4);
  if (!ip) return tl::make_unexpected(ip.error());
  return OstrelConfig{*port, *ip};
}

OstrelConfig OstrelConfig::config(int argc, const char* const* argv) {
  load_dotenv();
  auto parsed = parse(std::vector<std::string>(argv, argv + argc));
  if (parsed) return *parsed;
  std::FILE* const stream = parsed.error().status == 0 ? stdout : stderr;
  std::fputs(parsed.error().text.c_str(), stream);
  std::fflush(stream);
  std::exit(parsed.error().status);
}

}  // namespace ostrel
