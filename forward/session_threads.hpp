#pragma once
// The threads that drive SSH sessions. libssh blocks, so each session gets a thread of its own
// and no io thread ever waits on it. The threads are told to stop and are joined before the
// program ends, so no session outlives the SSH library, and a result is handed back only while
// its awaiting coroutine still exists.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/wake_signal.hpp"

namespace kestrelyn::forward::detail {

// Starts `body` on a new thread. `interrupt` (may be empty) is called when the program ends
// while the thread still runs, to make it stop soon.
void start_session_thread(std::function<void()> body, std::function<void()> interrupt);

// True once the program is ending: session loops give up at their next turn.
bool session_threads_stopping();

// Frees the calling thread's crypto state. A session thread calls it when its session is gone
// and before it tells anyone that it is done: the crypto library can lose a thread's state when
// one thread's clean-up overlaps another's start, or the program's exit.
void release_thread_crypto();

template <class T>
struct ThreadResult {
  using Wake = base::async::WakeSignal;
  std::mutex mutex;
  std::optional<T> value;
  std::shared_ptr<Wake> wake;

  void deliver(T result) {
    std::lock_guard lock(mutex);
    value = std::move(result);
    if (wake) wake->wake();
  }
};

// Runs `work` on a session thread and awaits its result on the caller's executor. When the
// waiting coroutine goes away first, the thread keeps the result to itself.
template <class T>
boost::asio::awaitable<std::optional<T>> run_on_session_thread(std::function<T()> work) {
  auto shared = std::make_shared<ThreadResult<T>>();
  auto executor = co_await boost::asio::this_coro::executor;
  auto wake = std::make_shared<typename ThreadResult<T>::Wake>(executor);
  {
    std::lock_guard lock(shared->mutex);
    shared->wake = wake;
  }
  struct Unhook {
    std::shared_ptr<ThreadResult<T>> shared;
    ~Unhook() {
      std::lock_guard lock(shared->mutex);
      shared->wake = nullptr;
    }
  } unhook{shared};
  start_session_thread(
      [shared, work = std::move(work)] {
        T result = work();
        release_thread_crypto();
        shared->deliver(std::move(result));
      },
      {});
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->value) co_return std::move(*shared->value);
    }
    auto woken = co_await wake->wait();
    if (!woken) co_return std::nullopt;
  }
}

}  // namespace kestrelyn::forward::detail
