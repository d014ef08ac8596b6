/*
 * Drives the exec capture state machine with scripted channel messages and checks the result. On
 * exit status 0 the result is the captured standard output. Otherwise it is an error text built
 * from the exit status or signal, and from standard error or standard output.
 * handle_exec_capture_message gets each message in turn with one shared ExecCaptureState, and
 * complete_exec_capture is called once afterwards to turn that state into the outcome. Also checks
 * shell_quote and normalize_shell_output, the helpers for building commands and reading their
 * output.
 */
#include "forward/ssh/exec_capture.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::forward::ssh {
namespace {

using Kind = ChannelMessage::Kind;

// Data messages carry standard output, ExtendedData carries standard error, and ExitStatus carries
// the status in its third field with empty bytes.
ChannelMessage data(std::string bytes) { return {Kind::Data, std::move(bytes)}; }
ChannelMessage standard_error(std::string bytes) { return {Kind::ExtendedData, std::move(bytes)}; }
ChannelMessage exit_status(std::uint32_t status) { return {Kind::ExitStatus, {}, status}; }
// An exit signal keeps its name, core flag and message in named fields rather than in the bytes,
// so they are set after construction.
ChannelMessage exit_signal(std::string name, bool core, std::string message) {
  ChannelMessage out{Kind::ExitSignal};
  out.signal_name = std::move(name);
  out.core_dumped = core;
  out.error_message = std::move(message);
  return out;
}

// Feeds the messages until one stops or fails, then completes the capture.
std::expected<std::string, std::string> run(std::vector<ChannelMessage> messages) {
  // One state is shared by every message and by the final completion, so what earlier messages
  // stored decides the outcome.
  ExecCaptureState state;
  for (const auto& message : messages) {
    auto step = handle_exec_capture_message("cmd", state, message);
    // A failing step ends the run at once, and its describe text is what the case compares
    // against.
    if (!step) return std::unexpected(describe(step.error()));
    // After Stop, the remaining messages are never fed; the case with data after close relies on
    // this.
    if (*step == CaptureStep::Stop) break;
  }
  // Completion runs even when the messages run out without a Stop, so a stream that just ends
  // still gives a result: here, the missing exit status error.
  auto done = complete_exec_capture("cmd", state);
  if (!done) return std::unexpected(describe(done.error()));
  return *done;
}

TEST(ExecCapture, OutcomesOfACommand) {
  struct Case {
    const char* name;
    std::vector<ChannelMessage> messages;
    std::expected<std::string, std::string> outcome;
  };
  const ChannelMessage close{Kind::Close};
  const ChannelMessage other{Kind::Other};
  // In failures the detail is trimmed. Standard error wins over standard output, which is used
  // only when standard error is blank. Invalid UTF-8 is replaced in a failure's detail but makes a
  // success fail outright. An exit signal adds its name, a core dumped note and a trimmed message,
  // and a name the protocol does not define shows as Custom.
  const Case cases[] = {
      {"output kept with its newline", {data("/run/user/0"), data("\n"), other, exit_status(0), close}, "/run/user/0\n"},
      {"status 0 ignores standard error", {standard_error("warning"), exit_status(0), close}, ""},
      {"standard error is the detail",
       {data("out"), standard_error("  no such file \n"), exit_status(2), close},
       std::unexpected("remote command `cmd` exited with status 2: no such file")},
      {"standard output when standard error is blank",
       {data(" only out\n"), standard_error("  "), exit_status(3), close},
       std::unexpected("remote command `cmd` exited with status 3: only out")},
      {"no detail at all", {exit_status(1), close}, std::unexpected("remote command `cmd` exited with status 1")},
      {"invalid UTF-8 in a failure is shown lossily",
       {standard_error("bad \xff byte"), exit_status(1), close},
       std::unexpected("remote command `cmd` exited with status 1: bad \xef\xbf\xbd byte")},
      {"invalid UTF-8 in a success",
       {data("\xc3"), exit_status(0), close},
       std::unexpected("remote command `cmd` returned non-UTF8 output")},
      {"closed without a status", {data("x"), close}, std::unexpected("remote command `cmd` closed without exit status 0")},
      {"stream ended without a status", {data("x")}, std::unexpected("remote command `cmd` closed without exit status 0")},
      {"messages after close are not read", {exit_status(0), close, data("late")}, ""},
      {"signal with message and core",
       {exit_signal("SEGV", true, "  crashed  "), close},
       std::unexpected("remote command `cmd` terminated by signal SEGV (core dumped): crashed")},
      {"signal without message", {exit_signal("TERM", false, " "), close},
       std::unexpected("remote command `cmd` terminated by signal TERM")},
      {"signal the protocol does not name", {exit_signal("USR2", false, ""), close},
       std::unexpected("remote command `cmd` terminated by signal Custom(\"USR2\")")},
      {"exec refused", {ChannelMessage{Kind::Failure}}, std::unexpected("remote command failed before execution: `cmd`")},
  };
  // EXPECT_EQ on std::expected compares both the value and the error, so each case pins the whole
  // outcome.
  for (const auto& c : cases) EXPECT_EQ(run(c.messages), c.outcome) << c.name;
}

// shell_quote wraps the text in single quotes, so $, backticks, double quotes and backslashes stay
// literal to the remote shell.
TEST(ExecCapture, ShellQuoting) {
  EXPECT_EQ(shell_quote("/var/run/docker.sock"), "'/var/run/docker.sock'");
  // An embedded quote closes the single-quoted part, is written as a double-quoted quote, and a
  // new single-quoted part carries on.
  EXPECT_EQ(shell_quote("/tmp/a'b.sock"), "'/tmp/a'\"'\"'b.sock'");
  // The empty string still becomes a quoted empty word, so a command built with it keeps that
  // argument.
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("$(reboot) `x` \"y\" \\"), "'$(reboot) `x` \"y\" \\'");
}

TEST(ExecCapture, NormalisedOutput) {
  // Surrounding whitespace, including the newline a command prints, is trimmed; output that is
  // empty or all whitespace gives no value.
  EXPECT_EQ(normalize_shell_output(" 501\n"), "501");
  EXPECT_EQ(normalize_shell_output(" \n\t"), std::nullopt);
  EXPECT_EQ(normalize_shell_output(""), std::nullopt);
}

}  // namespace
}  // namespace kestrelyn::forward::ssh
