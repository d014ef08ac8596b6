#pragma once
// A bounded first-in first-out queue between a stream's tasks and its one consumer. Unlike an
// Asio channel, it keeps what is queued when its senders finish, and it knows when the last
// sender is gone, so the consumer can drain everything and then see the end.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/wake_signal.hpp"

namespace kestrelyn::streaming {

template <class Item>
class BoundedQueue {
 public:
  BoundedQueue(boost::asio::any_io_executor executor, std::size_t capacity, int senders)
      : capacity_(capacity), senders_(senders), item_signal_(executor), room_signal_(executor) {}

  // Queues without waiting; false when the queue is full or its consumer is gone.
  bool try_push(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_open_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    item_signal_.wake();
    return true;
  }

  // Waits for room; false when the consumer is gone (before or while waiting).
  boost::asio::awaitable<bool> push_waiting(Item item) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!receiver_open_) co_return false;
        if (items_.size() < capacity_) {
          items_.push_back(std::move(item));
          break;
        }
      }
      auto woken = co_await room_signal_.wait();
      // Only a cancelled wait fails; its caller has stopped caring.
      if (!woken) co_return false;
    }
    item_signal_.wake();
    co_return true;
  }

  // The next item; nullopt once every sender is gone and the queue is drained.
  boost::asio::awaitable<std::optional<Item>> pop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          Item item = std::move(items_.front());
          items_.pop_front();
          room_signal_.wake();
          co_return item;
        }
        if (senders_ == 0) co_return std::nullopt;
      }
      auto woken = co_await item_signal_.wait();
      if (!woken) co_return std::nullopt;
    }
  }

  // The next item when one is queued; never waits.
  std::optional<Item> try_pop() {
    std::optional<Item> item;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return std::nullopt;
      item = std::move(items_.front());
      items_.pop_front();
    }
    room_signal_.wake();
    return item;
  }

  // A sender is done; when it was the last, a waiting consumer learns that the queue ended.
  void release_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    item_signal_.wake();
  }

  // The consumer is gone: what is queued is discarded and every later push fails.
  void close_receiver() {
    {
      std::lock_guard lock(mutex_);
      receiver_open_ = false;
      items_.clear();
    }
    room_signal_.wake();
  }

 private:
  std::mutex mutex_;
  std::deque<Item> items_;
  const std::size_t capacity_;
  int senders_;
  bool receiver_open_ = true;
  base::async::WakeSignal item_signal_;
  base::async::WakeSignal room_signal_;
};

}  // namespace kestrelyn::streaming
