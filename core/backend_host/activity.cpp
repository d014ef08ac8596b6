#include "core/backend_host/activity.hpp"

#include <list>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::backend_host {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace detail {

// Wakes every wait registered at the moment of a notification. Each wait has a one-slot channel,
// so a notification that arrives between a wait's look at the state and its going to sleep is
// kept for it rather than lost.
class IdleNotifier {
 public:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  class Subscription {
   public:
    Subscription(std::shared_ptr<IdleNotifier> owner, std::list<std::shared_ptr<Channel>>::iterator at)
        : owner_(std::move(owner)), at_(at) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() {
      std::lock_guard lock(owner_->mutex_);
      owner_->waiters_.erase(at_);
    }
    Channel& channel() { return **at_; }

   private:
    std::shared_ptr<IdleNotifier> owner_;
    std::list<std::shared_ptr<Channel>>::iterator at_;
  };

  static std::unique_ptr<Subscription> subscribe(std::shared_ptr<IdleNotifier> self,
                                                 asio::any_io_executor executor) {
    auto channel = std::make_shared<Channel>(executor, 1);
    std::lock_guard lock(self->mutex_);
    self->waiters_.push_front(std::move(channel));
    auto at = self->waiters_.begin();
    return std::make_unique<Subscription>(std::move(self), at);
  }

  void notify_all() {
    std::lock_guard lock(mutex_);
    // A full channel already holds a wake-up for its wait; one is enough.
    for (auto& waiter : waiters_) waiter->try_send(boost::system::error_code{});
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Channel>> waiters_;
};

}  // namespace detail

IdleCheck check_idle(std::size_t active, std::size_t idle_guards,
                     std::optional<std::chrono::steady_clock::time_point> last_idle,
                     std::chrono::steady_clock::time_point now,
                     std::chrono::steady_clock::duration idle_timeout) {
  if (active != 0 || idle_guards != 0) return {IdleCheck::Kind::WaitForChange, {}};
  // Work just ended but its end is not stamped yet; the stamp comes with a notification.
  if (!last_idle) return {IdleCheck::Kind::WaitAtMost, idle_timeout};
  auto elapsed = now > *last_idle ? now - *last_idle : std::chrono::steady_clock::duration::zero();
  if (elapsed >= idle_timeout) return {IdleCheck::Kind::Idle, {}};
  return {IdleCheck::Kind::WaitAtMost, idle_timeout - elapsed};
}

