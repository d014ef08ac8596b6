#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "core/terminal/command_queue.hpp"
#include "tests/support/await.hpp"

namespace kestrelyn::terminal {
namespace {

namespace asio = boost::asio;

SessionCommand exit_with(std::int64_t code) {
  return SessionCommand{SessionCommand::Message{ipc::TerminalServerMessage{ipc::TerminalExit{code}}}};
}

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

asio::awaitable<void> blocked_send(CommandQueue& queue, std::shared_ptr<std::optional<bool>> outcome) {
  auto command = exit_with(3);
  *outcome = co_await queue.send(std::move(command));
}

TEST(CommandQueue, AFullQueueHoldsItsSenderUntilRoomOrTheWriterLeaves) {
  asio::io_context io;
  auto keep_running = asio::make_work_guard(io);
  CommandQueue queue(io.get_executor(), 1, 2);
  auto first = std::make_shared<std::optional<bool>>();
  auto second = std::make_shared<std::optional<bool>>();
  auto third = std::make_shared<std::optional<bool>>();
  asio::co_spawn(io, blocked_send(queue, first), asio::detached);
  asio::co_spawn(io, blocked_send(queue, second), asio::detached);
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
  EXPECT_FALSE(queue.try_receive().has_value());
}

}  // namespace
}  // namespace kestrelyn::terminal
