/*
 * Checks when a backend host counts as idle. check_idle decides from the active request count, the
 * idle guard count, the time the last request ended, the current time and a timeout, answering
 * Idle, WaitAtMost a duration, or WaitForChange. ActivityState hands out guards that hold those
 * counts and runs wait_for_idle, which sleeps on its clock and looks again on waking. Request ends
 * do not wake it, but releasing the last idle guard does. Most tests use a ManualClock, so a sleep
 * ends only when the test advances time.
 */
#include "core/backend_host/activity.hpp"

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"
#include "tests/support/process.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using kestrelyn::backend_host::ActivityState;
using kestrelyn::backend_host::IdleCheck;
using Clock = std::chrono::steady_clock;

namespace {

using kestrelyn::test::ManualClock;

// Runs an io_context on its own thread for the life of the test.
struct Runner {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  // Dropping the work guard and stopping the context lets the thread exit even while a
  // wait_for_idle is still parked on the clock.
  ~Runner() {
    work.reset();
    io.stop();
    thread.join();
  }
  std::future<void> wait_for_idle(std::shared_ptr<ActivityState> state) {
    return asio::co_spawn(io, state->wait_for_idle(), asio::use_future);
  }
  // The clock schedules its sleepers on the runner's executor and starts from a default UtcTime.
  std::shared_ptr<ManualClock> clock() { return std::make_shared<ManualClock>(io.get_executor(), kestrelyn::ipc::UtcTime{}); }
};

// finishes allows up to 20 s because the wait completes on the runner thread; finished only looks
// at the current state.
bool finishes(std::future<void>& done) { return done.wait_for(20s) == std::future_status::ready; }
bool finished(std::future<void>& done) { return done.wait_for(0s) == std::future_status::ready; }

// The wait has looked at the state and sleeps until exactly `deadline`.
bool parked_until(const ManualClock& clock, ManualClock::SteadyTime deadline) {
  // Polled with eventually, because the wait reaches its sleep on the runner thread some time
  // after being spawned.
  return kestrelyn::test::eventually([&] { return clock.sleeper_until(deadline); });
}

}  // namespace

