// The simulator's socket server: a connection carries one request after another, answered in order
// (those sent at once too, whatever the answers' size), a half-sent request holds up no other client,
// connections beyond the cap wait for a free one, idle connections are dropped, and run() returns only
// when no connection is served any more. A connection may become a channel: its exchanges answered in
// shared memory, by a thread that ends with the client, when idle or at the stop, giving back its place
// under the cap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/chipsim/exchange.hpp"
#include "platform/chipsim/protocol.hpp"
#include "platform/chipsim/server.hpp"
#include "rtrpc/catalogue.hpp"
#include "support/scratch_dir.hpp"

namespace platform::chipsim {
namespace {

// A client connection, closed at the end.
class Client {
 public:
  explicit Client(const std::string& path) : fd_(connect_to(path)) {
    // Only so that a broken server fails the test instead of hanging it.
    const timeval safety{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &safety, sizeof safety);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

  // One control exchange on this connection.
  std::optional<std::string> control(std::string_view command) const {
    return send(command) ? answer() : std::nullopt;
  }

  // A control request out, its answer left to answer().
  [[nodiscard]] bool send(std::string_view command) const {
    const RequestHeader header{.kind = RequestKind::control, .length = static_cast<std::uint32_t>(command.size())};
    return write_all(fd_, &header, sizeof header) && write_all(fd_, command.data(), command.size());
  }

  // The next answer on this connection.
  [[nodiscard]] std::optional<std::string> answer() const {
    ReplyHeader reply;
    if (!read_all(fd_, &reply, sizeof reply)) return std::nullopt;
    std::string body(reply.length, '\0');
    return read_all(fd_, body.data(), body.size()) ? std::optional(body) : std::nullopt;
  }

  // Whether the server has closed its end: a read that does not wait finds the end of the stream.
  [[nodiscard]] bool closed_by_server() const {
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fd_;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    auto listening = Server::listen(path_, limits);
    ASSERT_TRUE(listening) << listening.error();
    server_ = std::move(*listening);
    runner_ = std::thread([this] { result_ = server_->run(simulator_); });
  }
  void stop() {
    server_->stop();
    runner_.join();
  }
  void TearDown() override {
    if (runner_.joinable()) stop();
  }

  ostrel::test::ScratchDir scratch_;
  std::string path_ = (scratch_ / "chip.sock").string();
  Simulator simulator_;
  std::unique_ptr<Server> server_;
  std::thread runner_;
  tl::expected<void, std::string> result_;
};

// With one connection allowed, a request is answered only after the idle connection ahead of it has
// been dropped.
TEST_F(ServerTest, RequestBeyondTheCapWaitsUntilAnIdleConnectionIsDropped) {
  start({.max_connections = 1, .idle_timeout = std::chrono::milliseconds(50)});
  const Client idle(path_);
  const Client waiting(path_);
  EXPECT_EQ(waiting.control("seed"), "ok\n");
  EXPECT_TRUE(idle.closed_by_server());
}

TEST_F(ServerTest, RunReturnsOnlyWhenItsConnectionsHaveEnded) {
  start({.max_connections = 4, .idle_timeout = std::chrono::milliseconds(50)});
  const Client half_sent(path_);
  const std::uint32_t magic = kMagic;
  ASSERT_TRUE(write_all(half_sent.fd(), &magic, sizeof magic));
  // Accepted in order: once this one is answered, the first is being served.
  EXPECT_EQ(Client(path_).control("seed"), "ok\n");
  stop();
  EXPECT_TRUE(result_) << result_.error();
  EXPECT_TRUE(half_sent.closed_by_server());
}

TEST_F(ServerTest, OneConnectionCarriesRequestAfterRequest) {
  start({});
  const Client client(path_);
  EXPECT_EQ(client.control("seed ports 4"), "ok\n");
  EXPECT_EQ(client.control("inject get rtrpc_port_link_get 1 code 7"), "ok\n");
  EXPECT_EQ(client.control("inject get rtrpc_port_link_get 1 code 7"), "error: another fault already fails that call\n");
  EXPECT_EQ(client.control("seed"), "ok\n");
  EXPECT_EQ(client.control("log"), "[]\n");
}

// Far more answer than the socket holds: the server sends what the client takes, in order, and reads
// on once it is all gone.
TEST_F(ServerTest, RequestsSentAtOnceAreAnsweredInOrder) {
  start({});
  const Client client(path_);
  const std::string dump = client.control("dump").value_or("no answer");
  ASSERT_EQ(dump.front(), '{');
  // Sent in one write: the answers alone are to fill the socket.
  constexpr int kRequests = 400;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) {
    const std::string_view command = i % 2 == 0 ? "dump" : "log";
    const RequestHeader header{.kind = RequestKind::control, .length = static_cast<std::uint32_t>(command.size())};
    requests.append(reinterpret_cast<const char*>(&header), sizeof header).append(command);
  }
  ASSERT_TRUE(write_all(client.fd(), requests.data(), requests.size()));
  ASSERT_GT(dump.size() * kRequests / 2, 1U << 20);
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(client.answer(), i % 2 == 0 ? dump : "[]\n") << i;
  EXPECT_EQ(client.control("seed"), "ok\n");
}

// While one client has sent half a request, another is answered.
TEST_F(ServerTest, HalfSentRequestHoldsUpNoOtherClient) {
  start({});
  const Client half_sent(path_);
  const RequestHeader header{.kind = RequestKind::control, .length = 4};
  ASSERT_TRUE(write_all(half_sent.fd(), &header, sizeof header));
  ASSERT_TRUE(write_all(half_sent.fd(), "se", 2));
  const Client other(path_);
  EXPECT_EQ(other.control("log"), "[]\n");
  ASSERT_TRUE(write_all(half_sent.fd(), "ed", 2));
  EXPECT_EQ(half_sent.answer(), "ok\n");
}

TEST_F(ServerTest, ConnectionBreakingTheFramingIsClosed) {
  start({});
  const Client client(path_);
  const RequestHeader header{.magic = kMagic + 1, .kind = RequestKind::control, .length = 0};
  ASSERT_TRUE(write_all(client.fd(), &header, sizeof header));
  EXPECT_EQ(client.answer(), std::nullopt);
  EXPECT_EQ(Client(path_).control("log"), "[]\n");
}

struct Field {
  std::size_t at;  // in the message
  std::uint32_t value;
};

// A chip exchange's record: the 18-byte header, zero, and the message with these fields.
std::vector<std::uint8_t> record_of(std::string_view operation, std::initializer_list<Field> fields = {}) {
  const rtrpc::CatalogueEntry* entry = rtrpc::find_operation(operation);
  std::vector<std::uint8_t> record(rtrpc::kHeaderLength + entry->size, 0);
  for (const Field& field : fields) {
    std::memcpy(record.data() + rtrpc::kHeaderLength + field.at, &field.value, sizeof field.value);
  }
  return record;
}

std::uint32_t field_of(const std::vector<std::uint8_t>& record, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, record.data() + rtrpc::kHeaderLength + at, sizeof value);
  return value;
}

constexpr std::size_t kPortAt = 24;  // in the port operations' messages

RequestHeader header_of(std::string_view operation, std::size_t length) {
  const rtrpc::CatalogueEntry* entry = rtrpc::find_operation(operation);
  return RequestHeader{.kind = entry->direction == rtrpc::Direction::set ? RequestKind::set : RequestKind::get,
                       .command = entry->command,
                       .length = static_cast<std::uint32_t>(length)};
}

// A connection with its channel.
struct ChannelClient {
  explicit ChannelClient(const std::string& path) : connection(path) {
    bool broken = true;
    block = open_channel(connection.fd(), broken);
  }
  ~ChannelClient() { close_channel(block); }
  ChannelClient(const ChannelClient&) = delete;
  ChannelClient& operator=(const ChannelClient&) = delete;

