#include "platform/chipsim/channel_server.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "platform/chipsim/channel.hpp"
#include "platform/chipsim/descriptor.hpp"

namespace platform::chipsim {
namespace {

// The block mapped, unmapped at the end unless released.
class Mapping {
 public:
  explicit Mapping(int memory)
      : block_(::mmap(nullptr, sizeof(ChannelBlock), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0)) {}
  explicit Mapping(void* block) : block_(block) {}
  ~Mapping() {
    if (block_ != MAP_FAILED) ::munmap(block_, sizeof(ChannelBlock));
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  [[nodiscard]] bool mapped() const { return block_ != MAP_FAILED; }
  [[nodiscard]] ChannelBlock& block() const { return *static_cast<ChannelBlock*>(block_); }
  void* release() { return std::exchange(block_, MAP_FAILED); }

 private:
  void* block_;
};

// The answer to the channel request, with the memory's descriptor.
bool send_channel(int connection, int memory) {
  ReplyHeader reply{.error = 0, .length = 0};
  iovec part{&reply, sizeof reply};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* const rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof memory);
  std::memcpy(CMSG_DATA(rights), &memory, sizeof memory);
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(connection, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // The connection's socket is empty: the client waits for this answer before it sends anything more.
  return sent == static_cast<ssize_t>(sizeof reply);
}

// Takes the channel's requests in turn and answers them, until the client goes, the channel falls idle,
// the server stops (`stop` readable while it sleeps, `stopping` between requests, for a client that
// never lets it sleep) or the client breaks the protocol.
void serve_channel(Simulator& simulator, ChannelBlock& block, int connection, int stop,
                   const std::atomic<bool>& stopping, int idle_ms) {
  std::uint32_t last = 0;
  while (!stopping.load()) {
    const auto asked = [&] { return block.request_sequence.load() != last; };
    const auto always = [] { return true; };
    if (await(asked, kSimulatorSpin, block.simulator_sleeping, connection, always, stop, idle_ms) != Awaited::ready) return;
    const std::uint32_t sequence = block.request_sequence.load();
    // Taken from here on: a client that finds the connection gone now knows not to send it again.
    if (!take_request(block, last, sequence)) return;
    const RequestHeader header = block.request;
    if (header.magic != kMagic || header.length > kChannelRecordCapacity ||
        (header.kind != RequestKind::set && header.kind != RequestKind::get)) {
      return;
    }
    const auto direction = header.kind == RequestKind::set ? rtrpc::Direction::set : rtrpc::Direction::get;
    std::vector<std::uint8_t> record(block.record, block.record + header.length);
    const Reply reply = simulator.handle(direction, header.command, std::move(record));
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(reply.record.size(), header.length));
    if (length != 0) std::memcpy(block.record, reply.record.data(), length);
    block.reply = ReplyHeader{.error = reply.error, .length = length};
    block.reply_sequence.store(sequence);
    last = sequence;
    if (!ring_if_sleeping(block.client_sleeping, connection)) return;
  }
}

}  // namespace

ChannelThreads::~ChannelThreads() {
  stopping_.store(true);
  for (Running& running : running_) running.thread.join();
}

Handover ChannelThreads::open(int connection, int& error) {
  // Sealed at its size: a client that shrank it would kill the simulator at its next look at the block.
  Descriptor memory(::memfd_create("chipsim-channel", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (memory.get() < 0 || ::ftruncate(memory.get(), sizeof(ChannelBlock)) != 0 ||
      ::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    error = errno;
    return Handover::refused;
  }
  Mapping mapping(memory.get());
  if (!mapping.mapped()) {
    error = errno;
    return Handover::refused;
  }
  new (&mapping.block()) ChannelBlock();
  if (!send_channel(connection, memory.get())) return Handover::broken;

  const std::lock_guard lock(mutex_);
  running_.remove_if([](Running& running) {
    if (!running.ended.load()) return false;
    running.thread.join();
    return true;
  });
  Running& running = running_.emplace_back();
  try {
    running.thread = std::thread([this, connection, block = &mapping.block(), &running] {
      serve(connection, block);
      running.ended.store(true);
    });
    mapping.release();  // the thread's now
  } catch (const std::system_error&) {
    // The client has the channel but nobody serves it: the connection's end tells it so.
    running_.pop_back();
    return Handover::broken;
  }
  return Handover::done;
}

void ChannelThreads::serve(int connection, void* block) {
  {
    const Descriptor owned(connection);
    const Mapping mapping(block);
    serve_channel(simulator_, mapping.block(), connection, stop_, stopping_, static_cast<int>(idle_timeout_.count()));
  }
  ended_();
}

}  // namespace platform::chipsim
