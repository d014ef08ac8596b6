/*
 * Checks that AsyncLock hands the lock to waiters one at a time in the order they asked. It also
 * checks that a waiter which gives up is removed from the queue, so releasing the lock afterwards
 * leaves it free. The lock is passed by value into each coroutine, and the tests expect every copy
 * to act on the same lock.
 */
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/async/async_lock.hpp"

namespace {

namespace asio = boost::asio;
using kestrelyn::async::AsyncLock;

// Pushes id on taking the lock and -id on leaving, so two holders overlapping would show as two
// positive ids in a row.
asio::awaitable<void> hold_in_turn(AsyncLock lock, int id, std::vector<int>* order) {
  auto guard = co_await lock.lock();
  EXPECT_TRUE(guard);
  order->push_back(id);
  // Give the others a chance to run while the lock is held.
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  co_await pause.async_wait(asio::use_awaitable);
  order->push_back(-id);
}

TEST(AsyncLock, HoldersTakeTurnsInArrivalOrder) {
  asio::io_context io;
  AsyncLock lock;
  std::vector<int> order;
  // All three are spawned before io.run, so they start, and queue on the lock, in the order 1, 2,
  // 3.
  for (int id = 1; id <= 3; ++id) asio::co_spawn(io, hold_in_turn(lock, id, &order), asio::detached);
  io.run();
  EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
  EXPECT_TRUE(lock.try_lock());
}

asio::awaitable<bool> wait_briefly(AsyncLock lock) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
  // The || operator waits for the first of the two to finish and cancels the other; index 0 means
  // the lock was taken before the 5 ms timer fired.
  auto raced = co_await (lock.lock() || limit.async_wait(asio::use_awaitable));
  co_return raced.index() == 0;
}

TEST(AsyncLock, AWaiterThatGivesUpLeavesTheQueue) {
  asio::io_context io;
  AsyncLock lock;
  // The lock is taken before any coroutine runs, so the waiter below can only time out.
  auto held = lock.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(lock.try_lock());
  bool got = true;
  asio::co_spawn(io, wait_briefly(lock), [&got](std::exception_ptr, bool won) { got = won; });
  io.run();
  EXPECT_FALSE(got);
  held.reset();
  // Nobody is left waiting, so the released lock is free.
  EXPECT_TRUE(lock.try_lock());
}

}  // namespace
