/*
 * Checks how CLI errors are shown: the text format_duration gives, the one-line JSON record
 * Output::print_error writes to the error stream, and the process exit code for each kind of
 * error. Every case prints through an Output bound to string streams, so the tests also show that
 * nothing reaches standard output.
 */
#include "cli/error/cli_error.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/output/output.hpp"

using namespace std::chrono_literals;
using kestrelyn::cli::error::CliError;

TEST(CliError, DurationUsesTheShortestUnitThatKeepsOne) {
  struct Case {
    std::chrono::nanoseconds value;
    const char* text;
  };
  // The largest unit the value reaches at least once is used, with a decimal fraction when needed:
  // 2500 ms is 2.5s and 1500 µs is 1.5ms. One second plus one nanosecond keeps all nine digits
  // rather than rounding.
  for (auto [value, text] : {Case{30s, "30s"}, Case{2500ms, "2.5s"}, Case{250ms, "250ms"},
                             Case{1500us, "1.5ms"}, Case{7us, "7µs"}, Case{12ns, "12ns"},
                             Case{1s + 1ns, "1.000000001s"}}) {
    EXPECT_EQ(kestrelyn::cli::error::format_duration(value), text);
  }
}

TEST(CliError, CodesMessagesAndExitCodes) {
  struct Case {
    CliError error;
    const char* record;
    int exit;
  };
  // Errors about the daemon being down or failing to start exit with 3 and a heartbeat timeout
  // with 4, while interrupted exits with the number it was given and the rest with 1. A daemon
  // error uses its own code in the record and leaves out its details and status. Quotes and
  // newlines in a message are escaped as JSON.
  const Case cases[] = {
      {CliError::daemon_not_running(),
       R"({"code":"daemon_not_running","message":"Kestrelyn daemon is not running"})", 3},
      {CliError::daemon_start_failed("boom"),
       R"({"code":"daemon_start_failed","message":"failed to start Kestrelyn daemon: boom"})", 3},
      {CliError::heartbeat_timeout(30s),
       R"({"code":"heartbeat_timeout","message":"heartbeat timeout after 30s"})", 4},
      {CliError::interrupted(143), R"({"code":"interrupted","message":"signal received: 143"})",
       143},
      {CliError::stream_error("x_y", "bad"),
       R"({"code":"stream_error","message":"stream ended with error: code=x_y message=bad"})", 1},
      {CliError::daemon("not_found", "not found: web", nlohmann::json{{"a", 1}}, 404),
       R"({"code":"not_found","message":"not found: web"})", 1},
      {CliError::other("quote \" and\nnewline"),
       R"({"code":"other_error","message":"quote \" and\nnewline"})", 1},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    kestrelyn::cli::output::Output output(out, err);
    output.print_error(c.error);
    // Each record is one line ending in a newline.
    EXPECT_EQ(err.str(), std::string(c.record) + "\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(kestrelyn::cli::error::exit_code(c.error), c.exit);
  }
}

TEST(CliError, TtyRefusalIsPlainText) {
  std::ostringstream out, err;
  kestrelyn::cli::output::Output output(out, err);
  // This error is printed as a plain sentence, not as a JSON record.
  output.print_error(CliError::terminal_requires_tty());
  EXPECT_EQ(err.str(), "container terminal requires a TTY on stdin and stdout\n");
  EXPECT_EQ(kestrelyn::cli::error::exit_code(CliError::terminal_requires_tty()), 1);
}
