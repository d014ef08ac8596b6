#pragma once
// What the session's reader and output task ask its socket writer to do, and the bounded queue
// between them. The writer never races a receive against its timers: it waits for "something
// may have changed" and then takes what is there, so no command is lost to a timer that fired at
// the same moment.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/wake_signal.hpp"
#include "core/terminal/session_error.hpp"
#include "ipc-types/terminal/terminal_server_message.hpp"

namespace kestrelyn::terminal {

struct SessionCommand {
  // Send this message as one text frame.
  struct Message {
    ipc::TerminalServerMessage message;
  };
  // Send a close frame and end the session normally.
  struct Close {};
  // Send this error, then a close frame, and end the session with it.
  struct Fail {
    TerminalSessionError error;
  };
  std::variant<Message, Close, Fail> value;
};

class CommandQueue {
 public:
  CommandQueue(boost::asio::any_io_executor executor, std::size_t capacity, int senders);

  // Waits for room; false once the writer has gone (before or while waiting), or when the
  // waiting task is cancelled.
  boost::asio::awaitable<bool> send(SessionCommand command);
  // A sender is done; the writer sees the queue end once the last one is and it is drained.
  void release_sender();

  std::optional<SessionCommand> try_receive();
  bool has_waiting();
  // Drained and every sender gone.
  bool finished();
  // Completes when a command arrives or a sender leaves (or at once if either already
  // happened since the last wait); the caller looks again.
  boost::asio::awaitable<void> wait();
  // The writer is gone: queued commands are dropped and blocked senders fail.
  void close_receiver();

 private:
  std::mutex mutex_;
  std::deque<SessionCommand> items_;
  const std::size_t capacity_;
  int senders_;
  bool receiver_open_{true};
  base::async::WakeSignal item_signal_;
  base::async::WakeSignal room_signal_;
};

}  // namespace kestrelyn::terminal
