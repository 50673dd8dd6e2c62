// LD_PRELOAD interposer: stands in for the SDK's kernel driver behind the raw socket of the chip RPC.
// socket(AF_INET, SOCK_RAW, 255) gives a placeholder descriptor (a duplicate of one the process keeps);
// setsockopt/getsockopt at level 0 on it carry the record to the chip simulator named by
// $CHIPSIM_SOCKET and back, in the shared-memory channel of a connection each thread keeps, so that a
// call costs about what the kernel's driver would: its system calls are the placeholder's own three.
// Everything else, and every call while the variable is unset, goes to the C library unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/chipsim/exchange.hpp"
#include "platform/chipsim/protocol.hpp"
#include "rtrpc/transport.hpp"

namespace {

using SocketFn = int (*)(int, int, int);
using SetOptionFn = int (*)(int, int, int, const void*, socklen_t);
using GetOptionFn = int (*)(int, int, int, void*, socklen_t*);
using CloseFn = int (*)(int);

template <typename Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using rtrpc::kRpcLevel;
using rtrpc::kRpcProtocol;

constexpr int kTrackedDescriptors = 1 << 16;

// The inode of the placeholder handed out under each descriptor number, 0 for none. A descriptor can
// be closed without the interposed close() (dup2, close_range, a raw system call) and its number given
// to an ordinary socket: only a descriptor that still is the placeholder carries the chip RPC.
std::atomic<ino_t> placeholder_inodes[kTrackedDescriptors];

ino_t inode_of(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// The placeholder every other one duplicates, so that the inode of each is known without asking: its
// inode above its descriptor's 16 bits, 0 while there is none.
std::atomic<std::uint64_t> kept_placeholder{0};
constexpr std::uint64_t kDescriptorBits = 0xFFFF;

int kept_descriptor(std::uint64_t kept) { return static_cast<int>(kept & kDescriptorBits); }
ino_t kept_inode(std::uint64_t kept) { return static_cast<ino_t>(kept >> 16); }

bool is_rpc_descriptor(int fd) {
  if (fd < 0 || fd >= kTrackedDescriptors) return false;
  const ino_t placeholder = placeholder_inodes[fd].load();
  if (placeholder == 0) return false;
  if (inode_of(fd) == placeholder) return true;
  // Not the placeholder any more. Should the kept one have gone the same way (its number closed without
  // the interposed close() and given to something else), the next placeholder is made anew.
  std::uint64_t kept = kept_placeholder.load();
  if (kept != 0 && kept_inode(kept) == placeholder && inode_of(kept_descriptor(kept)) != placeholder) {
    kept_placeholder.compare_exchange_strong(kept, 0);
  }
  return false;
}

// A placeholder with the close-on-exec flag as asked: a duplicate of the kept one, made first if need be.
int new_placeholder(SocketFn real_socket, bool close_on_exec) {
  for (;;) {
    std::uint64_t kept = kept_placeholder.load();
    if (kept != 0) {
      const int fd = ::fcntl(kept_descriptor(kept), close_on_exec ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
      if (fd >= kTrackedDescriptors) {
        next_definition<CloseFn>("close")(fd);
        errno = EMFILE;
        return -1;
      }
      if (fd >= 0) {
        placeholder_inodes[fd].store(kept_inode(kept));
        return fd;
      }
      if (errno != EBADF) return -1;
      // Closed without the interposed close(): made anew.
      kept_placeholder.compare_exchange_strong(kept, 0);
      continue;
    }
    const int made = real_socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (made < 0) return -1;
    const ino_t inode = inode_of(made);
    const bool keepable = made <= static_cast<int>(kDescriptorBits) && inode != 0 && inode < (ino_t{1} << 48);
    std::uint64_t none = 0;
    if (keepable && kept_placeholder.compare_exchange_strong(
                        none, (static_cast<std::uint64_t>(inode) << 16) | static_cast<std::uint64_t>(made))) {
      continue;
    }
    next_definition<CloseFn>("close")(made);
    if (!keepable) {
      errno = EMFILE;
      return -1;
    }
    // Another thread's is kept: duplicated on the next turn.
  }
}

// Every close() of the process passes here: the common case, a descriptor that never was a placeholder,
// only reads, so that threads closing neighbouring descriptors do not contend for the slots' cache line.
void forget_descriptor(int fd) {
  if (fd < 0 || fd >= kTrackedDescriptors) return;
  if (placeholder_inodes[fd].load(std::memory_order_acquire) != 0) placeholder_inodes[fd].store(0);
  std::uint64_t kept = kept_placeholder.load(std::memory_order_acquire);
  if (kept != 0 && kept_descriptor(kept) == fd) kept_placeholder.compare_exchange_strong(kept, 0);
}

// Counts the forks this process came through, so that a connection knows it was made in another process
// without asking the kernel for the process id at every exchange.
std::atomic<unsigned> fork_generation{0};

__attribute__((constructor)) void count_forks() {
  ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); });
}

