#include "core/streaming/runner.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"

namespace kestrelyn::streaming {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using IntFrame = StreamFrame<int>;

// Yields the given records, then the failure if there is one, else exhaustion.
class ListSource : public StreamSource<int> {
 public:
  ListSource(std::vector<int> records, std::optional<error::CoreError> failure,
             std::shared_ptr<std::atomic<bool>> drained)
      : records_(std::move(records)), failure_(std::move(failure)), drained_(std::move(drained)) {}

  asio::awaitable<std::optional<std::expected<int, error::CoreError>>> next() override {
    if (next_ < records_.size()) co_return records_[next_++];
    drained_->store(true);
    if (failure_) co_return std::unexpected(*failure_);
    co_return std::nullopt;
  }

 private:
  std::vector<int> records_;
  std::size_t next_ = 0;
  std::optional<error::CoreError> failure_;
  std::shared_ptr<std::atomic<bool>> drained_;
};

// Yields the given records, then never yields again; records when it is first asked for more
// than it has and when it is destroyed, which is how the runner stops a producer.
class IdleSource : public StreamSource<int> {
 public:
  explicit IdleSource(std::shared_ptr<std::atomic<bool>> destroyed, std::vector<int> records = {},
                      std::shared_ptr<std::atomic<bool>> idle = std::make_shared<std::atomic<bool>>(false))
      : destroyed_(std::move(destroyed)), records_(std::move(records)), idle_(std::move(idle)) {}
  ~IdleSource() override { destroyed_->store(true); }

  asio::awaitable<std::optional<std::expected<int, error::CoreError>>> next() override {
    if (next_ < records_.size()) co_return records_[next_++];
    idle_->store(true);
    asio::steady_timer forever(co_await asio::this_coro::executor,
                               asio::steady_timer::time_point::max());
    auto [ec] = co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    co_return std::nullopt;
  }

 private:
  std::shared_ptr<std::atomic<bool>> destroyed_;
  std::vector<int> records_;
  std::size_t next_ = 0;
  std::shared_ptr<std::atomic<bool>> idle_;
};

// Counts up from 1 without end; asked for record `cancel_at`, it fires the stream's cancel and
// still hands that record over, so the record and the cancel are ready at the same moment. With
// `ready_without_waiting` it answers through try_next as well.
class CancellingSource : public StreamSource<int> {
 public:
  CancellingSource(int cancel_at, bool ready_without_waiting, async::CancellationToken cancel)
      : cancel_at_(cancel_at), ready_without_waiting_(ready_without_waiting), cancel_(std::move(cancel)) {}

  asio::awaitable<std::optional<std::expected<int, error::CoreError>>> next() override {
    co_return take();
  }

  std::optional<std::optional<std::expected<int, error::CoreError>>> try_next() override {
    if (!ready_without_waiting_) return std::nullopt;
    return take();
  }

 private:
  std::optional<std::expected<int, error::CoreError>> take() {
    ++last_;
    if (last_ == cancel_at_) cancel_.cancel();
    return last_;
  }

  int cancel_at_;
  bool ready_without_waiting_;
  async::CancellationToken cancel_;
  int last_ = 0;
};

asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> wait_for_flag(std::shared_ptr<std::atomic<bool>> flag) {
  while (!flag->load()) co_await sleep(1ms);
}

// A frame as one short word, so a whole sequence compares as a list.
std::string describe_frame(const IntFrame& frame) {
  return std::visit(
      [](const auto& alternative) -> std::string {
        using A = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<A, IntFrame::Data>) return std::to_string(alternative.record);
        if constexpr (std::is_same_v<A, IntFrame::Heartbeat>) return "heartbeat";
        if constexpr (std::is_same_v<A, IntFrame::Dropped>)
          return "dropped:" + std::to_string(alternative.count);
        if constexpr (std::is_same_v<A, IntFrame::End>) return "end";
        if constexpr (std::is_same_v<A, IntFrame::Error>) return "error:" + describe(alternative.error);
      },
      frame.value);
}

asio::awaitable<std::vector<std::string>> drain(ConsumerStream<int> consumer) {
  std::vector<std::string> seen;
  for (;;) {
    auto frame = co_await consumer.next();
    if (!frame) break;
    seen.push_back(describe_frame(*frame));
  }
  // A finished consumer keeps answering the end.
  auto after = co_await consumer.next();
  if (after) seen.push_back("after-end:" + describe_frame(*after));
  co_return seen;
}

