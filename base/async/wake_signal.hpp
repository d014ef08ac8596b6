#pragma once
// A wake-up for one coroutine that waits on a condition another task or thread changes. Any
// thread may give it. A wake-up given while nobody waits is kept (one only), so a change made
// between the waiter's check and its wait is never missed; the waiter looks at its condition
// again after every wake-up.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace kestrelyn::base::async {

class WakeSignal {
 public:
  explicit WakeSignal(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

  // A wake-up already pending serves the waiter just as well, so a refused send loses nothing.
  void wake() { channel_.try_send(boost::system::error_code{}); }

  // Every wait, now and later, ends with false: for a waiter that must learn that nothing more
  // will come, however many of them wait.
  void close() { channel_.close(); }

  // False when the wait was cancelled or the signal closed: the waiter has stopped caring. The signal must outlive
  // the wait.
  boost::asio::awaitable<bool> wait() {
    auto [ec] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace kestrelyn::base::async
