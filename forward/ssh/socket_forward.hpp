#pragma once
// The forward's own thread and what it shares with its client: the current state, the status
// items waiting for the receiver, and the pipe that asks the thread to close. Private to the
// forward library.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

#include "forward/forward_client.hpp"

namespace kestrelyn::forward::detail {

struct ForwardShared {
  ForwardShared();
  ForwardShared(const ForwardShared&) = delete;
  ForwardShared& operator=(const ForwardShared&) = delete;
  ~ForwardShared();

  // Writes the state (for the readers of status()) and queues it for the receiver.
  void report(status::ForwardStatus state);
  // Queues an item without writing the state (Init, which the state already holds).
  void push(StatusItem item);
  void fail(error::ForwardError failure);
  // Nothing more will be queued.
  void end();
  void request_close();

  std::atomic<status::ForwardStatus> state{status::ForwardStatus::Init};
  std::atomic<bool> running{false};
  // The thread watches the read end; both ends live as long as this, so a late close request
  // never writes into a closed pipe.
  int wake_read{-1};
  int wake_write{-1};

  std::mutex mutex;
  std::deque<StatusItem> items;
  bool ended{false};
  // Set by the receiver while it lives; called under `mutex` after each change, so it never
  // runs once the receiver has unhooked it.
  std::function<void()> notify;
};

// The forward thread's body: connect, authenticate, bind the local socket, prove the remote
// socket answers, then serve until a close request or the session's end.
void create_socket_forward(std::shared_ptr<ForwardShared> shared, remote::RemoteClient client,
                           host_key::HostKeyPolicy policy, ssh::SessionLimits limits,
                           std::filesystem::path socket_path);

}  // namespace kestrelyn::forward::detail