  // One exchange in the channel: its outcome and the reply's errno; the record written back.
  std::pair<Outcome, int> exchange(const RequestHeader& header, std::vector<std::uint8_t>& record) {
    ReplyHeader reply{.error = -1, .length = 0};
    const Outcome outcome = exchange_in_channel(*block, {connection.fd(), 0}, sequence, header, record.data(), reply);
    return {outcome, reply.error};
  }

  Client connection;
  ChannelBlock* block = nullptr;
  std::uint32_t sequence = 0;
};

// The same exchanges in a channel and over a plain connection come back the same.
TEST_F(ServerTest, ChannelAnswersAsTheSocketDoes) {
  start({});
  ChannelClient channel(path_);
  ASSERT_NE(channel.block, nullptr);
  const Client plain(path_);
  struct Case {
    const char* operation;
    std::size_t length_change;  // added to the record's length
    int error;
  };
  const Case cases[] = {
      {"rtrpc_port_link_get", 0, 0},
      {"rtrpc_port_adminEnable_get", 0, 0},
      {"rtrpc_trunk_mode_get", 0, 0},
      {"rtrpc_port_link_get", 1, EINVAL},
      {"rtrpc_l2_addr_add", 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> in_channel = record_of(c.operation, {{kPortAt, 3}});
    in_channel.resize(in_channel.size() + c.length_change);
    std::vector<std::uint8_t> over_socket = in_channel;
    const RequestHeader header = header_of(c.operation, in_channel.size());
    EXPECT_EQ(channel.exchange(header, in_channel), std::pair(Outcome::answered, c.error)) << c.operation;
    ReplyHeader reply;
    EXPECT_EQ(exchange_over_socket(plain.fd(), header, over_socket.data(), reply), Outcome::answered) << c.operation;
    EXPECT_EQ(in_channel, over_socket) << c.operation;
  }
  const std::string log = plain.control("log").value_or("");
  EXPECT_NE(log.find("\"seq\":10,"), std::string::npos) << log;
  // An injected errno comes back as the reply's.
  EXPECT_EQ(plain.control("inject get rtrpc_port_link_get 1 errno 5"), "ok\n");
  std::vector<std::uint8_t> record = record_of("rtrpc_port_link_get", {{kPortAt, 3}});
  EXPECT_EQ(channel.exchange(header_of("rtrpc_port_link_get", record.size()), record),
            std::pair(Outcome::answered, EIO));
}

// Doorbell bytes the simulator's side did not need wait in its socket: each costs one more look.
TEST_F(ServerTest, StaleDoorbellBytesCostOnlyALook) {
  start({});
  ChannelClient channel(path_);
  ASSERT_NE(channel.block, nullptr);
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(write_all(channel.connection.fd(), "\0\0", round % 3));
    std::vector<std::uint8_t> record = record_of("rtrpc_port_link_get", {{kPortAt, 1}});
    ASSERT_EQ(channel.exchange(header_of("rtrpc_port_link_get", record.size()), record),
              std::pair(Outcome::answered, 0))
        << round;
    // Now and then long enough for the simulator's side to sleep.
    if (round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A connection asking for a channel with another request behind it is refused one, and served on.
TEST_F(ServerTest, ChannelAskedWithRequestsBehindIsRefused) {
  start({});
  const Client client(path_);
  const RequestHeader ask{.kind = RequestKind::channel, .length = 0};
  ASSERT_TRUE(write_all(client.fd(), &ask, sizeof ask));
  ASSERT_TRUE(client.send("log"));
  ReplyHeader refusal;
  ASSERT_TRUE(read_all(client.fd(), &refusal, sizeof refusal));
  EXPECT_EQ(refusal.error, EBUSY);
  EXPECT_EQ(client.answer(), "[]\n");
}

enum class ChannelEnd { client_closes, idle, stop };

// With one place under the cap, a channel's thread holds it until the channel ends: the client goes,
// the channel falls idle, or the server stops. Then the place is free again (or run() has returned).
TEST_F(ServerTest, ChannelEndsAndGivesBackItsPlace) {
  struct Case {
    const char* name;
    ChannelEnd end;
  };
  for (const Case& c : {Case{"client closes", ChannelEnd::client_closes}, Case{"idle", ChannelEnd::idle},
                        Case{"stop", ChannelEnd::stop}}) {
    SCOPED_TRACE(c.name);
    start({.max_connections = 1, .idle_timeout = std::chrono::milliseconds(c.end == ChannelEnd::idle ? 50 : 60'000)});
    auto channel = std::make_unique<ChannelClient>(path_);
    ASSERT_NE(channel->block, nullptr);
    std::vector<std::uint8_t> record = record_of("rtrpc_port_link_get", {{kPortAt, 1}});
    const RequestHeader header = header_of("rtrpc_port_link_get", record.size());
    ASSERT_EQ(channel->exchange(header, record), std::pair(Outcome::answered, 0));
    if (c.end == ChannelEnd::stop) {
      stop();
      EXPECT_TRUE(result_) << result_.error();
      EXPECT_TRUE(channel->connection.closed_by_server());
      continue;
    }
    if (c.end == ChannelEnd::client_closes) channel.reset();
    // Waits for the place (the client's wait on its socket is bounded).
    EXPECT_EQ(Client(path_).control("log").value_or("no answer").substr(0, 8), "[{\"seq\":");
    if (channel) {
      // The channel it dropped: the next request finds the connection gone, before it was taken.
      EXPECT_EQ(channel->exchange(header, record).first, Outcome::unserved);
    }
    stop();
  }
}

// A client with a request always waiting never lets its channel's thread sleep: the stop ends the
// channel all the same, and run() returns.
TEST_F(ServerTest, StopEndsABusyChannel) {
  start({});
  ChannelClient channel(path_);
  ASSERT_NE(channel.block, nullptr);
  std::vector<std::uint8_t> record = record_of("rtrpc_port_link_get", {{kPortAt, 1}});
  channel.block->request = header_of("rtrpc_port_link_get", record.size());
  std::memcpy(channel.block->record, record.data(), record.size());
  std::atomic<bool> stopped{false};
  std::thread flood([&] {
    // A new request before each answer is in; the doorbell after the first, should the channel's thread
    // sleep already.
    channel.block->request_sequence.fetch_add(1);
    ring_if_sleeping(channel.block->simulator_sleeping, channel.connection.fd());
    while (!stopped.load()) channel.block->request_sequence.fetch_add(1);
  });
  while (channel.block->reply_sequence.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop();
  stopped.store(true);
  flood.join();
  EXPECT_TRUE(result_) << result_.error();
}

// Threads each with a channel of their own, at once: each gets its own answers.
TEST_F(ServerTest, ChannelsServeThreadsAtOnce) {
  start({});
  std::vector<std::string> wrong(8);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      ChannelClient channel(path_);
      if (channel.block == nullptr) {
        wrong[t] = "no channel";
        return;
      }
      for (std::uint32_t round = 0; round < 300 && wrong[t].empty(); ++round) {
        // Port at 20, speed at 8, frame length at 4.
        const std::uint32_t frame = 1000 + t * 100 + round % 50;
        std::vector<std::uint8_t> set =
            record_of("rtrpc_switch_portMaxPktLenLinkSpeed_set", {{20, t}, {8, 1}, {4, frame}});
        std::vector<std::uint8_t> get = record_of("rtrpc_switch_portMaxPktLenLinkSpeed_get", {{20, t}, {8, 1}});
        if (channel.exchange(header_of("rtrpc_switch_portMaxPktLenLinkSpeed_set", set.size()), set) !=
                std::pair(Outcome::answered, 0) ||
            channel.exchange(header_of("rtrpc_switch_portMaxPktLenLinkSpeed_get", get.size()), get) !=
                std::pair(Outcome::answered, 0)) {
          wrong[t] = "an exchange failed";
        } else if (field_of(get, 4) != frame) {
          wrong[t] = "another thread's answer in round " + std::to_string(round);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& answer : wrong) EXPECT_EQ(answer, "");
}

// The channel's memory is the simulator's as much as the client's: the client cannot resize it (a
// block shrunk under the simulator's mapping would kill the simulator at its next look), and the channel
// serves on.
TEST_F(ServerTest, ClientCannotResizeTheChannelsMemory) {
  start({});
  const Client client(path_);
  bool broken = true;
  const int memory = ask_for_channel(client.fd(), broken);
  ASSERT_GE(memory, 0);
  ASSERT_FALSE(broken);
  EXPECT_NE(::ftruncate(memory, 0), 0);
  EXPECT_NE(::ftruncate(memory, 2 * sizeof(ChannelBlock)), 0);
  void* const mapped = ::mmap(nullptr, sizeof(ChannelBlock), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  ::close(memory);
  ASSERT_NE(mapped, MAP_FAILED);
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> record = record_of("rtrpc_port_link_get", {{kPortAt, 1}});
  ReplyHeader answer{.error = -1, .length = 0};
  EXPECT_EQ(exchange_in_channel(*static_cast<ChannelBlock*>(mapped), {client.fd(), 0}, sequence,
                                header_of("rtrpc_port_link_get", record.size()), record.data(), answer),
            Outcome::answered);
  EXPECT_EQ(answer.error, 0);
  ::munmap(mapped, sizeof(ChannelBlock));
}

// This process's descriptors all taken (under a lowered limit) but `spare`, while it lives or until
// released: the server's accepts fail with EMFILE.
class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(std::size_t spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
      taken_.push_back(fd);
    }
    for (std::size_t n = 0; n < spare && !taken_.empty(); ++n) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsTaken() { release(); }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  void release() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// Only so that a server that never takes the client fails the test soon.
void wait_for_answers_at_most(const Client& client, std::chrono::seconds bound) {
  const timeval limit{.tv_sec = bound.count(), .tv_usec = 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// A client that came while the process had no descriptor left waits in the listen queue: it is taken
// once descriptors are free again, whether a connection of the server's has gone since or none had.
TEST_F(ServerTest, AClientThatCameWithoutFreeDescriptorsIsTakenOnceThereAreSome) {
  for (const bool connection_goes : {true, false}) {
    SCOPED_TRACE(connection_goes ? "a connection goes" : "no connection");
    start({.threads = 1});
    auto first = std::make_unique<Client>(path_);
    ASSERT_EQ(first->control("seed"), "ok\n");
    if (!connection_goes) first.reset();
    DescriptorsTaken taken(1);
    const Client waiting(path_);
    wait_for_answers_at_most(waiting, std::chrono::seconds(20));
    ASSERT_TRUE(waiting.send("seed"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // for the server to try its accept
    taken.release();
    first.reset();
    EXPECT_EQ(waiting.answer(), "ok\n") << "the client was never taken";
    stop();
  }
}

TEST_F(ServerTest, StopWithoutConnectionsEndsRun) {
  start({});
  stop();
  EXPECT_TRUE(result_) << result_.error();
}

TEST(ServerListenTest, RefusesAPathTooLongForAUnixSocket) {
  const auto listening = Server::listen("/tmp/" + std::string(200, 'x'));
  ASSERT_FALSE(listening);
  EXPECT_EQ(listening.error().rfind("socket path too long: /tmp/xxx", 0), 0U) << listening.error();
}

}  // namespace
}  // namespace platform::chipsim
