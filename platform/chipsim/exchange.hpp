// The client's side of a chip exchange with the simulator, in the channel or over the socket. Built
// into the interposer too: no exceptions, no allocation.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include "platform/chipsim/channel.hpp"
#include "platform/chipsim/protocol.hpp"

namespace platform::chipsim {

// What became of a request: answered; unserved (the connection failed before the simulator took it, so
// it may go again on a new one); lost (taken, or maybe taken, with no whole answer: it must not go again).
enum class Outcome { answered, unserved, lost };

// How long the simulator may take to answer the ask for a channel. A simulator at its cap of connections
// takes a new client once an idle one has been dropped (after 5 s by default); one that has not answered
// in twice that is taken as not serving.
inline constexpr std::chrono::milliseconds kChannelAskBound{10000};

// Asks the simulator for a channel on a connection that carries nothing else yet: the channel memory's
// descriptor, or -1 with `broken` false when the simulator has none to give (the connection serves on
// over the socket) or true when the connection failed or no answer came within the bound.
int ask_for_channel(int connection, bool& broken, std::chrono::milliseconds bound = kChannelAskBound);
// The same, with the block mapped (and its descriptor closed): nullptr when there is none.
ChannelBlock* open_channel(int connection, bool& broken);
void close_channel(ChannelBlock* block);

// The connection's descriptor and its inode: only when the exchange needs the descriptor (the simulator
// sleeps, or this thread is to) is it checked to be still the connection, and not a number the process
// has closed behind the client's back and reused. Inode 0 skips the check.
struct KeptConnection {
  int fd;
  ino_t inode;
};

// One exchange in the channel; the record (header.length bytes, at most kChannelRecordCapacity) is
// written back with the reply. `sequence` is the channel's last one, advanced here. A connection that
// is not the connection any more counts as the simulator gone.
Outcome exchange_in_channel(ChannelBlock& block, KeptConnection connection, std::uint32_t& sequence,
                            const RequestHeader& header, void* record, ReplyHeader& reply);

// One exchange over the socket. A failure before the reply's header counts as unserved.
Outcome exchange_over_socket(int connection, const RequestHeader& header, void* record, ReplyHeader& reply);

}  // namespace platform::chipsim
