#pragma once
// The runtime of one streaming command: built for it, run to completion, dropped.

#include <expected>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::commands {

// Starts the command's coroutine. It runs on a strand of an io_context run by the calling thread,
// so what it spawns on its own executor needs no further locking.
using AsyncEntry = std::function<boost::asio::awaitable<std::expected<void, error::CliError>>()>;

// Runs the entry to completion on a runtime made for it, blocking the calling thread, and returns
// its result; io_error when the runtime cannot be built.
std::expected<void, error::CliError> run_async(const AsyncEntry& entry);

}  // namespace kestrelyn::cli::commands