ActivityGuard& ActivityGuard::operator=(ActivityGuard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ActivityGuard::~ActivityGuard() { release(); }

void ActivityGuard::release() {
  if (auto state = std::move(state_)) state->end_activity();
}

IdleGuard& IdleGuard::operator=(IdleGuard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

IdleGuard::~IdleGuard() { release(); }

void IdleGuard::release() {
  if (auto state = std::move(state_)) state->end_idle_guard();
}

ActivityState::ActivityState(Duration idle_timeout, std::shared_ptr<const Clock> clock)
    : last_idle_(clock->steady_now()),
      notify_(std::make_shared<detail::IdleNotifier>()),
      idle_timeout_(idle_timeout),
      clock_(std::move(clock)) {}

ActivityState::~ActivityState() = default;

std::shared_ptr<ActivityState> ActivityState::create(Duration idle_timeout, std::shared_ptr<const Clock> clock) {
  return std::make_shared<ActivityState>(idle_timeout, std::move(clock));
}

// New work wakes no wait: a wait sleeps only while work is in flight (for the end that notifies)
// or while the idle time runs, and when that time is up it looks again and finds the count
// raised. Waking it here woke the daemon's own thread at every request, even one served on a lane.
ActivityGuard ActivityState::request() {
  active_.fetch_add(1);
  {
    std::lock_guard lock(last_idle_mutex_);
    last_idle_.reset();
  }
  return ActivityGuard(shared_from_this());
}

// A wait that finds work in flight sleeps out a whole idle time and looks again, rather than being
// woken by the end of work: under steady requests the count falls to zero again and again, and
// each of those ends woke the daemon's own thread only for it to find the next request, even a
// request served on a lane. Looking again after one idle time still stops the daemon exactly one
// idle time after the last end: that end came after the look, so the next look finds less than
// the idle time since it and waits the rest. Idle times this short would have the wait look
// again all the time; then the ends wake it.
namespace {
bool ends_wake_the_wait(ActivityState::Duration idle_timeout) { return idle_timeout < 1s; }
}  // namespace

void ActivityState::end_activity() {
  if (active_.fetch_sub(1) != 1) return;
  auto ended = clock_->steady_now();
  {
    std::lock_guard lock(last_idle_mutex_);
    last_idle_ = ended;
  }
  if (ends_wake_the_wait(idle_timeout_)) notify_->notify_all();
}

IdleGuard ActivityState::idle_guard() {
  idle_guards_.fetch_add(1);
  return IdleGuard(shared_from_this());
}

// The idle time keeps counting from the end of the last client work, not from here.
void ActivityState::end_idle_guard() {
  if (idle_guards_.fetch_sub(1) == 1) notify_->notify_all();
}

IdleCheck ActivityState::check() const {
  auto active = active_.load();
  auto guards = idle_guards_.load();
  std::optional<Clock::SteadyTime> last_idle;
  {
    std::lock_guard lock(last_idle_mutex_);
    last_idle = last_idle_;
  }
  return check_idle(active, guards, last_idle, clock_->steady_now(), idle_timeout_);
}

asio::awaitable<void> wait_until_idle(std::shared_ptr<ActivityState> state) {
  using namespace asio::experimental::awaitable_operators;
  const bool woken_by_ends = ends_wake_the_wait(state->idle_timeout_);
  // Subscribed before the first look, so a guard released right after it still wakes us.
  auto subscription = detail::IdleNotifier::subscribe(state->notify_, co_await asio::this_coro::executor);
  auto& channel = subscription->channel();
  while (true) {
    auto decision = state->check();
    if (decision.kind == IdleCheck::Kind::Idle) co_return;
    if (decision.kind == IdleCheck::Kind::WaitForChange && woken_by_ends) {
      auto [ec] = co_await channel.async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;  // our own wait was cancelled
      continue;
    }
    // The end of the last idle guard always notifies, and cuts this sleep short.
    auto wait = decision.kind == IdleCheck::Kind::WaitForChange ? state->idle_timeout_ : decision.wait;
    // Long timeouts are waited for in pieces; every wake-up only leads to another look.
    auto until = state->clock_->steady_now() + std::min<ActivityState::Duration>(wait, 1h);
    auto sleeping = state->clock_->sleep_until(until);
    auto racing = channel.async_receive(asio::as_tuple(asio::use_awaitable)) || std::move(sleeping);
    auto woke = co_await std::move(racing);
    if (woke.index() == 0 && std::get<0>(std::get<0>(woke))) co_return;  // our own wait was cancelled
    // A clock's wait ends quietly when cancelled, so our own cancellation is looked up here.
    auto state_of_this_wait = co_await asio::this_coro::cancellation_state;
    if (state_of_this_wait.cancelled() != asio::cancellation_type::none) co_return;
  }
}

asio::awaitable<void> ActivityState::wait_for_idle() { return wait_until_idle(shared_from_this()); }

namespace {

std::mutex process_activity_mutex;
std::shared_ptr<ActivityState> process_activity;

std::optional<ActivityGuard> installed_guard() {
  std::shared_ptr<ActivityState> state;
  {
    std::lock_guard lock(process_activity_mutex);
    state = process_activity;
  }
  if (!state) return std::nullopt;
  return state->request();
}

}  // namespace

void install_process_activity(std::shared_ptr<ActivityState> state) {
  std::lock_guard lock(process_activity_mutex);
  process_activity = std::move(state);
}

void clear_process_activity() {
  std::shared_ptr<ActivityState> dropped;
  std::lock_guard lock(process_activity_mutex);
  dropped.swap(process_activity);
}

std::optional<ActivityGuard> request_activity() { return installed_guard(); }
std::optional<ActivityGuard> stream_activity() { return installed_guard(); }
std::optional<ActivityGuard> session_activity() { return installed_guard(); }

}  // namespace kestrelyn::backend_host
