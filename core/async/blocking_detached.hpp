#pragma once
// Blocking work whose caller may stop waiting for it. run_blocking completes only when its work
// does, so a deadline raced against it waits for the work anyway; here the wait can be
// cancelled while the work runs on to its own end and its result is dropped.

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "core/async/blocking.hpp"

namespace kestrelyn::async {

// The work's result, or nothing when the wait was cancelled first (through the awaiting
// coroutine's cancellation slot, as a lost race or a deadline does).
namespace detail {

// What the work and its awaiter share. The signal lives in the awaiter's frame, beside the io
// context it belongs to, so it is never touched once the awaiter is gone: the frame marks the
// hand-off abandoned, under the lock, before the signal goes.
template <class T>
struct BlockingHandoff {
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::mutex mutex;
  bool abandoned = false;
  Signal* signal = nullptr;
  std::optional<T> result;
};

template <class T>
class AbandonOnExit {
 public:
  explicit AbandonOnExit(std::shared_ptr<BlockingHandoff<T>> handoff) : handoff_(std::move(handoff)) {}
  AbandonOnExit(const AbandonOnExit&) = delete;
  AbandonOnExit& operator=(const AbandonOnExit&) = delete;
  ~AbandonOnExit() {
    std::lock_guard hold(handoff_->mutex);
    handoff_->abandoned = true;
    handoff_->signal = nullptr;
  }

 private:
  std::shared_ptr<BlockingHandoff<T>> handoff_;
};

}  // namespace detail

// The work's result, or nothing when the wait was cancelled first (through the awaiting
// coroutine's cancellation slot, as a lost race or a deadline does).
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_blocking_detached(F work) {
  using T = std::invoke_result_t<F&>;
  using Handoff = detail::BlockingHandoff<T>;
  auto executor = co_await boost::asio::this_coro::executor;
  typename Handoff::Signal signal(executor, 1);
  auto handoff = std::make_shared<Handoff>();
  handoff->signal = &signal;
  detail::AbandonOnExit<T> abandon(handoff);
  auto task = [handoff, work = std::move(work)]() mutable {
    auto result = work();
    std::lock_guard hold(handoff->mutex);
    if (handoff->abandoned) return;
    handoff->result.emplace(std::move(result));
    handoff->signal->try_send(boost::system::error_code{});
  };
  boost::asio::post(blocking_pool().get_executor(), std::move(task));
  auto [ec] = co_await signal.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return std::nullopt;
  std::lock_guard hold(handoff->mutex);
  co_return std::move(handoff->result);
}

}  // namespace kestrelyn::async
