#pragma once
// SIGINT and SIGTERM while a stream or a terminal session runs: caught, and turned into the exit
// code the command ends with.

#include <boost/asio/awaitable.hpp>

namespace kestrelyn::cli::stream::signals {

// 130 after SIGINT, 143 after SIGTERM. The listeners are installed when the wait starts and
// released when it ends or is cancelled. When they cannot be installed the wait never completes,
// so the command runs on with the signals' ordinary effect rather than ending as interrupted.
boost::asio::awaitable<int> interrupt_code();

}  // namespace kestrelyn::cli::stream::signals
