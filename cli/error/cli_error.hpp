#pragma once
// The client's one error type. Every failure, at any depth, reaches main as a CliError, which
// prints it once and turns its kind into the exit code.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrelyn::cli::error {

enum class CliErrorKind {
  GuiNotRunning,
  DaemonNotRunning,
  DaemonStartFailed,
  TerminalRequiresTty,
  ConfirmationRequired,
  UnknownRpc,
  UnknownHost,
  IoError,
  JsonError,
  HttpError,
  DbError,
  OtherError,
  HeartbeatTimeout,
  DaemonHandshakeFailed,
  StreamError,
  Interrupted,
  Daemon,  // the daemon's own coded error, passed through
};

struct CliError {
  CliErrorKind kind;
  std::string text;             // the carried text (or the code of a stream error)
  std::string message;          // stream error message; typed daemon error message
  std::optional<nlohmann::json> details;
  std::uint16_t status = 0;     // typed daemon error
  std::int32_t exit_code = 0;   // interrupted
  std::chrono::nanoseconds duration{};  // heartbeat timeout

  static CliError gui_not_running() { return {CliErrorKind::GuiNotRunning}; }
  static CliError daemon_not_running() { return {CliErrorKind::DaemonNotRunning}; }
  static CliError daemon_start_failed(std::string why) {
    return {CliErrorKind::DaemonStartFailed, std::move(why)};
  }
  static CliError terminal_requires_tty() { return {CliErrorKind::TerminalRequiresTty}; }
  static CliError confirmation_required() { return {CliErrorKind::ConfirmationRequired}; }
  static CliError unknown_rpc(std::string rpc) { return {CliErrorKind::UnknownRpc, std::move(rpc)}; }
  static CliError unknown_host(std::string host) {
    return {CliErrorKind::UnknownHost, std::move(host)};
  }
  static CliError io(std::string text) { return {CliErrorKind::IoError, std::move(text)}; }
  static CliError json(std::string text) { return {CliErrorKind::JsonError, std::move(text)}; }
  static CliError http(std::string text) { return {CliErrorKind::HttpError, std::move(text)}; }
  static CliError db(std::string text) { return {CliErrorKind::DbError, std::move(text)}; }
  static CliError other(std::string text) { return {CliErrorKind::OtherError, std::move(text)}; }
  static CliError heartbeat_timeout(std::chrono::nanoseconds after) {
    CliError e{CliErrorKind::HeartbeatTimeout};
    e.duration = after;
    return e;
  }
  static CliError daemon_handshake_failed(std::string why) {
    return {CliErrorKind::DaemonHandshakeFailed, std::move(why)};
  }
  static CliError stream_error(std::string code, std::string message) {
    return {CliErrorKind::StreamError, std::move(code), std::move(message)};
  }
  static CliError interrupted(std::int32_t code) {
    CliError e{CliErrorKind::Interrupted};
    e.exit_code = code;
    return e;
  }
  static CliError daemon(std::string code, std::string message,
                         std::optional<nlohmann::json> details, std::uint16_t status) {
    CliError e{CliErrorKind::Daemon, std::move(code), std::move(message)};
    e.details = std::move(details);
    e.status = status;
    return e;
  }
};

// The code printed in the error record ("daemon_not_running"; the daemon's own code for Daemon).
std::string code(const CliError& error);
// The display text of the error.
std::string describe(const CliError& error);
// The process exit code for the error.
int exit_code(const CliError& error);
// "30s", "2.5s", "250ms": the shortest unit that keeps the value at one or more.
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace kestrelyn::cli::error
