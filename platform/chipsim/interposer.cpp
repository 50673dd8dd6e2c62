// LD_PRELOAD interposer: stands in for the SDK's kernel driver behind the raw socket of the chip RPC.
// socket(AF_INET, SOCK_RAW, 255) gives a placeholder descriptor; setsockopt/getsockopt at level 0 on it
// carry the record to the chip simulator named by $CHIPSIM_SOCKET and back, on a connection each thread
// keeps, so that a call costs about what the kernel's driver would. Everything else, and every call
// while the variable is unset, goes to the C library unchanged.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

bool is_rpc_descriptor(int fd) {
  if (fd < 0 || fd >= kTrackedDescriptors) return false;
  const ino_t placeholder = placeholder_inodes[fd].load();
  return placeholder != 0 && inode_of(fd) == placeholder;
}

void remember_placeholder(int fd) { placeholder_inodes[fd].store(inode_of(fd)); }

// Every close() of the process passes here: the common case, a descriptor that never was a placeholder,
// only reads, so that threads closing neighbouring descriptors do not contend for the slots' cache line.
void forget_descriptor(int fd) {
  if (fd < 0 || fd >= kTrackedDescriptors) return;
  if (placeholder_inodes[fd].load(std::memory_order_acquire) != 0) placeholder_inodes[fd].store(0);
}

const char* simulator_socket() {
  const char* path = std::getenv(platform::chipsim::kSocketVariable);
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// This thread's connection to the simulator, kept from one exchange to the next. It is checked before
// each use: a forked child inherits its parent's copy (whose exchanges must not mix with the parent's),
// and the process may have closed the descriptor without the interposed close() and reused its number.
class SimulatorConnection {
 public:
  SimulatorConnection() = default;
  ~SimulatorConnection() { drop(); }
  SimulatorConnection(const SimulatorConnection&) = delete;
  SimulatorConnection& operator=(const SimulatorConnection&) = delete;

  // The descriptor, kept or new; -1 with errno when the simulator cannot be reached. `reused` tells
  // whether it was kept from an earlier exchange.
  int get(const char* path, bool& reused) {
    reused = fd_ >= 0 && pid_ == ::getpid() && inode_of(fd_) == inode_ && std::strcmp(path_, path) == 0;
    if (reused) return fd_;
    drop();
    if (std::strlen(path) >= sizeof path_) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = platform::chipsim::connect_to(path);
    if (fd < 0) return -1;
    fd_ = fd;
    pid_ = ::getpid();
    inode_ = inode_of(fd);
    std::strcpy(path_, path);
    return fd_;
  }

  // Closes the connection, but only where it is still this process's own: in a forked child the
  // inherited copy is closed (the parent's stays open), a descriptor whose number now names something
  // else is left alone.
  void drop() {
    if (fd_ >= 0 && inode_of(fd_) == inode_) next_definition<CloseFn>("close")(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  pid_t pid_ = 0;
  ino_t inode_ = 0;
  char path_[108] = {};  // a Unix socket's path fits sockaddr_un's 108 bytes
};

thread_local SimulatorConnection connection;

// The request out in one write and the reply back, mostly in one read: each write or read the simulator
// has to wait for is another wake-up of it or of this thread.
bool send_request(int fd, const platform::chipsim::RequestHeader& header, const void* record) {
  iovec parts[2] = {{const_cast<platform::chipsim::RequestHeader*>(&header), sizeof header},
                    {const_cast<void*>(record), header.length}};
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
    return platform::chipsim::write_all(fd, reinterpret_cast<const char*>(&header) + sent, sizeof header - sent) &&
           platform::chipsim::write_all(fd, record, header.length);
  }
  const std::size_t record_sent = static_cast<std::size_t>(sent) - sizeof header;
  return platform::chipsim::write_all(fd, static_cast<const char*>(record) + record_sent, header.length - record_sent);
}

// The request out and the reply back on one connection; false when the connection failed before the
// reply's header came, `answered` false when the reply was malformed or cut short after it.
bool exchange_on(int fd, const platform::chipsim::RequestHeader& header, void* record,
                 platform::chipsim::ReplyHeader& reply, bool& answered) {
  answered = false;
  if (!send_request(fd, header, record)) return false;
  // The reply is at most the request's length, and nothing follows it on the connection.
  iovec parts[2] = {{&reply, sizeof reply}, {record, header.length}};
  ssize_t got = 0;
  do {
    got = ::readv(fd, parts, 2);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  std::size_t record_got = 0;
  if (static_cast<std::size_t>(got) < sizeof reply) {
    if (!platform::chipsim::read_all(fd, reinterpret_cast<char*>(&reply) + got, sizeof reply - got)) return false;
  } else {
    record_got = static_cast<std::size_t>(got) - sizeof reply;
  }
  answered = reply.length <= header.length && record_got <= reply.length &&
             platform::chipsim::read_all(fd, static_cast<char*>(record) + record_got, reply.length - record_got);
  return true;
}

// One exchange with the simulator: 0 with the record written back, or -1 with errno.
int forward(platform::chipsim::RequestKind kind, int command, void* record, socklen_t length, socklen_t* length_out) {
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
  bool answered = false;
  int fd = connection.get(path, reused);
  if (fd < 0) return -1;
  // A kept connection may have been dropped by the simulator (idle, or a simulator since restarted)
  // before it read the request: it was not served, and goes once more on a new connection.
  if (!exchange_on(fd, header, record, reply, answered) && reused) {
    connection.drop();
    fd = connection.get(path, reused);
    if (fd < 0) return -1;
    exchange_on(fd, header, record, reply, answered);
  }
  if (!answered) {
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
  const int fd = real_socket(AF_UNIX, SOCK_STREAM | (type & SOCK_CLOEXEC), 0);
  if (fd >= kTrackedDescriptors) {
    next_definition<CloseFn>("close")(fd);
    errno = EMFILE;
    return -1;
  }
  if (fd >= 0) remember_placeholder(fd);
  return fd;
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
