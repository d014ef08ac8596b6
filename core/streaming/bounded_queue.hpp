#pragma once
// A bounded first-in first-out queue between a stream's tasks and its one consumer. Unlike an
// Asio channel, it keeps what is queued when its senders finish, and it knows when the last
// sender is gone, so the consumer can drain everything and then see the end.
//
// Wake-ups cost a hand-off between threads, so they are given only to a side that waits: a push
// wakes the consumer only when it waits for an item, and a pop wakes a sender only once the queue
// is down to the size that sender waits for.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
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

  std::size_t capacity() const { return capacity_; }

  // Queues without waiting; false when the queue is full or its consumer is gone, and then
  // `item` is left as it was.
  bool try_push(Item&& item) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_open_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
      wake = std::exchange(consumer_waiting_, false);
    }
    if (wake) item_signal_.wake();
    return true;
  }

  // Waits for room; false when the consumer is gone (before or while waiting).
  boost::asio::awaitable<bool> push_waiting(Item item) {
    for (;;) {
      auto room = co_await wait_for_room(capacity_ - 1);
      if (!room) co_return false;
      if (try_push(std::move(item))) co_return true;
    }
  }

  // Waits until the queue holds at most `mark` items; false when the consumer is gone or the
  // wait was cancelled. Senders that wait at the same time must wait for the same mark.
  boost::asio::awaitable<bool> wait_for_room(std::size_t mark) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!receiver_open_) co_return false;
        if (items_.size() <= mark) co_return true;
        room_mark_ = mark;
        ++room_waiters_;
      }
      auto woken = co_await room_signal_.wait();
      {
        std::lock_guard lock(mutex_);
        --room_waiters_;
      }
      // Only a cancelled wait or a closed signal fails; its caller has stopped caring.
      if (!woken) co_return false;
    }
  }

  // The next item; nullopt once every sender is gone and the queue is drained.
  boost::asio::awaitable<std::optional<Item>> pop() {
    for (;;) {
      if (auto item = try_pop()) co_return item;
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) continue;
        if (senders_ == 0) co_return std::nullopt;
        consumer_waiting_ = true;
      }
      auto woken = co_await item_signal_.wait();
      if (!woken) co_return std::nullopt;
    }
  }

  // The next item when one is queued; never waits.
  std::optional<Item> try_pop() {
    std::optional<Item> item;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return std::nullopt;
      item = std::move(items_.front());
      items_.pop_front();
      taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      wake = room_waiters_ > 0 && items_.size() <= room_mark_;
    }
    if (wake) room_signal_.wake();
    return item;
  }

  // How many items the consumer has taken so far; it stands still while the consumer stalls.
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }

  // A sender is done; when it was the last, a waiting consumer learns that the queue ended.
  void release_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
      consumer_waiting_ = false;
    }
    item_signal_.wake();
  }

  // The consumer is gone: what is queued is discarded, every later push fails, and every sender
  // waiting for room, now or later, stops waiting.
  void close_receiver() {
    {
      std::lock_guard lock(mutex_);
      receiver_open_ = false;
      items_.clear();
    }
    room_signal_.close();
  }

 private:
  std::mutex mutex_;
  std::deque<Item> items_;
  const std::size_t capacity_;
  int senders_;
  bool receiver_open_ = true;
  bool consumer_waiting_ = false;
  std::size_t room_waiters_ = 0;
  std::size_t room_mark_ = 0;
  std::atomic<std::uint64_t> taken_{0};
  base::async::WakeSignal item_signal_;
  base::async::WakeSignal room_signal_;
};

}  // namespace kestrelyn::streaming
