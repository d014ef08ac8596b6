#pragma once
// The failures of a terminal session and of setting it up, each with the code the client sees.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"
#include "ipc-types/terminal/terminal_server_message.hpp"

namespace kestrelyn::terminal {

enum class TerminalSessionErrorCode : std::uint8_t {
  ContainerNotFound = 0,
  ExecCreateFailed = 1,
  ExecStartFailed = 2,
  SessionIoError = 3,
  SessionLivenessTimeout = 4,
};

// "container_not_found", "exec_create_failed", ...
std::string_view wire_string(TerminalSessionErrorCode code);

struct TerminalSessionError {
  std::string message;
  TerminalSessionErrorCode code{TerminalSessionErrorCode::SessionIoError};

  // {"type":"error","code":..,"message":..}; "details" is never filled.
  ipc::TerminalServerMessage to_server_message() const;
  // Other, "{code}: {message}".
  error::CoreError to_core_error() const;

  friend bool operator==(const TerminalSessionError&, const TerminalSessionError&) = default;
};

TerminalSessionError session_io_error(std::string text);
// "terminal session liveness timeout"
TerminalSessionError map_timeout_error();

}  // namespace kestrelyn::terminal
