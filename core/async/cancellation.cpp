#include "core/async/cancellation.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::async {

namespace detail {

struct CancellationState : std::enable_shared_from_this<CancellationState> {
  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  std::uint64_t next_id{1};
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<CancellationState>> children;

  void cancel() {
    std::map<std::uint64_t, std::function<void()>> to_run;
    std::vector<std::weak_ptr<CancellationState>> to_cancel;
    {
      std::lock_guard lock(mutex);
      if (cancelled.exchange(true)) return;
      to_run.swap(callbacks);
      to_cancel.swap(children);
    }
    for (auto& [id, callback] : to_run) callback();
    for (auto& weak : to_cancel) {
      if (auto child = weak.lock()) child->cancel();
    }
  }
};

}  // namespace detail

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationRegistration& CancellationRegistration::operator=(
    CancellationRegistration&& other) noexcept {
  if (this != &other) {
    CancellationRegistration dropped(std::move(*this));
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancellationRegistration::~CancellationRegistration() {
  if (auto state = state_.lock(); state && id_ != 0) {
    std::lock_guard lock(state->mutex);
    state->callbacks.erase(id_);
  }
}

CancellationToken::CancellationToken()
    : state_(std::make_shared<detail::CancellationState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state)
    : state_(std::move(state)) {}

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

CancellationToken CancellationToken::child() const {
  auto child_state = std::make_shared<detail::CancellationState>();
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      // Drop children that are gone so long-lived parents do not grow without bound.
      std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
      state_->children.push_back(child_state);
      return CancellationToken(child_state);
    }
  }
  child_state->cancel();
  return CancellationToken(child_state);
}

CancellationRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
  CancellationRegistration registration;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      registration.state_ = state_;
      registration.id_ = state_->next_id++;
      state_->callbacks.emplace(registration.id_, std::move(callback));
      return registration;
    }
  }
  callback();
  return registration;
}

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  if (is_cancelled()) co_return;
  auto executor = co_await boost::asio::this_coro::executor;
  // A one-slot channel keeps the signal even when cancel() runs on another thread before the
  // wait below has started, so no wake-up is lost on a multi-threaded io_context.
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto signal = std::make_shared<Signal>(executor, 1);
  auto registration = on_cancel([signal] { signal->try_send(boost::system::error_code{}); });
  // Ends on our own cancel() and also when the awaiting coroutine is itself cancelled (the
  // losing side of a race), so a race against cancellation never hangs.
  auto [ec] = co_await signal->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ec;
}

}  // namespace kestrelyn::async