const char* simulator_socket() {
  const char* path = std::getenv(platform::chipsim::kSocketVariable);
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// This thread's connection to the simulator, kept from one exchange to the next, and the channel it
// carries when the simulator gave one. It is checked before each use: a forked child inherits its
// parent's copy (whose exchanges must not mix with the parent's), and the process may have closed the
// descriptor without the interposed close() and reused its number.
class SimulatorConnection {
 public:
  SimulatorConnection() = default;
  ~SimulatorConnection() { drop(); }
  SimulatorConnection(const SimulatorConnection&) = delete;
  SimulatorConnection& operator=(const SimulatorConnection&) = delete;

  // Whether there is a connection, kept or new; false with errno when the simulator cannot be reached.
  // `reused` tells whether it was kept from an earlier exchange.
  bool ready(const char* path, bool& reused) {
    // In the channel the descriptor is checked only when the exchange needs it.
    reused = fd_ >= 0 && generation_ == fork_generation.load() && (channel_ != nullptr || inode_of(fd_) == inode_) &&
             std::strcmp(path_, path) == 0;
    if (reused) return true;
    drop();
    if (std::strlen(path) >= sizeof path_) {
      errno = ENAMETOOLONG;
      return false;
    }
    const int fd = platform::chipsim::connect_to(path);
    if (fd < 0) return false;
    bool broken = false;
    channel_ = platform::chipsim::open_channel(fd, broken);
    if (broken) {
      next_definition<CloseFn>("close")(fd);
      errno = EIO;
      return false;
    }
    fd_ = fd;
    generation_ = fork_generation.load();
    inode_ = inode_of(fd);
    sequence_ = 0;
    std::strcpy(path_, path);
    return true;
  }

  // One exchange: in the channel, or over the socket without one. A record too long for the channel
  // goes on a connection of its own, which leaves nothing to send again.
  platform::chipsim::Outcome exchange(const platform::chipsim::RequestHeader& header, void* record,
                                      platform::chipsim::ReplyHeader& reply) const {
    using platform::chipsim::Outcome;
    if (channel_ == nullptr) return platform::chipsim::exchange_over_socket(fd_, header, record, reply);
    if (header.length <= platform::chipsim::kChannelRecordCapacity) {
      return platform::chipsim::exchange_in_channel(*channel_, {fd_, inode_}, sequence_, header, record, reply);
    }
    const int own = platform::chipsim::connect_to(path_);
    if (own < 0) return Outcome::lost;
    const Outcome outcome = platform::chipsim::exchange_over_socket(own, header, record, reply);
    next_definition<CloseFn>("close")(own);
    return outcome == Outcome::answered ? Outcome::answered : Outcome::lost;
  }

  // Closes the connection, but only where it is still this process's own: in a forked child the
  // inherited copy is closed (the parent's stays open), a descriptor whose number now names something
  // else is left alone. The channel's mapping is this process's own in any case.
  void drop() {
    platform::chipsim::close_channel(channel_);
    channel_ = nullptr;
    if (fd_ >= 0 && inode_of(fd_) == inode_) next_definition<CloseFn>("close")(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  unsigned generation_ = 0;
  ino_t inode_ = 0;
  platform::chipsim::ChannelBlock* channel_ = nullptr;
  mutable std::uint32_t sequence_ = 0;
  char path_[108] = {};  // a Unix socket's path fits sockaddr_un's 108 bytes
};

thread_local SimulatorConnection connection;

// One exchange with the simulator: 0 with the record written back, or -1 with errno.
int forward(platform::chipsim::RequestKind kind, int command, void* record, socklen_t length, socklen_t* length_out) {
  using platform::chipsim::Outcome;
  const char* path = simulator_socket();
  if (path == nullptr) {
    errno = ENOPROTOOPT;
    return -1;
  }
  const int saved_errno = errno;
  const platform::chipsim::RequestHeader header{
      .kind = kind, .command = static_cast<std::uint32_t>(command), .length = length};
  platform::chipsim::ReplyHeader reply;
  bool reused = false;
  if (!connection.ready(path, reused)) return -1;
  Outcome outcome = connection.exchange(header, record, reply);
  // A kept connection may have been dropped by the simulator (idle, or a simulator since restarted)
  // before it took the request: it was not served, and goes once more on a new connection.
  if (outcome == Outcome::unserved && reused) {
    connection.drop();
    if (!connection.ready(path, reused)) return -1;
    outcome = connection.exchange(header, record, reply);
  }
  if (outcome != Outcome::answered) {
    connection.drop();
    errno = EIO;
    return -1;
  }
  if (reply.error != 0) {
    errno = reply.error;
    return -1;
  }
  if (length_out != nullptr) *length_out = reply.length;
  errno = saved_errno;
  return 0;
}

}  // namespace

extern "C" {

int socket(int domain, int type, int protocol) {
  static const auto real_socket = next_definition<SocketFn>("socket");
  const bool rpc = domain == AF_INET && (type & 0xF) == SOCK_RAW && protocol == kRpcProtocol;
  if (!rpc || simulator_socket() == nullptr) return real_socket(domain, type, protocol);
  return new_placeholder(real_socket, (type & SOCK_CLOEXEC) != 0);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  static const auto real_setsockopt = next_definition<SetOptionFn>("setsockopt");
  if (level != kRpcLevel || !is_rpc_descriptor(fd)) return real_setsockopt(fd, level, name, value, length);
  // The driver writes the result and the message back into the caller's record, as the kernel does.
  return forward(platform::chipsim::RequestKind::set, name, const_cast<void*>(value), length, nullptr);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  static const auto real_getsockopt = next_definition<GetOptionFn>("getsockopt");
  if (level != kRpcLevel || !is_rpc_descriptor(fd)) return real_getsockopt(fd, level, name, value, length);
  return forward(platform::chipsim::RequestKind::get, name, value, *length, length);
}

int close(int fd) {
  static const auto real_close = next_definition<CloseFn>("close");
  forget_descriptor(fd);
  return real_close(fd);
}

}  // extern "C"
