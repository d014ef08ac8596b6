#pragma once
// A lock for coroutines: held across awaits without blocking an io thread, waiters served in
// the order they came.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace kestrelyn::async {

class AsyncLock {
  using Turn = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  struct State {
    std::mutex mutex;
    bool held = false;
    std::deque<std::shared_ptr<Turn>> waiters;
  };

 public:
  // Holds the lock until destroyed, then hands it to the next waiter.
  class Guard {
   public:
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (state_) release(*state_);
    }

   private:
    std::shared_ptr<State> state_;
  };

  AsyncLock() : state_(std::make_shared<State>()) {}

  // Waits for the lock. Nothing when the wait was cancelled (through the awaiting coroutine's
  // cancellation slot): the waiter then gives up its place, or passes on a turn it was handed.
  boost::asio::awaitable<std::optional<Guard>> lock() const;

  // The lock when nobody holds it.
  std::optional<Guard> try_lock() const;

 private:
  static void release(State& state);
  std::shared_ptr<State> state_;
};

}  // namespace kestrelyn::async
