/*
 * Maps each session error code to the string the client sees and builds both forms of an error
 * from it: the JSON error message and a CoreError reading "{code}: {message}". For example,
 * map_timeout_error().to_core_error() has the text "session_liveness_timeout: terminal session
 * liveness timeout".
 */
#include "core/terminal/session_error.hpp"

namespace kestrelyn::terminal {

std::string_view wire_string(TerminalSessionErrorCode code) {
  switch (code) {
    case TerminalSessionErrorCode::ContainerNotFound: return "container_not_found";
    case TerminalSessionErrorCode::ExecCreateFailed: return "exec_create_failed";
    case TerminalSessionErrorCode::ExecStartFailed: return "exec_start_failed";
    case TerminalSessionErrorCode::SessionIoError: return "session_io_error";
    case TerminalSessionErrorCode::SessionLivenessTimeout: return "session_liveness_timeout";
  }
  // Reached only for a value outside the five enumerators, such as a code cast from 7, which is
  // reported as session_io_error.
  return "session_io_error";
}

ipc::TerminalServerMessage TerminalSessionError::to_server_message() const {
  return ipc::TerminalServerMessage{ipc::TerminalError{std::string(wire_string(code)), message, std::nullopt}};
}

error::CoreError TerminalSessionError::to_core_error() const {
  return error::CoreError::other(std::string(wire_string(code)) + ": " + message);
}

TerminalSessionError session_io_error(std::string text) {
  return TerminalSessionError{std::move(text), TerminalSessionErrorCode::SessionIoError};
}

TerminalSessionError map_timeout_error() {
  return TerminalSessionError{"terminal session liveness timeout",
                              TerminalSessionErrorCode::SessionLivenessTimeout};
}

}  // namespace kestrelyn::terminal
