#pragma once
// The one way to put a time limit on an awaited operation: race it against a timer.

#include <chrono>
#include <expected>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::async {

struct TimedOut {
  std::chrono::milliseconds limit{};
};

namespace detail {
// Ends when the time is up or when it is cancelled, which is how it ends every time the
// operation wins the race: as a value, since an exception costs that common path an unwind.
inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ec;
}
}  // namespace detail

// The operation's result, or TimedOut when the limit passed first (the operation is then
// cancelled through its Asio cancellation slot).
template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> with_deadline(
    boost::asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced = co_await (std::move(operation) || detail::sleep_for(limit));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::unexpected(
      TimedOut{std::chrono::duration_cast<std::chrono::milliseconds>(limit)});
}

inline boost::asio::awaitable<std::expected<void, TimedOut>> with_deadline(
    boost::asio::awaitable<void> operation, std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced = co_await (std::move(operation) || detail::sleep_for(limit));
  if (raced.index() == 0) co_return std::expected<void, TimedOut>{};
  co_return std::unexpected(
      TimedOut{std::chrono::duration_cast<std::chrono::milliseconds>(limit)});
}

}  // namespace kestrelyn::async
