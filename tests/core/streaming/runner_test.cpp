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

#include "core/streaming/item_channel.hpp"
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

// Hands on another source's records and counts how often it was asked for one.
class CountingSource : public StreamSource<int> {
 public:
  CountingSource(std::unique_ptr<StreamSource<int>> inner, std::shared_ptr<std::atomic<int>> asked)
      : inner_(std::move(inner)), asked_(std::move(asked)) {}

  asio::awaitable<std::optional<std::expected<int, error::CoreError>>> next() override {
    asked_->fetch_add(1);
    auto item = co_await inner_->next();
    co_return item;
  }

 private:
  std::unique_ptr<StreamSource<int>> inner_;
  std::shared_ptr<std::atomic<int>> asked_;
};

asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> wait_for_flag(std::shared_ptr<std::atomic<bool>> flag) {
  while (!flag->load()) co_await sleep(1ms);
}

asio::awaitable<void> wait_for_count(std::shared_ptr<std::atomic<int>> count, int at_least) {
  while (count->load() < at_least) co_await sleep(1ms);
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

// Moves the clock and returns once the heartbeat task has dealt with it and waits again.
asio::awaitable<void> tick(const std::shared_ptr<test::ManualClock>& clock, std::chrono::nanoseconds by) {
  const auto parked = clock->parks();
  clock->advance(by);
  while (clock->parks() == parked || !clock->sleeper_waiting()) co_await clock->next_park();
}

// Returns once some task waits on the clock until `deadline`.
asio::awaitable<void> parked_until(const std::shared_ptr<test::ManualClock>& clock, base::time::Clock::SteadyTime deadline) {
  while (!clock->sleeper_until(deadline)) co_await clock->next_park();
}

const auto kPeriod = std::chrono::seconds(15);
const auto kStall = std::chrono::seconds(2);

StreamConfig on_clock(std::shared_ptr<test::ManualClock> clock, std::size_t buffer) {
  return StreamConfig{.buffer = buffer, .heartbeat = kPeriod, .stall = kStall, .clock = std::move(clock)};
}

struct SequenceCase {
  std::string name;
  std::vector<int> records;
  std::optional<error::CoreError> failure;
  std::size_t buffer;
  // How long the reader leaves a full queue alone before it reads; none when it reads at once.
  std::optional<std::chrono::nanoseconds> pause;
  std::vector<std::string> expected;
};

TEST(StreamRunner, DeliversRecordsLossesAndTheEndInOrder) {
  std::vector<int> three_hundred;
  for (int i = 1; i <= 300; ++i) three_hundred.push_back(i);
  auto all_three_hundred = numbers(1, 300);
  all_three_hundred.push_back("end");
  auto overflow_expected = std::vector<std::string>{"dropped:44"};
  for (auto& n : numbers(1, 256)) overflow_expected.push_back(n);
  overflow_expected.push_back("end");

  const std::vector<SequenceCase> cases = {
      {"exhausted at once", {}, std::nullopt, 256, std::nullopt, {"end"}},
      {"failure first", {}, error::CoreError::not_found("x"), 256, std::nullopt, {"error:not found: x"}},
      {"records then failure", {1, 2}, error::CoreError::other("boom"), 256, std::nullopt, {"1", "2", "error:boom"}},
      {"consumer keeps up", {1, 2, 3}, std::nullopt, 256, std::nullopt, {"1", "2", "3", "end"}},
      // A reader that comes back within the stall period finds every record.
      {"pause shorter than the stall period", three_hundred, std::nullopt, 256, kStall - 1ns, all_three_hundred},
      // The queue keeps the first records; the ones that arrive once the reader has stalled are lost.
      {"stalled reader", three_hundred, std::nullopt, 256, kStall, overflow_expected},
      {"buffer of one", {1, 2, 3}, std::nullopt, 1, kStall, {"dropped:2", "1", "end"}},
  };
  for (const auto& row : cases) {
    std::vector<std::string> seen;
    run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
      auto clock = std::make_shared<test::ManualClock>(executor, ipc::UtcTime{});
      auto drained = std::make_shared<std::atomic<bool>>(false);
      async::CancellationToken cancel;
      const auto stall_ends = clock->steady_now() + kStall;
      auto consumer = run_stream<int>(executor, std::make_unique<ListSource>(row.records, row.failure, drained),
                                      on_clock(clock, row.buffer), cancel);
      if (row.pause) {
        // The producer found the queue full and waits for room until the stall period ends.
        co_await parked_until(clock, stall_ends);
        clock->advance(*row.pause);
        if (*row.pause >= kStall) co_await wait_for_flag(drained);
      }
      seen = co_await drain(std::move(consumer));
      cancel.cancel();
    });
    EXPECT_EQ(seen, row.expected) << row.name;
  }
}

