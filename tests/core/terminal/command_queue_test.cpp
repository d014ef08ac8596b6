/*
 * Tests the terminal CommandQueue's ordering, back-pressure and shutdown. One coroutine fills,
 * releases and drains a queue. A second test blocks senders on a full queue and drives it step by
 * step with io_context::poll. A third races wait() against a due timer or a cancelled token, to
 * show that a lost race consumes nothing. exit_with and code_of wrap and unwrap an exit code, so
 * each received command can be identified.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/async/cancellation.hpp"
#include "core/terminal/command_queue.hpp"
#include "tests/support/await.hpp"

namespace kestrelyn::terminal {
namespace {

namespace asio = boost::asio;

SessionCommand exit_with(std::int64_t code) {
  return SessionCommand{SessionCommand::Message{ipc::TerminalServerMessage{ipc::TerminalExit{code}}}};
}

// std::get throws if the command is not a message holding a TerminalExit, which fails the test.
std::int64_t code_of(const SessionCommand& command) {
  const auto& message = std::get<SessionCommand::Message>(command.value).message;
  return std::get<ipc::TerminalExit>(message.value).code;
}

struct Drained {
  std::vector<std::int64_t> codes;
  bool finished_before_release{false};
  bool finished_after{false};
};

asio::awaitable<Drained> fill_release_and_drain() {
  CommandQueue queue(co_await asio::this_coro::executor, 2, 2);
  Drained out;
  auto first = exit_with(1);
  co_await queue.send(std::move(first));
  auto second = exit_with(2);
  co_await queue.send(std::move(second));
  queue.release_sender();
  queue.release_sender();
  // What the senders queued outlives them.
  for (;;) {
    // finished() is read before try_receive, so it reflects the queue while a command is still in
    // it; it must stay false until the last command is taken.
    bool finished = queue.finished();
    auto command = queue.try_receive();
    if (!command) break;
    out.finished_before_release = out.finished_before_release || finished;
    out.codes.push_back(code_of(*command));
  }
  out.finished_after = queue.finished();
  co_return out;
}

TEST(CommandQueue, KeepsWhatLeavingSendersQueuedAndThenEnds) {
  auto seen = test::run_awaitable(fill_release_and_drain());
  EXPECT_EQ(seen.codes, (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(seen.finished_before_release);
  EXPECT_TRUE(seen.finished_after);
}

// The result goes through a shared pointer because the detached coroutine may finish, or stay
// parked, after the test looks; an empty optional means send has not returned yet.
asio::awaitable<void> blocked_send(CommandQueue& queue, std::shared_ptr<std::optional<bool>> outcome) {
  auto command = exit_with(3);
  *outcome = co_await queue.send(std::move(command));
}

TEST(CommandQueue, AFullQueueHoldsItsSenderUntilRoomOrTheWriterLeaves) {
  asio::io_context io;
  // The work guard keeps the context from stopping between polls; a stopped context would make
  // later polls do nothing.
  auto keep_running = asio::make_work_guard(io);
  CommandQueue queue(io.get_executor(), 1, 2);
  auto first = std::make_shared<std::optional<bool>>();
  auto second = std::make_shared<std::optional<bool>>();
  auto third = std::make_shared<std::optional<bool>>();
  asio::co_spawn(io, blocked_send(queue, first), asio::detached);
  asio::co_spawn(io, blocked_send(queue, second), asio::detached);
  // The queue holds one command, so the first send completes and the second parks until room
  // appears.
  io.poll();
  EXPECT_EQ(*first, true);
  EXPECT_FALSE(second->has_value());  // waiting for room

  ASSERT_TRUE(queue.try_receive().has_value());
  io.poll();
  EXPECT_EQ(*second, true);

  asio::co_spawn(io, blocked_send(queue, third), asio::detached);
  io.poll();
  EXPECT_FALSE(third->has_value());
  queue.close_receiver();
  io.poll();
  EXPECT_EQ(*third, false);
  // Closing the receiver also withholds the second command, which was still queued.
  EXPECT_FALSE(queue.try_receive().has_value());
}

enum class Opponent { DueTimer, CancelledStop };

// The writer's wait raced against what else wakes it, with a command queued at the same moment:
// whichever side wins, the wait takes nothing, so the writer's next look finds the command.
asio::awaitable<std::optional<std::int64_t>> race_wait(Opponent opponent) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  CommandQueue queue(executor, 4, 1);
  auto command = exit_with(7);
  co_await queue.send(std::move(command));
  // wait() is created with the command already queued, so both racers are ready at once and the
  // winner depends on scheduling; hence the 20 runs below.
  auto waiting = queue.wait();
  if (opponent == Opponent::DueTimer) {
    asio::steady_timer due(executor, std::chrono::steady_clock::now());
    auto expiring = due.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await (std::move(waiting) || std::move(expiring));
  } else {
    async::CancellationToken stop;
    stop.cancel();
    auto stopping = stop.cancelled();
    co_await (std::move(waiting) || std::move(stopping));
  }
  // A nullopt result marks failure: whichever side won, the command must still be waiting and
  // receivable with code 7.
  if (!queue.has_waiting()) co_return std::nullopt;
  auto received = queue.try_receive();
  if (!received) co_return std::nullopt;
  co_return code_of(*received);
}

TEST(CommandQueue, AWaitThatLosesItsRaceTakesNoCommand) {
  for (auto opponent : {Opponent::DueTimer, Opponent::CancelledStop}) {
    for (int run = 0; run < 20; ++run) {
      auto code = test::run_awaitable(race_wait(opponent));
      ASSERT_EQ(code, 7) << (opponent == Opponent::DueTimer ? "timer" : "stop") << ", run " << run;
    }
  }
}

}  // namespace
}  // namespace kestrelyn::terminal
