// The chip simulator: the SDK driver's side of the RPC exchange. Checks every request against the
// catalogue, answers from the chip state, injects faults and keeps a call log.
#pragma once

#include <tl/expected.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chipsim/chip_state.hpp"
#include "rtrpc/transport.hpp"

namespace platform::chipsim {

// The driver's answer to one socket-option call: an errno for the call itself, or the record written back.
struct Reply {
  int error = 0;
  std::vector<std::uint8_t> record;
};

// A fault counts down at every call of its command and hits the call that brings it to 0.
struct Fault {
  rtrpc::Direction direction;
  std::uint32_t command;
  std::uint32_t countdown;
  bool as_errno;  // fail the socket-option call with this errno (1 to 4095), else answer this nonzero result code
  std::int32_t value;
};

// Calls of a held operation wait until the hold is released: a test's way to keep a request inside
// the chip.
struct Hold {
  rtrpc::Direction direction;
  std::uint32_t command;
};

struct CallRecord {
  std::uint64_t sequence;
  rtrpc::Direction direction;
  std::uint32_t command;
  std::string_view name;
  std::uint32_t length;
  int error;
  std::int32_t result;
};

class Simulator {
 public:
  Simulator();

  // One socket-option call with the whole record (18-byte header and message).
  Reply handle(rtrpc::Direction direction, std::uint32_t command, std::vector<std::uint8_t> record);

  // A control command: "seed [ports <n>]", "dump", "log [after <sequence>]",
  // "inject <get|set> <name|command> <n> <code|errno> <value>", "hold <get|set> <name|command>", "held" (how
  // many calls wait in a hold), "release" (every hold; seed too).
  // The answer starts with "error: " when the command is refused.
  std::string control(std::string_view command_line);

  // Refused when another fault of the command already hits the same call.
  tl::expected<void, std::string> inject(const Fault& fault);

 private:
  Reply handle_locked(rtrpc::Direction direction, std::uint32_t command, std::vector<std::uint8_t> record,
                      CallRecord& call);
  // The logged calls whose sequence is above `after`.
  std::string call_log_json(std::uint64_t after) const;
  [[nodiscard]] bool held(rtrpc::Direction direction, std::uint32_t command) const;

  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<Hold> holds_;
  std::size_t waiting_ = 0;  // calls waiting in a hold
  ChipState state_;
  std::vector<Fault> faults_;
  std::deque<CallRecord> calls_;
  std::uint64_t next_sequence_ = 1;
};

}  // namespace platform::chipsim