template <class F>
void run_test(F body) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { failure = e; });
  io.run_for(20s);
  if (failure) std::rethrow_exception(failure);
}

std::vector<std::string> numbers(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
  return out;
}

struct SequenceCase {
  std::string name;
  std::vector<int> records;
  std::optional<error::CoreError> failure;
  std::size_t buffer;
  bool read_only_after_drained;
  std::vector<std::string> expected;
};

TEST(StreamRunner, DeliversRecordsLossesAndTheEndInOrder) {
  std::vector<int> three_hundred;
  for (int i = 1; i <= 300; ++i) three_hundred.push_back(i);
  auto overflow_expected = std::vector<std::string>{"dropped:44"};
  for (auto& n : numbers(1, 256)) overflow_expected.push_back(n);
  overflow_expected.push_back("end");

  const std::vector<SequenceCase> cases = {
      {"exhausted at once", {}, std::nullopt, 256, false, {"end"}},
      {"failure first", {}, error::CoreError::not_found("x"), 256, false, {"error:not found: x"}},
      {"records then failure", {1, 2}, error::CoreError::other("boom"), 256, false,
       {"1", "2", "error:boom"}},
      {"consumer keeps up", {1, 2, 3}, std::nullopt, 256, false, {"1", "2", "3", "end"}},
      // The queue keeps the first records; the ones that arrive while it is full are lost.
      {"slow consumer", three_hundred, std::nullopt, 256, true, overflow_expected},
      {"buffer of one", {1, 2, 3}, std::nullopt, 1, true, {"dropped:2", "1", "end"}},
  };
  for (const auto& row : cases) {    std::vector<std::string> seen;
    run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
      auto drained = std::make_shared<std::atomic<bool>>(false);
      async::CancellationToken cancel;
      auto consumer = run_stream<int>(
          executor, std::make_unique<ListSource>(row.records, row.failure, drained),
          StreamConfig{.buffer = row.buffer, .heartbeat = std::chrono::hours(1)}, cancel);
      if (row.read_only_after_drained) co_await wait_for_flag(drained);
      seen = co_await drain(std::move(consumer));
      cancel.cancel();
    });
    EXPECT_EQ(seen, row.expected) << row.name;
  }
}

// Moves the clock and returns once the heartbeat task has dealt with it and waits again.
asio::awaitable<void> tick(const std::shared_ptr<test::ManualClock>& clock, std::chrono::nanoseconds by) {
  const auto parked = clock->parks();
  clock->advance(by);
  while (clock->parks() == parked || !clock->sleeper_waiting()) co_await clock->next_park();
}

// Returns once the heartbeat task waits for its next tick.
asio::awaitable<void> heartbeat_waiting(const std::shared_ptr<test::ManualClock>& clock) {
  while (!clock->sleeper_waiting()) co_await clock->next_park();
}

const auto kPeriod = std::chrono::seconds(15);

StreamConfig on_clock(std::shared_ptr<test::ManualClock> clock, std::size_t buffer) {
  return StreamConfig{.buffer = buffer, .heartbeat = kPeriod, .clock = std::move(clock)};
}

TEST(StreamRunner, HeartbeatsFlowWhileTheSourceIsIdle) {
  std::vector<std::string> seen;
  run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto clock = std::make_shared<test::ManualClock>(executor, ipc::UtcTime{});
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    async::CancellationToken cancel;
    auto consumer = run_stream<int>(executor, std::make_unique<IdleSource>(destroyed), on_clock(clock, 8), cancel);
    const auto start = clock->steady_now();
    co_await heartbeat_waiting(clock);
    // One heartbeat per period, each period counted from the tick before it.
    for (int i = 1; i <= 3; ++i) {
      if (!clock->sleeper_until(start + i * kPeriod)) seen.push_back("not waiting for tick " + std::to_string(i));
      clock->advance(kPeriod - 1ns);
      co_await tick(clock, 1ns);
      auto frame = co_await consumer.next();
      if (frame) seen.push_back(describe_frame(*frame));
    }
    cancel.cancel();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"heartbeat", "heartbeat", "heartbeat"}));
}

