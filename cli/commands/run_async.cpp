#include "cli/commands/run_async.hpp"

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace kestrelyn::cli::commands {

namespace asio = boost::asio;
using error::CliError;

namespace {

std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

std::expected<void, CliError> run_async(const AsyncEntry& entry) {
  std::optional<asio::io_context> io;
  try {
    // One thread: the command's work runs on one strand anyway, and more threads would only
    // hand every completion from one to another (a wake-up and a switch per frame of a stream).
    io.emplace(1);
  } catch (const std::exception& e) {
    return std::unexpected(CliError::io(e.what()));
  }

  std::optional<std::expected<void, CliError>> result;
  asio::co_spawn(asio::make_strand(*io), entry(),
                 [&result, &io](std::exception_ptr failure, std::expected<void, CliError> done) {
                   if (failure) {
                     result = std::unexpected(CliError::other(exception_text(failure)));
                   } else {
                     result = std::move(done);
                   }
                   // Whatever the entry left behind (a signal watcher, a timer) ends with it.
                   io->stop();
                 });
  io->run();
  if (!result) return std::unexpected(CliError::other("the command ended without a result"));
  return std::move(*result);
}

}  // namespace kestrelyn::cli::commands
