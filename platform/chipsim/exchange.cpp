#include "platform/chipsim/exchange.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/chipsim/descriptor.hpp"

namespace platform::chipsim {
namespace {

// The request out in one write and the reply back, mostly in one read: each write or read the simulator
// has to wait for is another wake-up of it or of this thread.
bool send_request(int fd, const RequestHeader& header, const void* record) {
  iovec parts[2] = {{const_cast<RequestHeader*>(&header), sizeof header}, {const_cast<void*>(record), header.length}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return false;
  const auto whole = sizeof header + header.length;
  if (static_cast<std::size_t>(sent) == whole) return true;
  // Cut short: the rest as it comes.
  if (static_cast<std::size_t>(sent) < sizeof header) {
    return write_all(fd, reinterpret_cast<const char*>(&header) + sent, sizeof header - sent) &&
           write_all(fd, record, header.length);
  }
  const std::size_t record_sent = static_cast<std::size_t>(sent) - sizeof header;
  return write_all(fd, static_cast<const char*>(record) + record_sent, header.length - record_sent);
}

// The memory descriptor that came with a reply, or -1.
int passed_descriptor(const msghdr& message) {
  auto& each = const_cast<msghdr&>(message);
  for (cmsghdr* part = CMSG_FIRSTHDR(&each); part != nullptr; part = CMSG_NXTHDR(&each, part)) {
    if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_RIGHTS && part->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(part), sizeof fd);
      return fd;
    }
  }
  return -1;
}

ChannelBlock* map_block(int memory) {
  struct stat status {};
  if (::fstat(memory, &status) != 0 || status.st_size < static_cast<off_t>(sizeof(ChannelBlock))) return nullptr;
  void* mapped = ::mmap(nullptr, sizeof(ChannelBlock), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<ChannelBlock*>(mapped);
}

// Whether the connection has something to read, or its end, within the bound.
bool answer_within(int connection, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{connection, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

int ask_for_channel(int connection, bool& broken, std::chrono::milliseconds bound) {
  broken = true;
  const RequestHeader header{.kind = RequestKind::channel, .length = 0};
  if (!write_all(connection, &header, sizeof header)) return -1;
  if (!answer_within(connection, bound)) return -1;
  ReplyHeader reply;
  iovec part{&reply, sizeof reply};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  do {
    got = ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return -1;
  Descriptor memory(passed_descriptor(message));
  if (static_cast<std::size_t>(got) < sizeof reply &&
      !read_all(connection, reinterpret_cast<char*>(&reply) + got, sizeof reply - static_cast<std::size_t>(got))) {
    return -1;
  }
  if (reply.length != 0 || (reply.error == 0 && memory.get() < 0)) return -1;
  broken = false;
  return reply.error == 0 ? memory.release() : -1;
}

ChannelBlock* open_channel(int connection, bool& broken) {
  const Descriptor memory(ask_for_channel(connection, broken));
  if (memory.get() < 0) return nullptr;
  // A block this client cannot map leaves the connection broken too: the simulator serves it in the
  // channel alone from now on.
  ChannelBlock* const block = map_block(memory.get());
  broken = block == nullptr;
  return block;
}

void close_channel(ChannelBlock* block) {
  if (block != nullptr) ::munmap(block, sizeof(ChannelBlock));
}

Outcome exchange_in_channel(ChannelBlock& block, KeptConnection connection, std::uint32_t& sequence,
                            const RequestHeader& header, void* record, ReplyHeader& reply) {
  block.request = header;
  if (header.length != 0) std::memcpy(block.record, record, header.length);
  const std::uint32_t mine = ++sequence;
  block.request_sequence.store(mine);
  const auto replied = [&] { return block.reply_sequence.load() == mine; };
  const auto usable = [&] {
    struct stat status {};
    return connection.inode == 0 || (::fstat(connection.fd, &status) == 0 && status.st_ino == connection.inode);
  };
  const bool rung = block.simulator_sleeping.load() == 0 ||
                    (usable() && ring_if_sleeping(block.simulator_sleeping, connection.fd));
  if (!rung || await(replied, kClientSpin, block.client_sleeping, connection.fd, usable, -1, -1) != Awaited::ready) {
    // The simulator is gone, or the descriptor is not the connection any more while the simulator may still
    // take the request: given up unless it was taken first.
    return give_up_request(block, mine) ? Outcome::unserved : Outcome::lost;
  }
  reply = block.reply;
  if (reply.length > header.length) return Outcome::lost;
  if (reply.length != 0) std::memcpy(record, block.record, reply.length);
  return Outcome::answered;
}

Outcome exchange_over_socket(int connection, const RequestHeader& header, void* record, ReplyHeader& reply) {
  if (!send_request(connection, header, record)) return Outcome::unserved;
  // The reply is at most the request's length, and nothing follows it on the connection.
  iovec parts[2] = {{&reply, sizeof reply}, {record, header.length}};
  ssize_t got = 0;
  do {
    got = ::readv(connection, parts, 2);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return Outcome::unserved;
  std::size_t record_got = 0;
  if (static_cast<std::size_t>(got) < sizeof reply) {
    if (!read_all(connection, reinterpret_cast<char*>(&reply) + got, sizeof reply - static_cast<std::size_t>(got))) {
      return Outcome::unserved;
    }
  } else {
    record_got = static_cast<std::size_t>(got) - sizeof reply;
  }
  const bool whole = reply.length <= header.length && record_got <= reply.length &&
                     read_all(connection, static_cast<char*>(record) + record_got, reply.length - record_got);
  return whole ? Outcome::answered : Outcome::lost;
}

}  // namespace platform::chipsim
