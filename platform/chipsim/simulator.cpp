/*
 * Answers socket-option calls from a simulated chip and lets text commands steer it. A call enters
 * through handle(), waits while its operation is held, is checked against the catalogue, then
 * meets either an injected fault or its handler, and is logged whatever the outcome. control()
 * checks its words before it changes anything, so a refused command leaves the simulator as it
 * was. One mutex guards state, faults, holds, log and counters; waiting in a hold gives it up,
 * which lets the release through.
 */
#include "platform/chipsim/simulator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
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

// The range runs over kHeaderLength bytes unchecked, so the caller must have compared the record's
// size first.
bool header_is_zero(const std::vector<std::uint8_t>& record) {
  return std::all_of(record.begin(), record.begin() + rtrpc::kHeaderLength, [](std::uint8_t b) { return b == 0; });
}

// Takes decimal or 0x hexadecimal with an optional minus: "0x1F" gives 31, "-0x10" gives -16.
// Empty text, trailing characters and numbers beyond 64 bits give nullopt.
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

constexpr std::int64_t kMaxErrno = 4095;  // the kernel's largest error number

// "<get|set> <operation|command>": the catalogued operation the two words name.
tl::expected<const rtrpc::CatalogueEntry*, std::string> parse_operation(std::string_view direction_word,
                                                                        std::string_view operation_word) {
  const auto refuse = [](std::string text) { return tl::unexpected(std::move(text)); };
  if (direction_word != "get" && direction_word != "set") return refuse("direction must be get or set");
  const auto direction = direction_word == "set" ? rtrpc::Direction::set : rtrpc::Direction::get;
  // The word is tried as a name first. Only an unknown name is read as a number, and then the
  // direction helps to pick the entry; a name brings its own direction, which the first word must
  // match.
  const rtrpc::CatalogueEntry* operation = rtrpc::find_operation(operation_word);
  if (operation == nullptr) {
    const auto number = parse_number(operation_word);
    if (!number) return refuse("unknown operation");
    // Checked before the cast, where 4294967296 would wrap to command 0.
    if (*number < 0 || *number > UINT32_MAX) return refuse("a command number must be from 0 to 4294967295");
    operation = rtrpc::find_operation(direction, static_cast<std::uint32_t>(*number));
    if (operation == nullptr) return refuse("no operation travels under that command in that direction");
  } else if (operation->direction != direction) {
    return refuse("the operation travels in the other direction");
  }
  return operation;
}

// "<get|set> <operation|command> <n> <code|errno> <value>", every number checked against what it stands for.
tl::expected<Fault, std::string> parse_fault(std::istream& words) {
  const auto refuse = [](std::string text) { return tl::unexpected(std::move(text)); };
  std::string direction_word, operation_word, nth_word, kind_word, value_word, extra;
  words >> direction_word >> operation_word >> nth_word >> kind_word >> value_word >> extra;
  if (value_word.empty() || !extra.empty() || (kind_word != "code" && kind_word != "errno")) {
    return refuse("usage: inject <get|set> <operation|command> <n> <code|errno> <value>");
  }
  const auto named = parse_operation(direction_word, operation_word);
  if (!named) return tl::unexpected(named.error());
  const rtrpc::CatalogueEntry* operation = *named;
  const auto direction = operation->direction;
  const auto nth = parse_number(nth_word);
  if (!nth || *nth < 1 || *nth > UINT32_MAX) return refuse("n must be a number from 1 to 4294967295");
  const auto value = parse_number(value_word);
  const bool as_errno = kind_word == "errno";
  if (as_errno && (!value || *value < 1 || *value > kMaxErrno)) {
    return refuse("an errno must be a number from 1 to 4095");
  }
  // A 32-bit code may be written signed or unsigned: -1 and 0xFFFFFFFF both pass this range and
  // end as the same -1 after the casts below.
  if (!as_errno && (!value || *value == 0 || *value < INT32_MIN || *value > UINT32_MAX)) {
    return refuse("a result code must be a nonzero 32-bit number");
  }
  return Fault{.direction = direction, .command = operation->command, .countdown = static_cast<std::uint32_t>(*nth),
               .as_errno = as_errno, .value = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value))};
}

// "[ports <n>]": the chip's port count, 28 unless given.
tl::expected<std::uint32_t, std::string> parse_seed(std::istream& words) {
  std::string option, count_word, extra;
  words >> option >> count_word >> extra;
  if (option.empty()) return kPorts;
  const auto count = parse_number(count_word);
  if (option != "ports" || !extra.empty() || !count || *count < 1 || *count > kMaxPorts) {
    return tl::unexpected(fmt::format("usage: seed [ports <1 to {}>]", kMaxPorts));
  }
  return static_cast<std::uint32_t>(*count);
}

}  // namespace

Simulator::Simulator() : state_(default_state()) {}

// Reads holds_ without locking, so the caller must own mutex_.
bool Simulator::held(rtrpc::Direction direction, std::uint32_t command) const {
  return std::any_of(holds_.begin(), holds_.end(),
                     [&](const Hold& hold) { return hold.direction == direction && hold.command == command; });
}