TEST(IdleCheck, DecidesFromBothCountsAndTheStamp) {
  auto t0 = Clock::time_point(100s);
  // The timeout is 10 s in every row. Work in flight or a held idle guard means wait for a change,
  // however old the stamp. With both counts zero, no stamp waits the full timeout, 4 s idle leaves
  // 6 s, and exactly 10 s is already Idle. A stamp ahead of now counts as zero elapsed, not as a
  // longer wait.
  struct Case {
    const char* name;
    std::size_t active, guards;
    std::optional<Clock::time_point> last_idle;
    Clock::time_point now;
    IdleCheck expected;
  } cases[] = {
      {"work in flight", 1, 0, std::nullopt, t0, {IdleCheck::Kind::WaitForChange, {}}},
      {"idle guard held long after the last request", 0, 1, t0, t0 + 1h,
       {IdleCheck::Kind::WaitForChange, {}}},
      {"count is zero but the end is not stamped yet", 0, 0, std::nullopt, t0,
       {IdleCheck::Kind::WaitAtMost, 10s}},
      {"idle for part of the timeout", 0, 0, t0, t0 + 4s, {IdleCheck::Kind::WaitAtMost, 6s}},
      {"idle for exactly the timeout", 0, 0, t0, t0 + 10s, {IdleCheck::Kind::Idle, {}}},
      {"stamp in the future of a test clock", 0, 0, t0 + 1s, t0, {IdleCheck::Kind::WaitAtMost, 10s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kestrelyn::backend_host::check_idle(c.active, c.guards, c.last_idle, c.now, 10s),
              c.expected);
  }
  // A zero timeout is met at once, and the largest duration still gives WaitAtMost an hour later.
  EXPECT_EQ(kestrelyn::backend_host::check_idle(0, 0, t0, t0, 0s).kind, IdleCheck::Kind::Idle);
  EXPECT_EQ(kestrelyn::backend_host::check_idle(0, 0, t0, t0 + 1h, Clock::duration::max()).kind,
            IdleCheck::Kind::WaitAtMost);
}

TEST(ActivityState, ZeroTimeoutEndsAsSoonAsTheStartupGuardIsDropped) {
  Runner runner;
  auto clock = runner.clock();
  auto state = ActivityState::create(0s, clock);
  // The startup request keeps the count above zero, so even a zero timeout does not end the wait
  // until it is dropped.
  auto startup = state->request();
  auto done = runner.wait_for_idle(state);
  EXPECT_FALSE(finished(done));
  { auto dropped = std::move(startup); }
  EXPECT_TRUE(finishes(done));
}

TEST(ActivityState, ARequestRestartsTheIdlePeriodFromItsEnd) {
  Runner runner;
  auto clock = runner.clock();
  const auto t0 = clock->steady_now();
  auto state = ActivityState::create(10s, clock);
  auto done = runner.wait_for_idle(state);
  ASSERT_TRUE(parked_until(*clock, t0 + 10s));

  clock->advance(8s);
  // Neither a new request nor its end wakes the wait: when the idle time is up it looks again,
  // finds the request and sleeps another idle time, and the look after that finds its end.
  auto request = state->request();
  clock->advance(60s);
  // The wait found the request at each look and slept another 10 s each time. After the advance
  // the clock stands at t0+68, so it is parked until t0+78.
  ASSERT_TRUE(parked_until(*clock, t0 + 78s));
  { auto ended = std::move(request); }
  // The request ended at t0+68, so nine seconds later the wait is still parked and not done; at
  // t0+78 the look finds the full idle time.
  clock->advance(9s);
  ASSERT_TRUE(parked_until(*clock, t0 + 78s));
  EXPECT_FALSE(finished(done));
  clock->advance(1s);
  EXPECT_TRUE(finishes(done));
}

// Requests come and go many times within the idle time of a busy daemon; the wait must not be
// woken by each of them, whether its last look found work in flight or an idle daemon, and it
// still ends one idle time after the last one's end.
TEST(ActivityState, RequestsEndingWhileTheWaitSleepsLeaveItAsleep) {
  for (bool busy_at_first_look : {true, false}) {
    SCOPED_TRACE(busy_at_first_look ? "work in flight at the first look" : "idle at the first look");
    // Each pass drives its own io_context with poll on this thread, so poll's count of handlers
    // run shows directly whether anything woke the wait.
    asio::io_context io;
    auto clock = std::make_shared<ManualClock>(io.get_executor(), kestrelyn::ipc::UtcTime{});
    const auto t0 = clock->steady_now();
    auto state = ActivityState::create(10s, clock);
    auto held = busy_at_first_look ? std::make_optional(state->request()) : std::nullopt;
    auto done = asio::co_spawn(io, state->wait_for_idle(), asio::use_future);
    io.poll();
    // Whether a request is held or not, the first look at t0 sleeps until t0+10.
    ASSERT_TRUE(clock->sleeper_until(t0 + 10s));
    const auto parks = clock->parks();

    clock->advance(3s);
    held.reset();
    // A hundred requests start and end at t0+3, and the last end sets the stamp. None of them may
    // wake the sleeping wait or make it park again.
    for (int i = 0; i < 100; ++i) {
      auto request = state->request();
    }
    EXPECT_EQ(io.poll(), 0u) << "a request's end woke the wait";
    EXPECT_EQ(clock->parks(), parks);

    // At t0+10 the look finds 7 s of idle since t0+3 and sleeps the remaining 3 s.
    clock->advance(7s);
    io.poll();
    ASSERT_TRUE(clock->sleeper_until(t0 + 13s)) << "idle time counts from the last request's end";
    EXPECT_FALSE(finished(done));
    clock->advance(3s);
    io.poll();
    EXPECT_TRUE(finished(done));
  }
}

TEST(ActivityState, OverlappingRequestsStampOnlyWhenTheLastOneEnds) {
  Runner runner;
  auto clock = runner.clock();
  const auto t0 = clock->steady_now();
  auto state = ActivityState::create(10s, clock);
  auto first = std::make_optional(state->request());
  auto second = std::make_optional(state->request());
  auto done = runner.wait_for_idle(state);
  ASSERT_TRUE(parked_until(*clock, t0 + 10s));
  // Two requests are in flight from the start, so the looks at t0+10 and t0+20 each sleep another
  // 10 s.
  clock->advance(20s);
  ASSERT_TRUE(parked_until(*clock, t0 + 30s)) << "work in flight: another idle time";
  // The first request ends at t0+20 and the second at t0+25. Only the second end stamps the start
  // of idle, so the look at t0+30 finds 5 s and sleeps 5 more.
  first.reset();
  clock->advance(5s);
  second.reset();
  clock->advance(5s);
  ASSERT_TRUE(parked_until(*clock, t0 + 35s)) << "idle time counts from the second end";
  clock->advance(4s);
  EXPECT_FALSE(finished(done));
  clock->advance(1s);
  EXPECT_TRUE(finishes(done));
}

// With a 3 h timeout the wait sleeps at most 1 h at a time, parking at t0+1h, t0+2h and t0+3h and
// looking again at each.
TEST(ActivityState, LongTimeoutsAreWaitedForInPiecesThatEachLookAgain) {
  Runner runner;
  auto clock = runner.clock();
  const auto t0 = clock->steady_now();
  auto state = ActivityState::create(3h, clock);
  auto done = runner.wait_for_idle(state);
  ASSERT_TRUE(parked_until(*clock, t0 + 1h));
  clock->advance(1h);
  ASSERT_TRUE(parked_until(*clock, t0 + 2h));
  clock->advance(1h);
  ASSERT_TRUE(parked_until(*clock, t0 + 3h));
  clock->advance(1h);
  EXPECT_TRUE(finishes(done));
}

TEST(ActivityState, ReleasingTheLastIdleGuardLateEndsTheWaitAtOnce) {
  Runner runner;
  auto clock = runner.clock();
  auto state = ActivityState::create(10s, clock);
  { auto request = state->request(); }
  auto sampler = std::make_optional(state->idle_guard());
  auto scheduler = std::make_optional(state->idle_guard());
  auto done = runner.wait_for_idle(state);
  // The request has ended and an hour has passed, so only the two idle guards keep the state from
  // being idle. Releasing the last of them ends the wait without the clock moving.
  clock->advance(1h);
  sampler.reset();
  EXPECT_FALSE(finished(done)) << "another idle guard is still held";
  scheduler.reset();
  EXPECT_TRUE(finishes(done));
}

TEST(ActivityState, NoWakeUpIsLostToARaceWithTheLastGuard) {
  Runner runner;
  for (int round = 0; round < 300; ++round) {
    // Uses the default clock with a zero timeout, 300 times over; a lost wake-up would leave the
    // wait sleeping and fail finishes.
    auto state = ActivityState::create(0s);
    auto guard = std::make_optional(state->request());
    auto done = runner.wait_for_idle(state);
    // Released while the wait may be between its look at the count and going to sleep.
    if (round % 3 == 1) std::this_thread::yield();
    guard.reset();
    ASSERT_TRUE(finishes(done)) << "round " << round;
  }
}

// Request, stream and session guards come from a process-wide state. None exists before install or
// after clear, and a guard taken earlier still counts against the state it came from.
TEST(ProcessActivity, GuardsExistOnlyWhileAStateIsInstalled) {
  namespace bh = kestrelyn::backend_host;
  EXPECT_FALSE(bh::request_activity().has_value());
  Runner runner;
  auto state = ActivityState::create(0s);
  bh::install_process_activity(state);
  auto request = bh::request_activity();
  auto stream = bh::stream_activity();
  auto session = bh::session_activity();
  EXPECT_TRUE(request && stream && session);
  auto done = runner.wait_for_idle(state);
  request.reset();
  stream.reset();
  EXPECT_FALSE(finished(done));
  bh::clear_process_activity();
  EXPECT_FALSE(bh::request_activity().has_value());
  session.reset();  // still counts against the state it came from
  EXPECT_TRUE(finishes(done));
}