TEST(StreamRunner, AReaderThatKeepsUpLosesNothingHoweverFastTheSourceIs) {
  // The source hands over far more records than the queue holds without ever waiting, as one
  // read of a busy engine does; the clock never moves, so nothing can count as a stalled reader.
  std::vector<std::string> seen;
  std::size_t parks = 0;
  run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto clock = std::make_shared<test::ManualClock>(executor, ipc::UtcTime{});
    async::CancellationToken source_cancel;
    async::CancellationToken cancel;
    auto consumer = run_stream<int>(executor, std::make_unique<CancellingSource>(20'001, true, source_cancel),
                                    on_clock(clock, 16), cancel);
    std::vector<std::string> frames;
    while (frames.size() < 20'000) {
      auto frame = co_await consumer.next();
      if (!frame) break;
      frames.push_back(describe_frame(*frame));
      // Now and then everything waiting at once, as a writer that batches takes it.
      if (frames.size() % 7 != 0) continue;
      while (frames.size() < 20'000) {
        auto waiting = consumer.try_next();
        if (!waiting) break;
        frames.push_back(describe_frame(*waiting));
      }
    }
    seen = std::move(frames);
    parks = clock->parks();
    cancel.cancel();
  });
  EXPECT_EQ(seen, numbers(1, 20'000));
  // The producer really was ahead of its reader and was held back (the heartbeat parks once).
  EXPECT_GT(parks, 1u);
}

TEST(StreamRunner, AReaderThatResumesAfterAStallIsWaitedForAgain) {
  // The test feeds the source through an item channel, so records can arrive after the reader
  // has resumed.
  std::vector<std::string> seen;
  run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto clock = std::make_shared<test::ManualClock>(executor, ipc::UtcTime{});
    auto [sender, channel] = make_item_channel<int>(executor, 64);
    auto asked = std::make_shared<std::atomic<int>>(0);
    async::CancellationToken cancel;
    auto consumer = run_stream<int>(executor, std::make_unique<CountingSource>(std::move(channel), asked),
                                    on_clock(clock, 4), cancel);
    for (int i = 1; i <= 6; ++i) sender.offer(i);
    const auto first_stall = clock->steady_now() + kStall;
    co_await parked_until(clock, first_stall);
    clock->advance(kStall);
    // Record 5 waited the stall period out; 6 found the reader still stalled and waited for
    // nothing; then the producer asks for a seventh.
    co_await wait_for_count(asked, 7);
    for (int i = 0; i < 5; ++i) {
      auto frame = co_await consumer.next();
      seen.push_back(frame ? describe_frame(*frame) : "none");
    }
    // The reader took frames again: a full queue waits for it once more instead of dropping.
    for (int i = 7; i <= 16; ++i) sender.offer(i);
    co_await parked_until(clock, clock->steady_now() + kStall);
    { auto done = std::move(sender); }
    auto rest = co_await drain(std::move(consumer));
    seen.insert(seen.end(), rest.begin(), rest.end());
    cancel.cancel();
  });
  auto expected = std::vector<std::string>{"dropped:2", "1", "2", "3", "4"};
  for (auto& n : numbers(7, 16)) expected.push_back(n);
  expected.push_back("end");
  EXPECT_EQ(seen, expected);
}