TEST(StreamRunner, CancelStopsTheProducerAndEndsWithoutAnEndFrame) {
  bool source_destroyed = false;
  std::vector<std::string> seen;
  run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto idle = std::make_shared<std::atomic<bool>>(false);
    async::CancellationToken cancel;
    auto consumer = run_stream<int>(executor, std::make_unique<IdleSource>(destroyed, std::vector<int>{}, idle),
                                    StreamConfig{.buffer = 8, .heartbeat = std::chrono::hours(1)}, cancel);
    // The producer waits on its source when the cancel comes.
    co_await wait_for_flag(idle);
    cancel.cancel();
    seen = co_await drain(std::move(consumer));
    co_await wait_for_flag(destroyed);
    source_destroyed = destroyed->load();
  });
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(source_destroyed);
}

TEST(StreamRunner, LossesWhileAFrameIsHeldAreReportedBeforeIt) {
  // A record is held behind a Dropped frame; a heartbeat lost meanwhile comes as a second report,
  // and the heartbeat that found room follows the held record.
  std::vector<std::string> seen;
  run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto clock = std::make_shared<test::ManualClock>(executor, ipc::UtcTime{});
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto idle = std::make_shared<std::atomic<bool>>(false);
    async::CancellationToken cancel;
    auto consumer = run_stream<int>(
        executor, std::make_unique<IdleSource>(destroyed, std::vector<int>{1, 2, 3}, idle), on_clock(clock, 1), cancel);
    co_await wait_for_flag(idle);
    co_await heartbeat_waiting(clock);
    auto first = co_await consumer.next();  // dropped:2 (records 2 and 3), record 1 held
    seen.push_back(describe_frame(*first));
    co_await tick(clock, kPeriod);  // finds room
    co_await tick(clock, kPeriod);  // finds the queue full and is lost
    for (int i = 0; i < 3; ++i) {
      auto frame = co_await consumer.next();
      seen.push_back(frame ? describe_frame(*frame) : "none");
    }
    cancel.cancel();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"dropped:2", "dropped:1", "1", "heartbeat"}));
}

TEST(StreamRunner, TryNextTakesOnlyWhatIsAlreadyQueued) {
  std::vector<std::string> seen;
  bool empty_before_end = false;
  run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto drained = std::make_shared<std::atomic<bool>>(false);
    async::CancellationToken cancel;
    auto consumer = run_stream<int>(
        executor, std::make_unique<ListSource>(std::vector<int>{1, 2, 3, 4}, std::nullopt, drained),
        StreamConfig{.buffer = 2, .heartbeat = std::chrono::hours(1)}, cancel);
    co_await wait_for_flag(drained);
    // The queue holds 1 and 2; 3 and 4 were lost; the end waits for room.
    while (auto frame = consumer.try_next()) seen.push_back(describe_frame(*frame));
    auto last = co_await consumer.next();
    if (last) seen.push_back(describe_frame(*last));
    empty_before_end = !consumer.try_next().has_value();
    cancel.cancel();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"dropped:2", "1", "2", "end"}));
  EXPECT_TRUE(empty_before_end);
}

TEST(StreamRunner, ACancelReadyWithARecordEndsTheStreamWithoutAGap) {
  // Whichever side wins, the records delivered are the source's first ones with none missing,
  // and nothing follows the record that met the cancel.
  struct Case {
    int cancel_at;
    bool ready_without_waiting;
  };
  for (const auto& row : std::vector<Case>{{1, false}, {2, false}, {10, false}, {1, true}, {10, true}}) {
    std::vector<std::string> seen;
    run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
      async::CancellationToken cancel;
      auto consumer = run_stream<int>(
          executor, std::make_unique<CancellingSource>(row.cancel_at, row.ready_without_waiting, cancel),
          StreamConfig{.buffer = 64, .heartbeat = std::chrono::hours(1)}, cancel);
      seen = co_await drain(std::move(consumer));
    });
    const auto without = numbers(1, row.cancel_at - 1);
    const auto with = numbers(1, row.cancel_at);
    EXPECT_TRUE(seen == without || seen == with)
        << "cancel at " << row.cancel_at << (row.ready_without_waiting ? " (ready without waiting)" : "") << ": "
        << ::testing::PrintToString(seen);
  }
}

}  // namespace
}  // namespace kestrelyn::streaming
