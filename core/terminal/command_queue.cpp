/*
 * A bounded queue from several senders to one writer, guarded by one mutex. item_signal_ wakes the
 * writer after a push or after a sender leaves. room_signal_ wakes blocked senders after a pop and
 * is closed when the writer leaves. No lock is held across a co_await.
 */
#include "core/terminal/command_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::terminal {

namespace asio = boost::asio;

CommandQueue::CommandQueue(asio::any_io_executor executor, std::size_t capacity, int senders)
    : capacity_(capacity == 0 ? 1 : capacity),
      senders_(senders),
      item_signal_(executor),
      room_signal_(executor) {}

asio::awaitable<bool> CommandQueue::send(SessionCommand command) {
  // Loops because a woken sender may find that another sender has already taken the room.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_open_) co_return false;
      if (items_.size() < capacity_) {
        items_.push_back(std::move(command));
        break;
      }
    }
    auto woken = co_await room_signal_.wait();
    if (!woken) co_return false;
  }
  item_signal_.wake();
  co_return true;
}

void CommandQueue::release_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  // Wakes the writer so it can check finished() once the last sender has left.
  item_signal_.wake();
}

std::optional<SessionCommand> CommandQueue::try_receive() {
  std::optional<SessionCommand> out;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    out = std::move(items_.front());
    items_.pop_front();
  }
  // Wakes after the pop, so a waiting sender finds the room it is told of.
  room_signal_.wake();
  return out;
}

bool CommandQueue::has_waiting() {
  std::lock_guard lock(mutex_);
  return !items_.empty();
}

bool CommandQueue::finished() {
  std::lock_guard lock(mutex_);
  return items_.empty() && senders_ <= 0;
}

asio::awaitable<void> CommandQueue::wait() {
  auto woken = co_await item_signal_.wait();
  (void)woken;  // a cancelled wait just means "look again"
}

void CommandQueue::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    items_.clear();
  }
  // Every blocked sender has to see the closed queue, not only the first one.
  room_signal_.close();
}

}  // namespace kestrelyn::terminal