TEST(StreamRunner, HeartbeatsFlowWhileTheSourceIsIdle) {
  std::vector<std::string> seen;
  run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto clock = std::make_shared<test::ManualClock>(executor, ipc::UtcTime{});
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    async::CancellationToken cancel;
    const auto start = clock->steady_now();
    auto consumer = run_stream<int>(executor, std::make_unique<IdleSource>(destroyed), on_clock(clock, 8), cancel);
    co_await parked_until(clock, start + kPeriod);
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
  // Whether the producer waits on its source or for room in a full queue, the cancel stops it.
  for (const std::size_t buffer : {8, 1}) {
    bool source_destroyed = false;
    std::vector<std::string> seen;
    run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
      auto clock = std::make_shared<test::ManualClock>(executor, ipc::UtcTime{});
      auto destroyed = std::make_shared<std::atomic<bool>>(false);
      auto idle = std::make_shared<std::atomic<bool>>(false);
      async::CancellationToken cancel;
      const auto stall_ends = clock->steady_now() + kStall;
      auto consumer = run_stream<int>(executor, std::make_unique<IdleSource>(destroyed, std::vector<int>{1, 2}, idle),
                                      on_clock(clock, buffer), cancel);
      if (buffer == 1) {
        co_await parked_until(clock, stall_ends);
      } else {
        co_await wait_for_flag(idle);
      }
      cancel.cancel();
      seen = co_await drain(std::move(consumer));
      co_await wait_for_flag(destroyed);
      source_destroyed = destroyed->load();
    });
    EXPECT_EQ(seen, (buffer == 1 ? numbers(1, 1) : numbers(1, 2))) << "buffer " << buffer;
    EXPECT_TRUE(source_destroyed) << "buffer " << buffer;
  }
}

TEST(StreamRunner, AHeartbeatFindingTheQueueFullCountsAsLostOnlyWhileTheReaderHasStalled) {
  // Record 1 fills the queue; 2 waits out the stall period and 3 finds the reader stalled. A
  // heartbeat then is lost and counted. Once the reader took a frame, a heartbeat that finds the
  // queue full is skipped without a count: the queued frame already shows the stream is alive.
  std::vector<std::string> seen;
  run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto clock = std::make_shared<test::ManualClock>(executor, ipc::UtcTime{});
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto idle = std::make_shared<std::atomic<bool>>(false);
    async::CancellationToken cancel;
    const auto start = clock->steady_now();
    auto consumer = run_stream<int>(
        executor, std::make_unique<IdleSource>(destroyed, std::vector<int>{1, 2, 3}, idle), on_clock(clock, 1), cancel);
    co_await parked_until(clock, start + kStall);
    clock->advance(kStall);
    co_await wait_for_flag(idle);
    co_await tick(clock, kPeriod - kStall);  // queue full, reader stalled: lost and counted
    auto first = co_await consumer.next();  // dropped:3 (records 2 and 3, a heartbeat), record 1 held
    seen.push_back(describe_frame(*first));
    co_await tick(clock, kPeriod);  // finds room
    co_await tick(clock, kPeriod);  // finds the queue full, but the reader has taken a frame
    for (int i = 0; i < 2; ++i) {
      auto frame = co_await consumer.next();
      seen.push_back(frame ? describe_frame(*frame) : "none");
    }
    if (auto more = consumer.try_next()) seen.push_back("more:" + describe_frame(*more));
    cancel.cancel();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"dropped:3", "1", "heartbeat"}));
}

TEST(StreamRunner, TryNextTakesOnlyWhatIsAlreadyQueued) {
  std::vector<std::string> seen;
  bool empty_before_end = false;
  run_test([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto clock = std::make_shared<test::ManualClock>(executor, ipc::UtcTime{});
    auto drained = std::make_shared<std::atomic<bool>>(false);
    async::CancellationToken cancel;
    const auto stall_ends = clock->steady_now() + kStall;
    auto consumer = run_stream<int>(
        executor, std::make_unique<ListSource>(std::vector<int>{1, 2, 3, 4}, std::nullopt, drained),
        on_clock(clock, 2), cancel);
    co_await parked_until(clock, stall_ends);
    clock->advance(kStall);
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
