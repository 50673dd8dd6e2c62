#include "platform/chipsim/simulator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>
#include <sstream>

#include "platform/chipsim/handlers.hpp"
#include "rtrpc/catalogue.hpp"

namespace platform::chipsim {
namespace {

constexpr std::size_t kCallLogLength = 1000;

std::string_view direction_name(rtrpc::Direction direction) {
  return direction == rtrpc::Direction::set ? "set" : "get";
}

bool header_is_zero(const std::vector<std::uint8_t>& record) {
  return std::all_of(record.begin(), record.begin() + rtrpc::kHeaderLength, [](std::uint8_t b) { return b == 0; });
}

std::optional<std::int64_t> parse_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

Simulator::Simulator() : state_(default_state()) {}

Reply Simulator::handle(rtrpc::Direction direction, std::uint32_t command, std::vector<std::uint8_t> record) {
  const std::lock_guard lock(mutex_);
  CallRecord call{.sequence = next_sequence_++, .direction = direction, .command = command, .name = {},
                  .length = static_cast<std::uint32_t>(record.size()), .error = 0, .result = 0};
  Reply reply = handle_locked(direction, command, std::move(record), call);
  call.error = reply.error;
  calls_.push_back(call);
  if (calls_.size() > kCallLogLength) calls_.pop_front();
  return reply;
}

Reply Simulator::handle_locked(rtrpc::Direction direction, std::uint32_t command, std::vector<std::uint8_t> record,
                               CallRecord& call) {
  const rtrpc::CatalogueEntry* operation = rtrpc::find_operation(direction, command);
  if (operation == nullptr) return Reply{.error = ENOPROTOOPT};
  call.name = operation->name;
  if (record.size() != rtrpc::kHeaderLength + operation->size || !header_is_zero(record)) {
    return Reply{.error = EINVAL};
  }

  const auto fault = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.direction == direction && f.command == command;
  });
  if (fault != faults_.end() && --fault->countdown == 0) {
    const Fault hit = *fault;
    faults_.erase(fault);
    if (hit.as_errno) return Reply{.error = hit.value};
    call.result = hit.value;
    std::memcpy(record.data() + rtrpc::kResultAt, &hit.value, sizeof hit.value);
    return Reply{.record = std::move(record)};
  }

  std::int32_t result = rtrpc::kOk;
  if (const Handler handler = find_handler(direction, command)) {
    Message message(std::span<std::uint8_t>(record).subspan(rtrpc::kHeaderLength));
    result = handler(state_, message);
  }
  call.result = result;
  std::memcpy(record.data() + rtrpc::kResultAt, &result, sizeof result);
  return Reply{.record = std::move(record)};
}

void Simulator::inject(const Fault& fault) {
  const std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

std::string Simulator::call_log_json() const {
  std::string out = "[";
  for (const CallRecord& call : calls_) {
    out += fmt::format(
        "{}{{\"seq\":{},\"direction\":\"{}\",\"command\":{},\"name\":\"{}\",\"length\":{},\"errno\":{},\"result\":{}}}",
        out.size() == 1 ? "" : ",", call.sequence, direction_name(call.direction), call.command, call.name,
        call.length, call.error, call.result);
  }
  return out + "]";
}

std::string Simulator::control(std::string_view command_line) {
  std::istringstream words{std::string(command_line)};
  std::string verb;
  words >> verb;
  if (verb == "seed") {
    const std::lock_guard lock(mutex_);
    state_ = default_state();
    faults_.clear();
    calls_.clear();
    return "ok\n";
  }
  if (verb == "dump") {
    const std::lock_guard lock(mutex_);
    return to_json(state_) + "\n";
  }
  if (verb == "log") {
    const std::lock_guard lock(mutex_);
    return call_log_json() + "\n";
  }
  if (verb == "inject") {
    std::string direction_word, operation_word, nth_word, kind_word, value_word;
    words >> direction_word >> operation_word >> nth_word >> kind_word >> value_word;
    if (direction_word != "get" && direction_word != "set") return "error: direction must be get or set\n";
    const auto direction = direction_word == "set" ? rtrpc::Direction::set : rtrpc::Direction::get;
    std::uint32_t command = 0;
    if (const rtrpc::CatalogueEntry* named = rtrpc::find_operation(operation_word)) {
      if (named->direction != direction) return "error: the operation travels in the other direction\n";
      command = named->command;
    } else if (const auto number = parse_number(operation_word); number && *number >= 0) {
      command = static_cast<std::uint32_t>(*number);
    } else {
      return "error: unknown operation\n";
    }
    const auto nth = parse_number(nth_word);
    const auto value = parse_number(value_word);
    if (!nth || *nth < 1 || !value || (kind_word != "code" && kind_word != "errno")) {
      return "error: usage: inject <get|set> <operation|command> <n> <code|errno> <value>\n";
    }
    inject(Fault{.direction = direction, .command = command, .countdown = static_cast<std::uint32_t>(*nth),
                 .as_errno = kind_word == "errno", .value = static_cast<std::int32_t>(*value)});
    return "ok\n";
  }
  return "error: unknown control command\n";
}

}  // namespace platform::chipsim
