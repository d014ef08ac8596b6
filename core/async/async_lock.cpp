#include "core/async/async_lock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::async {

namespace {

using Turn = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace

boost::asio::awaitable<std::optional<AsyncLock::Guard>> AsyncLock::lock() const {
  auto state = state_;
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Turn> turn;
  {
    std::lock_guard hold(state->mutex);
    if (!state->held) {
      state->held = true;
      co_return Guard(state);
    }
    turn = std::make_shared<Turn>(executor, 1);
    state->waiters.push_back(turn);
  }
  auto [ec] = co_await turn->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (!ec) co_return Guard(state);
  {
    std::lock_guard hold(state->mutex);
    auto queued = std::find(state->waiters.begin(), state->waiters.end(), turn);
    if (queued != state->waiters.end()) {
      state->waiters.erase(queued);
      co_return std::nullopt;
    }
  }
  // The turn came while the wait was being cancelled: the next waiter gets it.
  release(*state);
  co_return std::nullopt;
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() const {
  std::lock_guard hold(state_->mutex);
  if (state_->held) return std::nullopt;
  state_->held = true;
  return Guard(state_);
}

void AsyncLock::release(State& state) {
  std::shared_ptr<Turn> next;
  {
    std::lock_guard hold(state.mutex);
    if (state.waiters.empty()) {
      state.held = false;
      return;
    }
    next = std::move(state.waiters.front());
    state.waiters.pop_front();
  }
  // Room for one, and only this releaser sends on it, so the turn is never lost.
  next->try_send(boost::system::error_code{});
}

}  // namespace kestrelyn::async
