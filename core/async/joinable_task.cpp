/*
 * Runs a coroutine on its own strand and records how it ended, so that any number of callers can
 * await that end or cut it short. spawn binds the abort signal's slot to the completion. The
 * completion stores the done flag and the failure text under the mutex, then closes the channel.
 * join checks the flag and then waits on the channel. abort emits on the strand.
 */
#include "core/async/joinable_task.hpp"

#include <exception>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::async {

namespace asio = boost::asio;

namespace detail {

struct JoinableState {
  explicit JoinableState(asio::strand<asio::any_io_executor> strand) : strand(strand), ended(strand) {}

  asio::strand<asio::any_io_executor> strand;
  // Touched only on the strand.
  asio::cancellation_signal abort;
  // Closed when the task ends, which wakes every waiter at once, now and later.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ended;
  mutable std::mutex mutex;
  bool done = false;
  std::optional<std::string> failure;
};

}  // namespace detail

JoinableTask JoinableTask::spawn(asio::any_io_executor executor, asio::awaitable<void> work) {
  auto state = std::make_shared<detail::JoinableState>(asio::make_strand(executor));
  auto on_end = [state](std::exception_ptr thrown) {
    std::optional<std::string> failure;
    if (thrown) {
      try {
        std::rethrow_exception(thrown);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "the task failed";
      }
    }
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->failure = std::move(failure);
    }
    // The state is set before the channel closes, so a woken waiter always finds done true.
    state->ended.close();
  };
  // Binding the slot lets abort's terminal cancellation reach whatever operation the coroutine is
  // awaiting.
  asio::co_spawn(state->strand, std::move(work), asio::bind_cancellation_slot(state->abort.slot(), std::move(on_end)));
  return JoinableTask(std::move(state));
}

bool JoinableTask::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

namespace {

asio::awaitable<std::optional<std::string>> wait_for_end(std::shared_ptr<detail::JoinableState> state) {
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      // The flag is checked first, so a join after the end returns at once. A receive on the
      // closed channel returns at once with an error, and the loop then reads the flag again.
      if (state->done) co_return state->failure;
    }
    auto [ec] = co_await state->ended.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
}

}  // namespace

asio::awaitable<std::optional<std::string>> JoinableTask::join() const { return wait_for_end(state_); }

void JoinableTask::abort() const {
  // This is posted rather than emitted directly because the signal is touched only on the strand,
  // and abort may be called from any thread.
  asio::post(state_->strand, [state = state_] { state->abort.emit(asio::cancellation_type::terminal); });
}

}  // namespace kestrelyn::async
