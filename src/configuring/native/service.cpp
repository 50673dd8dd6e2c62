#include "configuring/native/service.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "configuring/native/program_environment.hpp"
#include "logging.hpp"
#include "os_error.hpp"

namespace ostrel::configuring::native::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view log_target = "ostrel::configuring::native::service";

constexpr telnet::Endpoint kLocalTelnet{.address = {127, 0, 0, 1}, .port = 23};
constexpr std::size_t kReceiveBuffer = 256;
constexpr milliseconds kReadTimeout{1000};
constexpr milliseconds kRebootBound{30000};
constexpr std::string_view kRebootCommand = "reboot\r\n";
constexpr std::string_view kFirmwarePartition = "/dev/mtd5";

// Who has the device: reboots being given, or an upgrade; and whether it is going down.
struct DeviceUse {
  std::mutex mutex;
  unsigned reboots = 0;
  bool upgrading = false;
  bool going_down = false;
};

DeviceUse& device_use() {
  static DeviceUse use;
  return use;
}

// The device is going down: an upgrade started now would write flash under it.
void mark_going_down() {
  auto& use = device_use();
  const std::lock_guard lock(use.mutex);
  use.going_down = true;
}

std::string decimal_list(std::string_view bytes) {
  std::vector<unsigned> numbers;
  numbers.reserve(bytes.size());
  for (const char byte : bytes) numbers.push_back(static_cast<unsigned char>(byte));
  return fmt::format("[{}]", fmt::join(numbers, ", "));
}

using Result = tl::expected<void, NativeServiceError>;

// One exchange: the service's events until it ends the connection after the command was written.
class RebootExchange {
 public:
  explicit RebootExchange(telnet::Client client) : client_(std::move(client)) {}

  Result run(milliseconds bound, steady_clock::time_point deadline) {
    while (true) {
      const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
      if (left <= milliseconds{0}) {
        // Once the command was given the device is going down; a failure would make a client retry and
        // reboot twice.
        if (command_written_) {
          logging::info(log_target, fmt::format("the telnet service did not end the exchange within {} after the "
                                                "reboot command",
                                                logging::format_duration(bound)));
          return Result{};
        }
        return tl::unexpected(NativeServiceError::RebootCommandFailed{fmt::format(
            "the telnet service did not end the exchange within {}", logging::format_duration(bound))});
      }
      auto event = client_.read(std::min(kReadTimeout, left));
      if (!event) return tl::unexpected(NativeServiceError::RebootCommandFailed{os_error_text(event.error())});
      auto outcome = std::visit([this](auto& happened) { return on(happened); }, *event);
      if (outcome) return *outcome;
    }
  }

  // Whether the command went out: the device is then going down, however the exchange ended.
  [[nodiscard]] bool command_written() const { return command_written_; }

 private:
  // Each event lets the exchange go on (nullopt) or ends it.
  using Outcome = std::optional<Result>;

  Outcome on(const telnet::Data& data) {
    logging::info(log_target, "", {logging::Field::display("items", decimal_list(data.bytes))});
    if (data.bytes.find('#') == std::string::npos) return std::nullopt;
    if (auto written = client_.write(kRebootCommand); !written) {
      return tl::unexpected(NativeServiceError::RebootCommandFailed{os_error_text(written.error())});
    }
    command_written_ = true;
    logging::info(log_target, "Go to reboot!");
    return std::nullopt;
  }

  Outcome on(const telnet::UnrecognisedCommand& command) {
    logging::info(log_target, "", {logging::Field::display("item", std::to_string(command.command))});
    return std::nullopt;
  }

  // Answered as a client that takes up no option: it will not do what it is asked to, and asks the
  // service not to do what it offers. A refusal matches the state already in force and needs no answer.
  Outcome on(const telnet::Negotiation& negotiation) {
    using telnet::Verb;
    if (negotiation.verb != Verb::Do && negotiation.verb != Verb::Will) return std::nullopt;
    const Verb answer = negotiation.verb == Verb::Do ? Verb::Wont : Verb::Dont;
    if (auto sent = client_.negotiate(answer, negotiation.option); !sent) {
      return tl::unexpected(NativeServiceError::NegotiationFailed{std::move(sent.error().text)});
    }
    return std::nullopt;
  }

  Outcome on(const telnet::Subnegotiation& subnegotiation) {
    logging::info(log_target,
                  fmt::format("subnego: {} and {}", subnegotiation.option, decimal_list(subnegotiation.bytes)));
    return std::nullopt;
  }

  Outcome on(const telnet::TimedOut&) {
    logging::info(log_target, "timed outed");
    return std::nullopt;
  }

