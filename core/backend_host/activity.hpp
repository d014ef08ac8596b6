#pragma once
// What keeps the daemon from stopping for idleness: client work in flight (requests, streams and
// sessions, each holding an ActivityGuard) and background work that must keep it alive (each
// holding an IdleGuard). The idle clock runs only while both counts are zero and measures from
// the end of the last client work.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/time/clock.hpp"

namespace kestrelyn::backend_host {

namespace detail {
class IdleNotifier;
}

class ActivityState;

// One request, stream or session in flight.
class ActivityGuard {
 public:
  ActivityGuard(ActivityGuard&& other) noexcept = default;
  ActivityGuard& operator=(ActivityGuard&& other) noexcept;
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard();

 private:
  friend class ActivityState;
  explicit ActivityGuard(std::shared_ptr<ActivityState> state) : state_(std::move(state)) {}
  void release();
  std::shared_ptr<ActivityState> state_;
};

// Background work during which the daemon must not stop for idleness.
class IdleGuard {
 public:
  IdleGuard(IdleGuard&& other) noexcept = default;
  IdleGuard& operator=(IdleGuard&& other) noexcept;
  IdleGuard(const IdleGuard&) = delete;
  IdleGuard& operator=(const IdleGuard&) = delete;
  ~IdleGuard();

 private:
  friend class ActivityState;
  explicit IdleGuard(std::shared_ptr<ActivityState> state) : state_(std::move(state)) {}
  void release();
  std::shared_ptr<ActivityState> state_;
};

// What one look at the state decides.
struct IdleCheck {
  enum class Kind { Idle, WaitForChange, WaitAtMost };
  Kind kind{Kind::WaitForChange};
  std::chrono::steady_clock::duration wait{};  // WaitAtMost only
  friend bool operator==(const IdleCheck&, const IdleCheck&) = default;
};

IdleCheck check_idle(std::size_t active, std::size_t idle_guards,
                     std::optional<std::chrono::steady_clock::time_point> last_idle,
                     std::chrono::steady_clock::time_point now,
                     std::chrono::steady_clock::duration idle_timeout);

class ActivityState : public std::enable_shared_from_this<ActivityState> {
 public:
  using Clock = base::time::Clock;
  using Duration = std::chrono::steady_clock::duration;

  // The idle time starts at creation and is measured and waited for on `clock`.
  static std::shared_ptr<ActivityState> create(Duration idle_timeout,
                                               std::shared_ptr<const Clock> clock = base::time::system_clock());

  ActivityGuard request();
  IdleGuard idle_guard();

  // Completes once the daemon has been idle for the timeout. Dropping the wait leaves the state
  // as it was.
  boost::asio::awaitable<void> wait_for_idle();

  Duration idle_timeout() const { return idle_timeout_; }

  ActivityState(Duration idle_timeout, std::shared_ptr<const Clock> clock);
  ActivityState(const ActivityState&) = delete;
  ActivityState& operator=(const ActivityState&) = delete;
  ~ActivityState();

 private:
  friend class ActivityGuard;
  friend class IdleGuard;
  friend boost::asio::awaitable<void> wait_until_idle(std::shared_ptr<ActivityState> state);

  void end_activity();
  void end_idle_guard();
  IdleCheck check() const;

  std::atomic<std::size_t> active_{0};
  std::atomic<std::size_t> idle_guards_{0};
  mutable std::mutex last_idle_mutex_;
  std::optional<Clock::SteadyTime> last_idle_;
  std::shared_ptr<detail::IdleNotifier> notify_;
  Duration idle_timeout_;
  std::shared_ptr<const Clock> clock_;
};

// The process-wide slot through which code far from start-up reaches the state.
void install_process_activity(std::shared_ptr<ActivityState> state);
void clear_process_activity();

// A guard from the installed state, or nothing (and no error) when none is installed. The three
// behave alike; each call site names its kind of work.
std::optional<ActivityGuard> request_activity();
std::optional<ActivityGuard> stream_activity();
std::optional<ActivityGuard> session_activity();

}  // namespace kestrelyn::backend_host
