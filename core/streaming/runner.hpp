#pragma once
// The runner behind every stream. A producer hands it a source of records; the runner pulls the
// source in a task of its own and queues each record for the consumer. A reader that keeps up
// loses nothing: a record that finds the queue full waits, on the stream's clock, up to the stall
// period for the consumer to take half of what is queued. A reader that takes nothing in that time
// has stalled: that record, and every later one that finds the queue full before the reader takes
// a frame again, is dropped and counted, and the consumer reports the count before its next frame.
// A second task queues a heartbeat every period; a full queue already has frames on their way, so
// the heartbeat is skipped then, and counted as dropped only while the reader has stalled. Only
// the end and a failure wait for room without limit, so they are never lost while the consumer
// exists.
//
// Cancelling the token stops both tasks at their next wake-up without queueing anything more;
// the consumer then delivers what was queued and ends without an End frame. The stream route
// holds the token's CancelOnDrop, so a client that goes away stops the producer. Destroying the
// consumer alone does not stop the tasks; its owner cancels.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "core/error/core_error.hpp"
#include "core/streaming/bounded_queue.hpp"
#include "core/streaming/frame.hpp"
#include "base/time/clock.hpp"

namespace kestrelyn::streaming {

// What a producer hands to the runner: records or one failure, then exhaustion.
template <class T>
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // The next record or the failure that ends the source; nullopt once it is exhausted. The
  // runner races this against cancellation, so it must end when the awaiting coroutine is
  // cancelled through its cancellation slot (plain Asio operations do).
  virtual boost::asio::awaitable<std::optional<std::expected<T, error::CoreError>>> next() = 0;

  // What next() would give, when the source can tell without waiting (a record already read
  // and decoded); nothing when it would have to wait. A source that buffers many records per
  // read answers here, so the runner races cancellation only when there is something to wait
  // for rather than once per record.
  virtual std::optional<std::optional<std::expected<T, error::CoreError>>> try_next() {
    return std::nullopt;
  }
};

namespace detail {

template <class T>
struct QueuedData {
  T record;
};
struct QueuedHeartbeat {};
struct QueuedEnd {};
struct QueuedError {
  error::CoreError error;
};
template <class T>
using Queued = std::variant<QueuedData<T>, QueuedHeartbeat, QueuedEnd, QueuedError>;

template <class T>
struct RunnerState {
  RunnerState(boost::asio::any_io_executor executor, std::size_t buffer)
      : queue(std::move(executor), buffer, 2) {}

  static constexpr std::uint64_t kNotStalled = std::numeric_limits<std::uint64_t>::max();

  // The reader has stalled when it has taken nothing since the producer last gave up waiting.
  bool reader_stalled() const { return stalled_at.load(std::memory_order_relaxed) == queue.taken(); }
  void mark_stalled() { stalled_at.store(queue.taken(), std::memory_order_relaxed); }
  void count_dropped() { dropped.fetch_add(1, std::memory_order_relaxed); }

  BoundedQueue<Queued<T>> queue;
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> stalled_at{kNotStalled};
};

// Lets the queue know a sender is done, however its task ends.
template <class T>
class SenderRelease {
 public:
  explicit SenderRelease(std::shared_ptr<RunnerState<T>> state) : state_(std::move(state)) {}
  SenderRelease(const SenderRelease&) = delete;
  SenderRelease& operator=(const SenderRelease&) = delete;
  ~SenderRelease() { state_->queue.release_sender(); }

 private:
  std::shared_ptr<RunnerState<T>> state_;
};

// Queues a record that found the queue full, giving the reader the stall period to make room.
// False when the stream was cancelled meanwhile.
template <class T>
boost::asio::awaitable<bool> queue_when_room(std::shared_ptr<RunnerState<T>> state, Queued<T> item,
                                             std::shared_ptr<const base::time::Clock> clock,
                                             std::chrono::steady_clock::duration stall,
                                             async::CancellationToken cancel) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (state->reader_stalled()) {
    state->count_dropped();
    co_return true;
  }
  // Waiting for half the queue rather than one slot wakes the producer once per half queue
  // instead of once per frame.
  const std::size_t mark = state->queue.capacity() / 2;
  const auto deadline = clock->steady_now() + stall;
  for (;;) {
    auto race = cancel.cancelled() || state->queue.wait_for_room(mark) || clock->sleep_until(deadline);
    auto raced = co_await std::move(race);
    if (raced.index() == 0 || cancel.is_cancelled()) co_return false;
    if (state->queue.try_push(std::move(item))) co_return true;
    // The stall period is over, or the consumer is gone (and will take nothing more).
    const bool consumer_gone = raced.index() == 1 && !std::get<1>(raced);
    if (raced.index() == 2 || consumer_gone) {
      state->mark_stalled();
      state->count_dropped();
      co_return true;
    }
  }
}

