#pragma once
// The daemon's one long operation: start-up, the wait for a reason to stop, and the orderly
// shutdown, each in a fixed order.

#include <expected>
#include <filesystem>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/runtime/run_error.hpp"

namespace kestrelyn::runtime {

// Serves `data_dir` until SIGTERM, SIGINT or the idle timeout. Success after an orderly
// shutdown, else the first fatal error. `lanes` are the HTTP server's threads of their own for
// connections (HttpServer::bind_local); none serves every connection on the caller's thread.
boost::asio::awaitable<std::expected<void, RunError>> run(std::filesystem::path data_dir,
                                                          std::vector<boost::asio::any_io_executor> lanes = {});

// The program: builds the io_context and its threads, runs the daemon on them, reports a failure
// on standard error. Gives the exit status.
int daemon_main();

}  // namespace kestrelyn::runtime
