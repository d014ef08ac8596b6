#include "cli/commands/run_async.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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

void join_all(std::vector<std::thread>& workers) {
  for (auto& worker : workers) worker.join();
  workers.clear();
}

}  // namespace

std::expected<void, CliError> run_async(const AsyncEntry& entry) {
  std::optional<asio::io_context> io;
  try {
    io.emplace();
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

  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io->run(); });
  } catch (const std::system_error& e) {
    io->stop();
    join_all(workers);
    return std::unexpected(CliError::io(e.what()));
  }
  io->run();
  join_all(workers);
  if (!result) return std::unexpected(CliError::other("the command ended without a result"));
  return std::move(*result);
}

}  // namespace kestrelyn::cli::commands
