#pragma once
// The daemon's one long operation: start-up, the wait for a reason to stop, and the orderly
// shutdown, each in a fixed order.

#include <expected>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "daemon/runtime/run_error.hpp"

namespace kestrelyn::runtime {

// Serves `data_dir` until SIGTERM, SIGINT or the idle timeout. Success after an orderly
// shutdown, else the first fatal error.
boost::asio::awaitable<std::expected<void, RunError>> run(std::filesystem::path data_dir);

// The program: builds the io_context and its threads, runs the daemon on them, reports a failure
// on standard error. Gives the exit status.
int daemon_main();

}  // namespace kestrelyn::runtime