  Outcome on(const telnet::ClientError& error) {
    logging::info(log_target, fmt::format("telnet error: {}", error.text));
    // The service going away is the reboot taking effect, but only once the command was given.
    if (command_written_) return Result{};
    return tl::unexpected(NativeServiceError::RebootCommandFailed{fmt::format("{} before its prompt", error.text)});
  }

  telnet::Client client_;
  bool command_written_ = false;
};

// An exchange's end, and whether it typed the command.
struct Exchanged {
  Result result;
  bool command_written = false;
};

Exchanged exchange_with(const telnet::Endpoint& service, milliseconds bound) {
  logging::info(log_target, "reboot signal is supplied");
  const auto deadline = steady_clock::now() + bound;
  auto client = telnet::Client::connect(service, kReceiveBuffer, bound);
  if (!client) return {tl::unexpected(NativeServiceError::RebootCommandFailed{os_error_text(client.error())})};
  RebootExchange exchange(std::move(*client));
  auto result = exchange.run(bound, deadline);
  return {std::move(result), exchange.command_written()};
}

// C0 controls, DEL, and the C1 controls as their UTF-8 bytes (C2 80 to C2 9F).
bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace

template <DeviceTurnKind kind>
DeviceTurn<kind>::~DeviceTurn() {
  if (!held_) return;
  auto& use = device_use();
  const std::lock_guard lock(use.mutex);
  if constexpr (kind == DeviceTurnKind::Reboot) {
    --use.reboots;
  } else {
    use.upgrading = false;
  }
}

template class DeviceTurn<DeviceTurnKind::Reboot>;
template class DeviceTurn<DeviceTurnKind::Upgrade>;

tl::expected<RebootTurn, NativeServiceError> reboot_turn() {
  auto& use = device_use();
  const std::lock_guard lock(use.mutex);
  if (use.upgrading) return tl::unexpected(NativeServiceError::UpgradeRunning{});
  ++use.reboots;
  return RebootTurn();
}

tl::expected<UpgradeTurn, NativeServiceError> upgrade_turn() {
  auto& use = device_use();
  const std::lock_guard lock(use.mutex);
  if (use.going_down) return tl::unexpected(NativeServiceError::FirmwareUpdateFailed{"the device is rebooting"});
  if (use.upgrading) return tl::unexpected(NativeServiceError::FirmwareUpdateFailed{"another firmware upgrade is running"});
  if (use.reboots != 0) return tl::unexpected(NativeServiceError::FirmwareUpdateFailed{"a reboot is running"});
  use.upgrading = true;
  return UpgradeTurn();
}

std::optional<NativeServiceError> firmware_path_refusal(std::string_view path) {
  if (path.starts_with('-')) return NativeServiceError::FirmwareUpdateFailed{"the firmware path may not begin with \"-\""};
  if (holds_control_character(path)) {
    return NativeServiceError::FirmwareUpdateFailed{"the firmware path may not hold control characters"};
  }
  return std::nullopt;
}

Result reboot(const RebootTurn& /*turn*/) {
  auto given = exchange_with(kLocalTelnet, kRebootBound);
  // Once the command was typed the device goes down, and the daemon with it, however the exchange ended
  // (the connection reset as the device goes is a read failure). An exchange that never typed it leaves
  // the device up.
  if (given.command_written) mark_going_down();
  return std::move(given.result);
}

Result reboot_through(const telnet::Endpoint& service, milliseconds bound) {
  return exchange_with(service, bound).result;
}

Result upload_firmware_with_tftp(const UpgradeTurn& /*turn*/, const models::Ipv4Address& address,
                                 const std::string& path) {
  if (auto refusal = firmware_path_refusal(path)) return tl::unexpected(std::move(*refusal));
  // It writes flash: never bounded nor killed, and its messages reach the daemon's own output, with no
  // pipe of the daemon's that could break under it should the daemon stop.
  const auto upgraded = run_program_attached(
      "sysupgrade", {fmt::format("{}", fmt::join(address, ".")), std::string(kFirmwarePartition), path});
  if (!upgraded) return tl::unexpected(NativeServiceError::FirmwareUpdateFailed{os_error_text(upgraded.error())});
  if (!*upgraded) return tl::unexpected(NativeServiceError::FirmwareUpdateFailed{"sysupgrade was ended by a signal"});
  if (**upgraded != 0) {
    return tl::unexpected(
        NativeServiceError::FirmwareUpdateFailed{fmt::format("sysupgrade exited with status {}", **upgraded)});
  }
  // The new firmware is written and the device goes down now, before this upgrade's turn ends; how the
  // program ends tells nothing more.
  mark_going_down();
  (void)run_program_attached("reboot", {});
  return {};
}

}  // namespace ostrel::configuring::native::service
