/*
 * Turns the messages of one exec channel into a result. The caller feeds each message to
 * handle_exec_capture_message, which adds it to ExecCaptureState and returns Continue, Stop or an
 * error, then calls complete_exec_capture once on Stop to get the output or a failure. Signals and
 * refused execs fail at once; the exit status is judged only at the end. The two helpers below
 * trim shell output and quote arguments for a POSIX shell.
 */
#include "forward/ssh/exec_capture.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::forward::ssh {

namespace {

using error::ForwardError;

// The signals the SSH protocol names; any other is shown as the server sent it.
std::string signal_label(std::string_view name) {
  // Compared exactly: "TERM" shows as TERM, while "XCPU" or "term" shows as Custom("XCPU") or
  // Custom("term").
  static constexpr std::array<std::string_view, 12> known = {"ABRT", "ALRM", "FPE",  "HUP",  "ILL",  "INT",
                                                             "KILL", "PIPE", "QUIT", "SEGV", "TERM", "USR1"};
  for (auto candidate : known) {
    if (candidate == name) return std::string(name);
  }
  return fmt::format("Custom(\"{}\")", name);
}

std::string trimmed(std::string_view text) { return std::string(base::text::trim_unicode_space(text)); }

}  // namespace

std::expected<CaptureStep, ForwardError> handle_exec_capture_message(std::string_view command, ExecCaptureState& state,
                                                                     const ChannelMessage& message) {
  using Kind = ChannelMessage::Kind;
  switch (message.kind) {
    case Kind::Data:
      // Output split over many messages is joined in order.
      state.standard_output += message.bytes;
      return CaptureStep::Continue;
    case Kind::ExtendedData:
      state.standard_error += message.bytes;
      return CaptureStep::Continue;
    case Kind::ExitStatus:
      // A later exit status replaces an earlier one.
      state.exit_status = message.exit_status;
      return CaptureStep::Continue;
    case Kind::ExitSignal: {
      std::string_view core = message.core_dumped ? " (core dumped)" : "";
      auto detail = trimmed(message.error_message);
      // A blank server message gives the short form, for example "remote command `ls` terminated
      // by signal KILL (core dumped)".
      if (detail.empty()) {
        return std::unexpected(ForwardError::general(
            fmt::format("remote command `{}` terminated by signal {}{}", command, signal_label(message.signal_name), core)));
      }
      return std::unexpected(ForwardError::general(fmt::format("remote command `{}` terminated by signal {}{}: {}", command,
                                                               signal_label(message.signal_name), core, detail)));
    }
    case Kind::Failure:
      return std::unexpected(ForwardError::general(fmt::format("remote command failed before execution: `{}`", command)));
    case Kind::Close:
      // Close ends reading; the caller then calls complete_exec_capture.
      return CaptureStep::Stop;
    case Kind::Other:
      return CaptureStep::Continue;
  }
  return CaptureStep::Continue;
}

std::expected<std::string, ForwardError> complete_exec_capture(std::string_view command, const ExecCaptureState& state) {
  // Without any exit status the command fails, however much output came.
  if (!state.exit_status) {
    return std::unexpected(ForwardError::general(fmt::format("remote command `{}` closed without exit status 0", command)));
  }
  if (*state.exit_status == 0) {
    // Output is checked for UTF-8 only on success; failures use a lossy conversion below.
    if (auto bad = base::text::utf8_error(state.standard_output)) {
      return std::unexpected(
          ForwardError::general(fmt::format("remote command `{}` returned non-UTF8 output", command), *bad));
    }
    return state.standard_output;
  }
  auto detail = trimmed(base::text::utf8_lossy(state.standard_error));
  // Standard output is the fallback when standard error trims to nothing.
  if (detail.empty()) detail = trimmed(base::text::utf8_lossy(state.standard_output));
  if (detail.empty()) {
    return std::unexpected(
        ForwardError::general(fmt::format("remote command `{}` exited with status {}", command, *state.exit_status)));
  }
  return std::unexpected(ForwardError::general(
      fmt::format("remote command `{}` exited with status {}: {}", command, *state.exit_status, detail)));
}

std::optional<std::string> normalize_shell_output(std::string_view text) {
  auto inner = base::text::trim_unicode_space(text);
  // Text of nothing but spaces gives nothing.
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, writes the quote inside double quotes and reopens: it's becomes
      // 'it'"'"'s', and empty text becomes ''.
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace kestrelyn::forward::ssh
