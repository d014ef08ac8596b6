/*
 * Exercises the pieces that render streamed container logs and stats. Each frame is parsed from
 * one JSON line into a typed envelope and then handed to print_log_line, dispatch_log_frame or
 * print_stats_frame. The Output writes to two string streams, so a test can check what went to
 * standard output and what went to standard error. In text mode only log data is printed, and in
 * JSON mode every frame is echoed. In both modes an error frame becomes a CliError.
 */
#include "cli/commands/container_streams.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/commands/container.hpp"

namespace kestrelyn::cli::commands::container {
namespace {

// Records a non-fatal test failure carrying the parse error when the line does not parse.
template <class T>
stream::client::Envelope<T> frame(const std::string& line) {
  auto read = stream::client::parse_frame_line<T>(line);
  EXPECT_TRUE(read) << read.error();
  return std::move(*read);
}

TEST(PrintLogLine, StampsTheLineAndSendsOnlyStderrToStandardError) {
  std::ostringstream out, err;
  output::Output output(out, err);
  // A missing timestamp prints the line bare, and a present one is joined to it by a space. Only
  // the "stderr" stream goes to err; the unknown "other" stream lands in out. An empty line still
  // leaves the space after its timestamp.
  print_log_line(output, {"stdout", std::nullopt, "plain"});
  print_log_line(output, {"stderr", "2024-05-01T10:00:00Z", "oops"});
  print_log_line(output, {"other", "t", ""});
  EXPECT_EQ(out.str(), "plain\nt \n");
  EXPECT_EQ(err.str(), "2024-05-01T10:00:00Z oops\n");
}

TEST(DispatchLogFrame, TextModePrintsLinesAndEndsOnAnErrorFrame) {
  std::ostringstream out, err;
  output::Output output(out, err);
  for (const std::string line : {R"({"seq":0,"type":"data","payload":{"stream":"stdout","line":"a"}})",
                                 R"({"seq":1,"type":"heartbeat"})", R"({"seq":2,"type":"dropped","payload":{"count":4}})",
                                 R"({"seq":3,"type":"data","payload":{"stream":"stderr","timestamp":"t","line":"b"}})",
                                 R"({"seq":4,"type":"end"})"}) {
    // Data, heartbeat, dropped and end frames all succeed with false. The dropped count and the
    // end frame print nothing in text mode.
    auto handled = dispatch_log_frame(frame<ipc::LogLine>(line), false, output);
    ASSERT_TRUE(handled);
    EXPECT_FALSE(*handled);
  }
  auto failed = dispatch_log_frame(frame<ipc::LogLine>(R"({"seq":5,"type":"error","payload":{"code":"gone","message":"m"}})"),
                                   false, output);
  ASSERT_FALSE(failed);
  // The error frame's code and message are folded into the description.
  EXPECT_EQ(error::describe(failed.error()), "stream ended with error: code=gone message=m");
  EXPECT_EQ(out.str(), "a\n");
  EXPECT_EQ(err.str(), "t b\n");
}

TEST(DispatchLogFrame, JsonModePrintsEveryFrameAndAnErrorFrameStillFails) {
  std::ostringstream out, err;
  output::Output output(out, err);
  ASSERT_TRUE(dispatch_log_frame(frame<ipc::LogLine>(R"({"seq":0,"type":"data","payload":{"line":"a","stream":"stderr"}})"),
                                 true, output));
  ASSERT_TRUE(dispatch_log_frame(frame<ipc::LogLine>(R"({"type":"heartbeat","seq":1})"), true, output));
  auto failed = dispatch_log_frame(frame<ipc::LogLine>(R"({"seq":2,"type":"error","payload":{"code":"c","message":"m"}})"),
                                   true, output);
  ASSERT_FALSE(failed);
  // The error frame is written to out before the call fails with exit code 1.
  EXPECT_EQ(error::exit_code(failed.error()), 1);
  // Frames are re-serialised rather than echoed. Payload fields come in the order stream,
  // timestamp, line, and the absent timestamp is written as null. seq precedes type whatever the
  // order of the input.
  EXPECT_EQ(out.str(),
            "{\"seq\":0,\"type\":\"data\",\"payload\":{\"stream\":\"stderr\",\"timestamp\":null,\"line\":\"a\"}}\n"
            "{\"seq\":1,\"type\":\"heartbeat\"}\n"
            "{\"seq\":2,\"type\":\"error\",\"payload\":{\"code\":\"c\",\"message\":\"m\"}}\n");
  EXPECT_EQ(err.str(), "");
}

TEST(PrintStatsFrame, PrintsEveryKindAndFailsAfterAnErrorFrame) {
  std::ostringstream out, err;
  output::Output output(out, err);
  const std::string sample =
      R"({"seq":0,"type":"data","payload":{"pids":3,"timestamp":"t","cpuPercent":12,"memoryUsageBytes":1,)"
      R"("memoryLimitBytes":2,"memoryPercent":50.5,"networkRxBytes":3,"networkTxBytes":4,"blockReadBytes":5,"blockWriteBytes":6}})";
  ASSERT_TRUE(print_stats_frame(frame<ipc::StatsSnapshot>(sample), output));
  ASSERT_TRUE(print_stats_frame(frame<ipc::StatsSnapshot>(R"({"seq":1,"type":"heartbeat"})"), output));
  EXPECT_FALSE(print_stats_frame(frame<ipc::StatsSnapshot>(R"({"seq":2,"type":"error","payload":{"code":"c","message":"m"}})"),
                                 output));
  // A cpuPercent given as 12 is written back as 12.0, and pids moves from first to last.
  EXPECT_EQ(out.str(),
            "{\"seq\":0,\"type\":\"data\",\"payload\":{\"timestamp\":\"t\",\"cpuPercent\":12.0,\"memoryUsageBytes\":1,"
            "\"memoryLimitBytes\":2,\"memoryPercent\":50.5,\"networkRxBytes\":3,\"networkTxBytes\":4,"
            "\"blockReadBytes\":5,\"blockWriteBytes\":6,\"pids\":3}}\n"
            "{\"seq\":1,\"type\":\"heartbeat\"}\n"
            "{\"seq\":2,\"type\":\"error\",\"payload\":{\"code\":\"c\",\"message\":\"m\"}}\n");
}

TEST(ContainerLogs, FollowRefusesUntilBeforeAnythingElse) {
  std::ostringstream out, err;
  output::Output output(out, err);
  LogsCommand command;
  command.container = "web";
  command.follow = true;
  command.until = "2024-01-01T00:00:00Z";
  // The host name would fail if it were looked up, so getting the --until error proves the option
  // check runs first.
  auto result = logs(output, command, std::string("no-such-host"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, error::CliErrorKind::OtherError);
  EXPECT_EQ(error::describe(result.error()), "--until is incompatible with --follow");
}

}  // namespace
}  // namespace kestrelyn::cli::commands::container
