#pragma once
// The interactive container terminal: the user's terminal in raw mode, bridged over the daemon's
// WebSocket terminal route until the remote shell exits, the connection or the input ends, or a
// signal arrives.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::stream::terminal {

struct Exited {
  std::int32_t code = 0;  // the remote exit code, or 130/143 after SIGINT/SIGTERM
  friend bool operator==(const Exited&, const Exited&) = default;
};
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
using SessionOutcome = std::variant<Exited, Closed>;

// The process exit status a session ends with. A code the status cannot carry (outside 0-255)
// is 1, so no failure reads as success.
int exit_status(const SessionOutcome& outcome);

// The remote exit code as the session keeps it: 1 when it does not fit a signed 32-bit integer.
std::int32_t session_exit_code(std::int64_t code);

struct TerminalTarget {
  std::string container;
  std::string shell = "/bin/sh";
  std::optional<std::string> user;
  std::optional<std::string> host;  // X-Kestrelyn-Host
};

// One whole session; the terminal is restored before it returns. The caller ends the process
// with `exit_status` of the outcome.
boost::asio::awaitable<std::expected<SessionOutcome, error::CliError>> run_terminal(TerminalTarget target,
                                                                                  output::Output output);

}  // namespace kestrelyn::cli::stream::terminal
