/*
 * Maps each CliError kind to the three things main needs from it: the short code printed in the
 * error record, the display text and the process exit code. The three switches read the fields the
 * factory functions fill: text for the carried text or a stream error's code, message for stream
 * and daemon errors, exit_code for Interrupted and duration for HeartbeatTimeout. format_duration
 * supplies the duration text of a heartbeat timeout.
 */
#include "cli/error/cli_error.hpp"

#include <fmt/format.h>

namespace kestrelyn::cli::error {

std::string code(const CliError& error) {
  switch (error.kind) {
    case CliErrorKind::GuiNotRunning: return "gui_not_running";
    case CliErrorKind::DaemonNotRunning: return "daemon_not_running";
    case CliErrorKind::DaemonStartFailed: return "daemon_start_failed";
    case CliErrorKind::TerminalRequiresTty: return "terminal_requires_tty";
    case CliErrorKind::ConfirmationRequired: return "confirmation_required";
    case CliErrorKind::UnknownRpc: return "unknown_rpc";
    case CliErrorKind::UnknownHost: return "unknown_host";
    case CliErrorKind::IoError: return "io_error";
    case CliErrorKind::JsonError: return "json_error";
    case CliErrorKind::HttpError: return "http_error";
    case CliErrorKind::DbError: return "db_error";
    case CliErrorKind::OtherError: return "other_error";
    case CliErrorKind::HeartbeatTimeout: return "heartbeat_timeout";
    case CliErrorKind::DaemonHandshakeFailed: return "daemon_handshake_failed";
    case CliErrorKind::StreamError: return "stream_error";
    case CliErrorKind::Interrupted: return "interrupted";
    // A Daemon error passes the daemon's own code through instead of a fixed name, so its printed
    // code is whatever the daemon sent.
    case CliErrorKind::Daemon: return error.text;
  }
  // Reached only for a kind value outside the enumerators, since the switch names each of them;
  // such a value falls back to the generic code.
  return "other_error";
}

std::string describe(const CliError& error) {
  switch (error.kind) {
    case CliErrorKind::GuiNotRunning: return "Kestrelyn GUI is not running";
    case CliErrorKind::DaemonNotRunning: return "Kestrelyn daemon is not running";
    case CliErrorKind::DaemonStartFailed:
      return fmt::format("failed to start Kestrelyn daemon: {}", error.text);
    case CliErrorKind::TerminalRequiresTty:
      return "container terminal requires a TTY on stdin and stdout";
    case CliErrorKind::ConfirmationRequired: return "confirmation required for destructive command";
    case CliErrorKind::UnknownRpc: return fmt::format("unknown rpc: {}", error.text);
    case CliErrorKind::UnknownHost: return fmt::format("unknown host: {}", error.text);
    case CliErrorKind::IoError:
    case CliErrorKind::JsonError:
    case CliErrorKind::HttpError:
    case CliErrorKind::DbError:
    case CliErrorKind::OtherError: return error.text;
    case CliErrorKind::HeartbeatTimeout:
      return fmt::format("heartbeat timeout after {}", format_duration(error.duration));
    case CliErrorKind::DaemonHandshakeFailed:
      return fmt::format("daemon handshake failed: {}", error.text);
    case CliErrorKind::StreamError:
      // A stream error keeps its code in text and its message in message, and both are shown.
      return fmt::format("stream ended with error: code={} message={}", error.text, error.message);
    case CliErrorKind::Interrupted: return fmt::format("signal received: {}", error.exit_code);
    case CliErrorKind::Daemon: return error.message;
  }
  return error.text;
}

// Daemon start, absence and handshake failures share 3, a heartbeat timeout gives 4 and an
// interruption gives its carried code. Every other kind, Daemon included, exits with 1.
int exit_code(const CliError& error) {
  switch (error.kind) {
    case CliErrorKind::GuiNotRunning:
    case CliErrorKind::DaemonNotRunning:
    case CliErrorKind::DaemonStartFailed:
    case CliErrorKind::DaemonHandshakeFailed: return 3;
    case CliErrorKind::HeartbeatTimeout: return 4;
    case CliErrorKind::Interrupted: return error.exit_code;
    default: return 1;
  }
}

std::string format_duration(std::chrono::nanoseconds duration) {
  const auto ns = duration.count();
  // Splits the count into a whole part and a remainder. The remainder is printed zero-padded to as
  // many digits as the scale has zeros, then stripped of trailing zeros. Example: 2'500'000'000 ns
  // at scale 1'000'000'000 gives whole 2 and fraction 500000000 with 9 digits, trimmed to "5", so
  // the result is "2.5s".
  auto with_unit = [](long long value, long long scale, const char* unit) {
    long long whole = value / scale;
    long long fraction = value % scale;
    if (fraction == 0) return fmt::format("{}{}", whole, unit);
    int digits = 0;
    for (long long s = scale; s > 1; s /= 10) ++digits;
    std::string text = fmt::format("{:0{}}", fraction, digits);
    while (!text.empty() && text.back() == '0') text.pop_back();
    return fmt::format("{}.{}{}", whole, text, unit);
  };
  // The thresholds pick the largest unit whose value is at least one. A count below 1000, zero or
  // negative included, is printed as raw nanoseconds.
  if (ns >= 1'000'000'000) return with_unit(ns, 1'000'000'000, "s");
  if (ns >= 1'000'000) return with_unit(ns, 1'000'000, "ms");
  if (ns >= 1'000) return with_unit(ns, 1'000, "µs");
  return fmt::format("{}ns", ns);
}

}  // namespace kestrelyn::cli::error