template <class T>
boost::asio::awaitable<void> produce(std::shared_ptr<RunnerState<T>> state,
                                     std::unique_ptr<StreamSource<T>> source,
                                     std::shared_ptr<const base::time::Clock> clock,
                                     std::chrono::steady_clock::duration stall,
                                     async::CancellationToken cancel) {
  using namespace boost::asio::experimental::awaitable_operators;
  SenderRelease<T> release(state);
  for (;;) {
    if (cancel.is_cancelled()) co_return;
    std::optional<std::expected<T, error::CoreError>> item;
    if (auto ready = source->try_next()) {
      item = std::move(*ready);
    } else {
      auto raced = co_await (cancel.cancelled() || source->next());
      // Shutdown wins over a record that is ready at the same moment.
      if (raced.index() == 0 || cancel.is_cancelled()) co_return;
      item = std::get<1>(std::move(raced));
    }
    // The last item waits for room. It is built before the await: our compiler mishandles
    // temporaries inside an awaited call's arguments.
    if (!item || !*item) {
      Queued<T> last = QueuedEnd{};
      if (item) last = QueuedError{std::move(*item).error()};
      co_await state->queue.push_waiting(std::move(last));
      co_return;
    }
    Queued<T> record = QueuedData<T>{std::move(**item)};
    if (state->queue.try_push(std::move(record))) continue;
    auto queued = co_await queue_when_room(state, std::move(record), clock, stall, cancel);
    if (!queued) co_return;
  }
}

template <class T>
boost::asio::awaitable<void> beat(std::shared_ptr<RunnerState<T>> state,
                                  std::chrono::steady_clock::duration period,
                                  std::shared_ptr<const base::time::Clock> clock,
                                  async::CancellationToken cancel) {
  using namespace boost::asio::experimental::awaitable_operators;
  SenderRelease<T> release(state);
  for (;;) {
    // Measured from when the last tick was seen, so a late tick never causes a burst.
    auto sleeping = clock->sleep_until(clock->steady_now() + period);
    auto raced = co_await (cancel.cancelled() || std::move(sleeping));
    if (raced.index() == 0 || cancel.is_cancelled()) co_return;
    if (!state->queue.try_push(QueuedHeartbeat{}) && state->reader_stalled()) state->count_dropped();
  }
}

}  // namespace detail

template <class T>
class ConsumerStream {
 public:
  explicit ConsumerStream(std::shared_ptr<detail::RunnerState<T>> state) : state_(std::move(state)) {}
  ConsumerStream(ConsumerStream&&) noexcept = default;
  ConsumerStream& operator=(ConsumerStream&&) noexcept = default;
  ConsumerStream(const ConsumerStream&) = delete;
  ConsumerStream& operator=(const ConsumerStream&) = delete;
  ~ConsumerStream() {
    if (state_) state_->queue.close_receiver();
  }

  // The next frame, or nullopt once the sequence has ended (after End or Error, or when the
  // runner stopped on cancellation). Losses are reported as Dropped right before the frame
  // that follows them.
  boost::asio::awaitable<std::optional<StreamFrame<T>>> next() {
    if (finished_) co_return std::nullopt;
    if (!pending_) {
      auto item = co_await state_->queue.pop();
      if (!item) {
        finished_ = true;
        co_return std::nullopt;
      }
      pending_ = std::move(*item);
    }
    if (auto lost = state_->dropped.exchange(0); lost != 0) {
      co_return StreamFrame<T>{typename StreamFrame<T>::Dropped{lost}};
    }
    auto item = std::move(*pending_);
    pending_.reset();
    co_return deliver(std::move(item));
  }

  // A frame that is ready now, without waiting; nullopt when none is queued (next() then tells
  // whether the sequence has ended). Lets a writer send what piled up in one go.
  std::optional<StreamFrame<T>> try_next() {
    if (finished_) return std::nullopt;
    if (!pending_) {
      auto item = state_->queue.try_pop();
      if (!item) return std::nullopt;
      pending_ = std::move(*item);
    }
    if (auto lost = state_->dropped.exchange(0); lost != 0) {
      return StreamFrame<T>{typename StreamFrame<T>::Dropped{lost}};
    }
    auto item = std::move(*pending_);
    pending_.reset();
    return deliver(std::move(item));
  }

 private:
  StreamFrame<T> deliver(detail::Queued<T> item) {
    using Frame = StreamFrame<T>;
    if (auto* data = std::get_if<detail::QueuedData<T>>(&item)) {
      return Frame{typename Frame::Data{std::move(data->record)}};
    }
    if (std::holds_alternative<detail::QueuedHeartbeat>(item)) {
      return Frame{typename Frame::Heartbeat{}};
    }
    finished_ = true;
    if (auto* failure = std::get_if<detail::QueuedError>(&item)) {
      return Frame{typename Frame::Error{std::move(failure->error)}};
    }
    return Frame{typename Frame::End{}};
  }

  std::shared_ptr<detail::RunnerState<T>> state_;
  std::optional<detail::Queued<T>> pending_;
  bool finished_ = false;
};

// Starts the producer and heartbeat tasks on `executor` and returns at once with the consumer.
// `config.buffer` must be at least 1 and `config.heartbeat` non-zero.
template <class T>
ConsumerStream<T> run_stream(boost::asio::any_io_executor executor,
                             std::unique_ptr<StreamSource<T>> source, const StreamConfig& config,
                             async::CancellationToken cancel) {
  auto state = std::make_shared<detail::RunnerState<T>>(executor, config.buffer);
  // Each task gets a child token: a task that ends cancels its own token, and that must not
  // stop its sibling.
  async::spawn_task(executor, "stream.producer", cancel.child(),
                    detail::produce<T>(state, std::move(source), config.clock, config.stall, cancel));
  async::spawn_task(executor, "stream.heartbeat", cancel.child(),
                    detail::beat<T>(state, config.heartbeat, config.clock, cancel));
  return ConsumerStream<T>(std::move(state));
}

}  // namespace kestrelyn::streaming
