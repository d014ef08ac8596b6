/*
 * Checks that run_async drives an entry returning an asio awaitable to completion and hands back
 * its std::expected result, success or error alike. wait_then waits on a steady timer bound to the
 * coroutine's own executor before answering, so a result exists only once the event loop has
 * actually run. throws lets an exception leave the coroutine to show that run_async turns it into
 * an error whose text is the exception's message.
 */
#include "cli/commands/run_async.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using kestrelyn::cli::error::CliError;
using Result = std::expected<void, CliError>;

asio::awaitable<Result> wait_then(std::chrono::milliseconds delay, std::optional<CliError> failure) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  // as_tuple delivers a failed or cancelled wait as an error_code instead of an exception, and
  // that code becomes an io error.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(CliError::io(ec.message()));
  if (failure) co_return std::unexpected(*failure);
  co_return Result{};
}

asio::awaitable<Result> throws() {
  // The exception is thrown before any value is produced; the co_return below is what makes this
  // function a coroutine at all.
  throw std::runtime_error("boom");
  co_return Result{};
}

}  // namespace

TEST(RunAsync, RunsTheEntryToItsResult) {
  EXPECT_TRUE(kestrelyn::cli::commands::run_async([] { return wait_then(std::chrono::milliseconds(20), std::nullopt); }));
  auto failed = kestrelyn::cli::commands::run_async(
      [] { return wait_then(std::chrono::milliseconds(1), CliError::stream_error("c", "m")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(kestrelyn::cli::error::describe(failed.error()), "stream ended with error: code=c message=m");
}

TEST(RunAsync, AnEscapingExceptionBecomesAnError) {
  auto failed = kestrelyn::cli::commands::run_async([] { return throws(); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(kestrelyn::cli::error::describe(failed.error()), "boom");
}