Reply Simulator::handle(rtrpc::Direction direction, std::uint32_t command, std::vector<std::uint8_t> record) {
  std::unique_lock lock(mutex_);
  if (held(direction, command)) {
    ++waiting_;
    // The wait unlocks mutex_ while it sleeps, so other calls and control commands go on. The
    // condition is tested again on waking: a call whose operation was held anew in the meantime
    // stays waiting.
    released_.wait(lock, [&] { return !held(direction, command); });
    --waiting_;
  }
  // The sequence is given after the hold, so the log follows the order in which calls got through,
  // not the order of arrival. The length is read now because the record is moved away in the next
  // step.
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
  // The size test comes first, as header_is_zero needs a whole header. A call refused here or
  // above counts down no fault.
  if (record.size() != rtrpc::kHeaderLength + operation->size || !header_is_zero(record)) {
    return Reply{.error = EINVAL};
  }

  // All faults of this command count down, even after one has hit: with countdowns 1 and 3 the
  // first call fails and the other fault drops to 2, to fail the third call. inject() refuses
  // equal countdowns and they fall in step, so at most one reaches 0 per call.
  std::optional<Fault> hit;
  for (auto fault = faults_.begin(); fault != faults_.end();) {
    if (fault->direction == direction && fault->command == command && --fault->countdown == 0) {
      hit = *fault;
      fault = faults_.erase(fault);
    } else {
      ++fault;
    }
  }
  // A fault takes the handler's place, so the chip state stays as it was. An errno is answered
  // with an empty record; a result code is written into the record, whose message goes back as it
  // came.
  if (hit) {
    if (hit->as_errno) return Reply{.error = hit->value};
    call.result = hit->value;
    std::memcpy(record.data() + rtrpc::kResultAt, &hit->value, sizeof hit->value);
    return Reply{.record = std::move(record)};
  }

  // An operation without a handler succeeds with its message unchanged. A handler gets a Message
  // built over the record's own bytes behind the header, not over a copy.
  std::int32_t result = rtrpc::kOk;
  if (const Handler handler = find_handler(direction, command)) {
    Message message(std::span<std::uint8_t>(record).subspan(rtrpc::kHeaderLength));
    result = handler(state_, message);
  }
  call.result = result;
  std::memcpy(record.data() + rtrpc::kResultAt, &result, sizeof result);
  return Reply{.record = std::move(record)};
}

// Locks mutex_ itself, so a caller that already holds it would deadlock. The countdowns compared
// are what is left of them: a fault injected with 3 stands at 2 after one call and then refuses a
// new one with 2.
tl::expected<void, std::string> Simulator::inject(const Fault& fault) {
  const std::lock_guard lock(mutex_);
  const bool taken = std::any_of(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.direction == fault.direction && f.command == fault.command && f.countdown == fault.countdown;
  });
  if (taken) return tl::unexpected(std::string("another fault already fails that call"));
  faults_.push_back(fault);
  return {};
}

// The caller must hold mutex_. The comma depends on out being longer than "[", so skipped entries
// leave no stray one.
std::string Simulator::call_log_json(std::uint64_t after) const {
  std::string out = "[";
  for (const CallRecord& call : calls_) {
    if (call.sequence <= after) continue;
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
    const auto port_count = parse_seed(words);
    if (!port_count) return "error: " + port_count.error() + "\n";
    const std::lock_guard lock(mutex_);
    // next_sequence_ runs on across a seed, so an "after" value read earlier still selects only
    // newer calls. waiting_ is left alone too, as each released call takes itself off.
    state_ = default_state(*port_count);
    faults_.clear();
    calls_.clear();
    holds_.clear();
    released_.notify_all();
    return "ok\n";
  }
  if (verb == "hold") {
    std::string direction_word, operation_word, extra;
    words >> direction_word >> operation_word >> extra;
    if (operation_word.empty() || !extra.empty()) return "error: usage: hold <get|set> <operation|command>\n";
    const auto operation = parse_operation(direction_word, operation_word);
    if (!operation) return "error: " + operation.error() + "\n";
    const std::lock_guard lock(mutex_);
    holds_.push_back(Hold{.direction = (*operation)->direction, .command = (*operation)->command});
    return "ok\n";
  }
  if (verb == "held") {
    const std::lock_guard lock(mutex_);
    return fmt::format("{}\n", waiting_);
  }
  if (verb == "release") {
    const std::lock_guard lock(mutex_);
    holds_.clear();
    released_.notify_all();
    return "ok\n";
  }
  if (verb == "dump") {
    const std::lock_guard lock(mutex_);
    return to_json(state_) + "\n";
  }
  if (verb == "log") {
    // "log after <sequence>": only the newer calls, for a caller that has read the rest.
    std::string option, sequence_word, extra;
    words >> option >> sequence_word >> extra;
    // Without an option the bound is 0, and sequences start at 1, so the whole log is given.
    const auto after = option.empty() ? std::optional<std::int64_t>(0) : parse_number(sequence_word);
    if ((!option.empty() && option != "after") || !extra.empty() || !after || *after < 0) {
      return "error: usage: log [after <sequence>]\n";
    }
    const std::lock_guard lock(mutex_);
    return call_log_json(static_cast<std::uint64_t>(*after)) + "\n";
  }
  if (verb == "inject") {
    // mutex_ must be free here, since inject() takes it. A parse error skips inject() and leaves
    // through the same error text.
    const auto fault = parse_fault(words).and_then([&](const Fault& parsed) { return inject(parsed); });
    return fault ? "ok\n" : "error: " + fault.error() + "\n";
  }
  return "error: unknown control command\n";
}

}  // namespace platform::chipsim
