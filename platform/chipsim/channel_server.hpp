// The simulator's side of the channels (see channel.hpp): each served on a thread of its own until its
// client goes (the connection's end), it falls idle or the server stops.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "platform/chipsim/simulator.hpp"

namespace platform::chipsim {

enum class Handover {
  done,     // the connection is served in its channel now, by a thread that owns it
  refused,  // nothing was sent: the connection serves on over the socket, with this errno as the answer
  broken,   // the connection is to be closed
};

class ChannelThreads {
 public:
  // `stop` readable ends every sleeping channel; `ended` runs at the end of each channel's thread.
  ChannelThreads(Simulator& simulator, int stop, std::chrono::milliseconds idle_timeout, std::function<void()> ended)
      : simulator_(simulator), stop_(stop), idle_timeout_(idle_timeout), ended_(std::move(ended)) {}
  // Ends every channel, a busy one once its request is answered, and waits for their threads: make `stop`
  // readable first, for those that sleep.
  ~ChannelThreads();
  ChannelThreads(const ChannelThreads&) = delete;
  ChannelThreads& operator=(const ChannelThreads&) = delete;

  // Makes a channel for this connection (which no epoll set watches any more), sends it and serves it.
  Handover open(int connection, int& error);

 private:
  struct Running {
    std::thread thread;
    std::atomic<bool> ended{false};
  };

  void serve(int connection, void* block);

  Simulator& simulator_;
  const int stop_;
  const std::chrono::milliseconds idle_timeout_;
  const std::function<void()> ended_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::list<Running> running_;
};

}  // namespace platform::chipsim
