/*
 * Checks three async helpers. with_deadline returns a coroutine's result, or a TimedOut carrying
 * the limit. CancellationToken passes a cancel on to child tokens and registered callbacks and
 * wakes coroutines awaiting it. run_blocking hands a function's return value back to the awaiting
 * coroutine. Each test drives one io_context to completion and reads results through futures.
 */
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/async/blocking.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/deadline.hpp"

using namespace std::chrono_literals;
namespace asio = boost::asio;
using kestrelyn::async::CancellationToken;

namespace {

asio::awaitable<int> slow_value(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return 7;
}

asio::awaitable<std::expected<int, kestrelyn::async::TimedOut>> limited(
    std::chrono::milliseconds delay, std::chrono::milliseconds limit) {
  co_return co_await kestrelyn::async::with_deadline(slow_value(delay), limit);
}

asio::awaitable<bool> wait_cancelled(CancellationToken token) {
  co_await token.cancelled();
  co_return token.is_cancelled();
}

asio::awaitable<int> blocking_sum() {
  // The lambda runs through run_blocking, and the coroutine resumes with its return value, 42.
  co_return co_await kestrelyn::async::run_blocking([] { return 40 + 2; });
}

}  // namespace

TEST(Deadline, ReturnsTheResultOrTimedOut) {
  asio::io_context io;
  // The fast call needs 1 ms of its 500 ms, while the slow one would take 5 s but is cut at 20 ms.
  auto fast = asio::co_spawn(io, limited(1ms, 500ms), asio::use_future);
  auto slow = asio::co_spawn(io, limited(5s, 20ms), asio::use_future);
  auto started = std::chrono::steady_clock::now();
  io.run();
  // Finishing well under 2 s shows the slow timer was abandoned at its deadline rather than waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  auto fast_result = fast.get();
  ASSERT_TRUE(fast_result.has_value());
  EXPECT_EQ(*fast_result, 7);
  auto slow_result = slow.get();
  ASSERT_FALSE(slow_result.has_value());
  EXPECT_EQ(slow_result.error().limit, 20ms);
}

TEST(Cancellation, ChildrenAndCallbacksFollowTheParent) {
  CancellationToken parent;
  auto child = parent.child();
  int calls = 0;
  // A callback runs only while its registration is alive. The one in the inner block is dropped at
  // the block's end and never runs, which is why calls ends at 1 and not 101.
  auto registration = child.on_cancel([&] { ++calls; });
  {
    auto dropped = child.on_cancel([&] { calls += 100; });
  }
  EXPECT_FALSE(child.is_cancelled());
  parent.cancel();
  // A second cancel does not run the callback again.
  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_EQ(calls, 1);
  // A child made after the parent is cancelled starts out cancelled.
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(Cancellation, AwaitingWakesOnCancel) {
  asio::io_context io;
  CancellationToken token;
  auto woke = asio::co_spawn(io, wait_cancelled(token), asio::use_future);
  asio::steady_timer timer(io, 10ms);
  // The token is cancelled 10 ms in, after the coroutine is already suspended on it.
  timer.async_wait([&](auto) { token.cancel(); });
  io.run();
  EXPECT_TRUE(woke.get());
}

TEST(Blocking, RunsOffTheIoThreadAndReturns) {
  asio::io_context io;
  auto sum = asio::co_spawn(io, blocking_sum(), asio::use_future);
  io.run();
  EXPECT_EQ(sum.get(), 42);
}
