#pragma once
// Opening the daemon's terminal route: the session URL, the upgrade request and what a refused
// or failed upgrade means to the user.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::stream::terminal {

// "ws://127.0.0.1:{port}/v1/container/terminal:session?containerId=..&shell=..&cols=..&rows=.."
// with "&user=.." only when a user is given, each value form-urlencoded.
std::expected<std::string, error::CliError> build_terminal_url(std::uint16_t port, std::string_view container,
                                                               std::string_view shell,
                                                               std::optional<std::string_view> user,
                                                               std::uint16_t cols, std::uint16_t rows);

// The parts of the upgrade request beyond the RFC 6455 ones the WebSocket client adds itself.
struct TerminalRequest {
  std::string host;    // Host: 127.0.0.1:{port}
  std::string target;  // path and query
  std::string authorization;
  std::optional<std::string> kestrelyn_host;
};

std::expected<TerminalRequest, error::CliError> build_terminal_request(std::string_view url, std::string_view token,
                                                                       std::optional<std::string_view> host_id);

// How a refused upgrade reads: the HTTP status and the reply's body.
struct UpgradeRefusal {
  unsigned status = 0;
  std::string body;
};

// A failed connection or handshake. `refusal` is set when the daemon answered the upgrade with an
// HTTP reply of its own instead of switching protocols.
struct ConnectFailure {
  enum class Stage { Connect, Handshake } stage = Stage::Connect;
  boost::system::error_code error;
  std::optional<UpgradeRefusal> refusal;
};

error::CliError map_connect_error(ConnectFailure failure);

}  // namespace kestrelyn::cli::stream::terminal
