/*
 * Tests the events command against a recording daemon that replays a canned stream body. The
 * command copies each newline-terminated frame to standard output verbatim and decides success
 * from the frames it saw. The request it posts carries the host from the environment, and the
 * command's filters and time bounds as JSON parameters.
 */
#include "cli/commands/events.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/client_environment.hpp"
#include "tests/support/recording_daemon.hpp"

namespace {

namespace events = kestrelyn::cli::commands::events;
using kestrelyn::test::ClientEnvironment;
using kestrelyn::test::RecordingDaemon;

// Every frame goes out as one line, an error frame included; the daemon's close then ends the
// command, with success only after an end frame.
TEST(EventsCommand, PrintsEveryFrameUntilTheDaemonClosesAndFailsOnAnErrorFrame) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_HOST", "from-env");
  RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  const std::string frames[] = {
      R"({"seq":0,"type":"data","payload":{"timestamp":"2026-12-14T10:00:00+00:00","type":"container","action":"start","actor":{"id":"abc","attributes":{"name":"web"}},"scope":"local"}})",
      R"({"seq":1,"type":"heartbeat"})",
      R"({"seq":2,"type":"error","payload":{"code":"engine_error","message":"gone"}})",
      R"({"seq":3,"type":"heartbeat"})",
  };
  // Each frame ends in a newline, so the expected output equals the body byte for byte. The
  // heartbeat after the error frame shows that printing continues past an error until the stream
  // closes.
  const std::string body = frames[0] + "\n" + frames[1] + "\n" + frames[2] + "\n" + frames[3] + "\n";
  daemon.answer("/v1/system/events:stream", 200, body);

  std::ostringstream out, err;
  kestrelyn::cli::output::Output output(out, err);
  kestrelyn::cli::EventsCommand command;
  // The until value is passed through unchecked; the request body below carries it verbatim.
  command.until = "anything at all";
  // Repeated filter keys group into one array per key, so "event" collects start and stop in
  // order, and the body lists keys sorted.
  command.filter = {"type=container", "event=start", "event=stop"};
  // With std::nullopt as the host, resolution falls to the KESTRELYN_HOST value set above, as the
  // host header check confirms.
  auto result = events::run(output, command, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(kestrelyn::cli::error::describe(result.error()), "stream ended with error: code=engine_error message=gone");
  EXPECT_EQ(kestrelyn::cli::error::exit_code(result.error()), 1);
  EXPECT_EQ(out.str(), body);

  auto calls = daemon.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/v1/system/events:stream");
  EXPECT_EQ(calls[0].header("x-kestrelyn-host"), "from-env");
  EXPECT_EQ(calls[0].body,
            R"({"confirm":false,"params":{"filters":{"event":["start","stop"],"type":["container"]},"since":null,"until":"anything at all"}})");

  // The same command runs again against a stream whose last frame is an end frame, so this time it
  // succeeds.
  const std::string ended = frames[0] + "\n" + R"({"seq":1,"type":"end"})" + "\n";
  daemon.answer("/v1/system/events:stream", 200, ended);
  out.str("");
  result = events::run(output, command, std::nullopt);
  ASSERT_TRUE(result) << kestrelyn::cli::error::describe(result.error());
  EXPECT_EQ(out.str(), ended);
}

TEST(EventsCommand, ARefusedStreamIsTheCommandsFailure) {
  ClientEnvironment environment;
  RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  daemon.answer("/v1/system/events:stream", 404,
                R"({"error":{"code":"host_not_found","message":"no such host"}})");
  std::ostringstream out, err;
  kestrelyn::cli::output::Output output(out, err);
  // "nowhere" is an explicit host and goes out as the host header. The 404 answer fails the
  // command before anything is printed.
  auto result = events::run(output, {}, "nowhere");
  ASSERT_FALSE(result);
  EXPECT_EQ(daemon.calls().at(0).header("x-kestrelyn-host"), "nowhere");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
