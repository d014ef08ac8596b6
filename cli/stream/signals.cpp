/*
 * Waits on the current executor for SIGINT or SIGTERM and returns the matching exit code. If the
 * listeners cannot be added, it waits instead on a timer that only cancellation ends.
 */
#include "cli/stream/signals.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::cli::stream::signals {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> wait_forever() {
  // A timer set to the largest time point never expires by itself.
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto [ec] = co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;  // only a cancellation ends this wait
}

}  // namespace

asio::awaitable<int> interrupt_code() {
  asio::signal_set listeners(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  listeners.add(SIGINT, ec);
  if (!ec) listeners.add(SIGTERM, ec);
  if (ec) {
    // Removes any signal already added, so a failed SIGTERM add does not leave SIGINT caught.
    listeners.clear(ec);
    co_await wait_forever();
    // Reached only after the wait has been cancelled.
    co_return 130;
  }
  auto [wait_ec, signal] = co_await listeners.async_wait(asio::as_tuple(asio::use_awaitable));
  if (wait_ec) co_return 130;  // cancelled: the caller has already moved on
  co_return signal == SIGTERM ? 143 : 130;
}

}  // namespace kestrelyn::cli::stream::signals
