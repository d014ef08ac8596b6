// The `wsl` commands of the real client. Against the real daemon they meet this platform, which
// has no WSL; against a loopback daemon of the tests' own (nothing here can run a WSL engine)
// they show the readable reports of a working one and send exactly what the daemon expects.

#include <gtest/gtest.h>

#include "tests/e2e/cli_commands_session.hpp"
#include "tests/support/recording_daemon.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

// Parses the client's stderr as JSON. A parse failure is recorded and the discarded value is still
// returned, so any comparison made with it fails too.
Json error_out(const ProcessResult& result) {
  auto parsed = Json::parse(result.err, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << result.describe();
  return parsed;
}

// The message expected from each WSL call this platform refuses.
const std::string kUnsupported = "unsupported_platform: WSL2 is only available on Windows";

TEST(CliWsl, OnThisPlatform) {
  CliSession session;
  // The session's real daemon runs on this platform, where every WSL probe finds nothing.
  session.start_daemon(std::vector<std::string>{});

  // The status still answers with --host nas given.
  auto status = session.run({"--host", "nas", "wsl", "status"});
  ASSERT_TRUE(status.ok()) << status.describe();
  // The members appear in alphabetical order, and absent values are null.
  EXPECT_EQ(status.out,
            "{\"daemonState\":\"idle\",\"distroExists\":false,\"distroRunning\":false,\"dockerVersion\":null,"
            "\"dockerdRunning\":false,\"healthReason\":\"pingFailed\",\"healthy\":false,\"port\":null,"
            "\"socatRunning\":false,\"vmPlatformEnabled\":false,\"wslInstalled\":false}\n");
  // --pretty gives the readable report: null values print as "-" and daemonState "idle" prints as
  // Idle.
  auto report = session.run({"--pretty", "wsl", "status"});
  ASSERT_TRUE(report.ok()) << report.describe();
  EXPECT_EQ(report.out,
            "WSL installed: false\nVM platform: false\nDistro exists: false\nDistro running: false\n"
            "dockerd: false\nsocat: false\nDocker version: -\nPort: -\nHealthy: false\nState: Idle\n");
  // --json wins over --pretty, so the output is byte for byte the plain JSON.
  auto json = session.run({"--pretty", "wsl", "status", "--json"});
  ASSERT_TRUE(json.ok()) << json.describe();
  EXPECT_EQ(json.out, status.out);

  // setup is a stream. In plain mode its detecting frame prints a line, and its error frame
  // becomes a stream_error on stderr with exit code 1.
  auto setup = session.run({"wsl", "setup"});
  EXPECT_EQ(setup.exit_code, 1) << setup.describe();
  EXPECT_EQ(setup.out, "detecting WSL\n");
  EXPECT_EQ(error_out(setup),
            (Json{{"code", "stream_error"},
                  {"message", "stream ended with error: code=other_error message=unsupported_platform: WSL is not installed"}}));
  // With --json each frame is printed as received, with its seq number.
  auto setup_json = session.run({"wsl", "setup", "--json"});
  EXPECT_EQ(setup_json.exit_code, 1) << setup_json.describe();
  EXPECT_EQ(setup_json.out,
            "{\"seq\":0,\"type\":\"data\",\"payload\":{\"type\":\"detecting\"}}\n"
            "{\"seq\":1,\"type\":\"error\",\"payload\":{\"code\":\"other_error\",\"message\":\"unsupported_platform: WSL "
            "is not installed\"}}\n");

  ProcessOptions broken;
  // "{" is not valid JSON, "-" reads the config from stdin, and --yes is given, so the refusal
  // here is the bad-request message and not the --yes check.
  broken.input = "{";
  auto apply = session.run({"--yes", "wsl", "config", "apply", "-"}, broken);
  EXPECT_EQ(apply.exit_code, 1) << apply.describe();
  const auto refusal = error_out(apply);
  EXPECT_TRUE(refusal["message"].get<std::string>().starts_with("bad request: invalid daemon config JSON: "))
      << apply.describe();

  // A start fails at its first command; the engine is Idle again, so stop answers null.
  for (const auto& command : {std::vector<std::string>{"wsl", "start"}, {"wsl", "resources"}, {"wsl", "config", "read"}}) {
    auto refused = session.run(command);
    EXPECT_EQ(refused.exit_code, 1) << refused.describe();
    EXPECT_EQ(error_out(refused)["message"], kUnsupported) << refused.describe();
  }
  auto stop = session.run({"wsl", "stop"});
  ASSERT_TRUE(stop.ok()) << stop.describe();
  EXPECT_EQ(stop.out, "null\n");
  auto unregister = session.run({"--yes", "wsl", "unregister"});
  EXPECT_EQ(unregister.exit_code, 1) << unregister.describe();
  EXPECT_EQ(error_out(unregister)["message"], kUnsupported);
}

// The --yes check comes before the file is read: the same missing path yields the --yes refusal
// here and io_error once --yes is added.
TEST(CliWsl, DestructiveCommandsNeedYesBeforeAnythingElse) {
  CliSession session;
  for (const auto& command : {std::vector<std::string>{"wsl", "unregister"},
                              std::vector<std::string>{"wsl", "config", "apply", "/no/such/file"}}) {
    auto refused = session.run(command);
    EXPECT_EQ(refused.exit_code, 1) << refused.describe();
    const std::string what = command[1] == "unregister" ? "wsl unregister" : "wsl config apply";
    EXPECT_EQ(error_out(refused), (Json{{"code", "other_error"}, {"message", what + " requires --yes"}}));
  }
  // No daemon was started for them.
  EXPECT_FALSE(std::filesystem::exists(session.data() / "daemon-ipc.json"));

  auto unreadable = session.run({"--yes", "wsl", "config", "apply", "/no/such/file"});
  EXPECT_EQ(unreadable.exit_code, 1) << unreadable.describe();
  EXPECT_EQ(error_out(unreadable)["code"], "io_error");
  // Each of these is a usage error and must exit nonzero.
  for (const auto& usage : {std::vector<std::string>{"wsl"}, {"wsl", "config"}, {"wsl", "stop", "--json"},
                            {"wsl", "unregister", "--json"}, {"wsl", "config", "apply"}}) {
    EXPECT_NE(session.run(usage).exit_code, 0);
  }
}

// A healthy running engine's status. It serves as the answer to start and as the status inside the
// apply outcome.
constexpr const char* kRunning =
    R"({"daemonState":"running","distroExists":true,"distroRunning":true,"dockerVersion":"27.3.1","dockerdRunning":true,)"
    R"("healthReason":null,"healthy":true,"port":52817,"socatRunning":true,"vmPlatformEnabled":true,"wslInstalled":true})";

// The recording daemon's discovery file directs the client to it. It answers each path with a
// fixed body and records every call it receives.
TEST(CliWsl, ReportsOfAWorkingEngine) {
  CliSession session;
  RecordingDaemon daemon;
  daemon.write_discovery(session.data());
  daemon.answer("/v1/call/wsl_start", 200, kRunning);
  // A corrupt config: --pretty prints the raw text as it is, followed by a newline, which gives
  // the doubled newline below.
  daemon.answer("/v1/call/wsl_read_daemon_config", 200, R"({"config":{},"raw":"{\"debug\": tr\n","corrupt":true})");
  daemon.answer("/v1/call/wsl_apply_daemon_config", 200,
                std::string(R"({"outcome":"rolledBack","status":)") + kRunning +
                    R"(,"dockerdLogTail":"level=fatal msg=\"bad config\""})");
  daemon.answer("/v1/call/wsl_resources", 200,
                R"({"memoryTotalMb":7941,"memoryUsedMb":612,"diskTotal":"1007G","diskUsed":"3.1G","diskUsagePercent":"1%",)"
                R"("processes":[{"name":"dockerd","pid":"412","memoryKb":"81234"}]})");
  daemon.answer("/v1/call/wsl_unregister", 200, R"({"distroRemoved":true,"stateCleared":true})");

  auto start = session.run({"--pretty", "wsl", "start"});
  ASSERT_TRUE(start.ok()) << start.describe();
  EXPECT_EQ(start.out,
            "WSL installed: true\nVM platform: true\nDistro exists: true\nDistro running: true\ndockerd: true\n"
            "socat: true\nDocker version: 27.3.1\nPort: 52817\nHealthy: true\nState: Running\n");
  auto config = session.run({"--pretty", "wsl", "config", "read"});
  ASSERT_TRUE(config.ok()) << config.describe();
  EXPECT_EQ(config.out, "{\"debug\": tr\n\n");

  const auto file = write_file(session.root() / "daemon.json", "{\"debug\": true}\n");
  auto apply = session.run({"--pretty", "--yes", "wsl", "config", "apply", file.string()});
  ASSERT_TRUE(apply.ok()) << apply.describe();
  // The outcome is printed capitalised, healthy is taken from the nested status, and the dockerd
  // log tail follows.
  EXPECT_EQ(apply.out, "Outcome: RolledBack\nHealthy: true\nlevel=fatal msg=\"bad config\"\n");
  auto resources = session.run({"--pretty", "wsl", "resources"});
  ASSERT_TRUE(resources.ok()) << resources.describe();
  // Memory prints as used / total, disk as used / total (percent), then one line per process.
  EXPECT_EQ(resources.out, "Memory: 612 / 7941 MiB\nDisk: 3.1G / 1007G (1%)\ndockerd  pid=412  rss=81234 KiB\n");
  auto removed = session.run({"--host", "nas", "--yes", "wsl", "unregister"});
  ASSERT_TRUE(removed.ok()) << removed.describe();
  EXPECT_EQ(removed.out, "{\"distroRemoved\":true,\"stateCleared\":true}\n");

  const auto calls = daemon.calls();
  // Five calls in order: start, config read, config apply, resources, unregister. So calls[2] is
  // the apply and calls[4] is the unregister.
  ASSERT_EQ(calls.size(), 5u);
  // None of them carries the host header, even the unregister run with --host nas.
  for (const auto& call : calls) EXPECT_EQ(call.header("x-kestrelyn-host"), std::nullopt) << call.target;
  // start sends confirm false. Commands run with --yes (apply, unregister) send confirm true, and
  // apply sends the file's text verbatim as config.
  EXPECT_EQ(Json::parse(calls[0].body), (Json{{"confirm", false}, {"params", Json::object()}}));
  EXPECT_EQ(calls[2].target, "/v1/call/wsl_apply_daemon_config");
  EXPECT_EQ(Json::parse(calls[2].body), (Json{{"confirm", true}, {"params", {{"config", "{\"debug\": true}\n"}}}}));
  EXPECT_EQ(Json::parse(calls[4].body), (Json{{"confirm", true}, {"params", Json::object()}}));
}

TEST(CliWsl, SetupLinesAndFrames) {
  CliSession session;
  RecordingDaemon daemon;
  daemon.write_discovery(session.data());
  // Seven frames, with a heartbeat between data frames, ending in an end frame.
  daemon.answer("/v1/wsl/setup:stream", 200,
                "{\"seq\":0,\"type\":\"data\",\"payload\":{\"type\":\"detecting\"}}\n"
                "{\"seq\":1,\"type\":\"data\",\"payload\":{\"type\":\"importingDistro\"}}\n"
                "{\"seq\":2,\"type\":\"heartbeat\"}\n"
                "{\"seq\":3,\"type\":\"data\",\"payload\":{\"type\":\"installingPackages\",\"phase\":\"installingSocat\","
                "\"line\":\"(1/3) Installing socat\"}}\n"
                "{\"seq\":4,\"type\":\"data\",\"payload\":{\"type\":\"startingDaemon\"}}\n"
                "{\"seq\":5,\"type\":\"data\",\"payload\":{\"type\":\"completed\",\"status\":{\"wslInstalled\":true,"
                "\"vmPlatformEnabled\":true,\"distroExists\":true,\"distroRunning\":true,\"dockerdRunning\":true,"
                "\"socatRunning\":true,\"healthy\":true,\"daemonState\":\"running\"}}}\n"
                "{\"seq\":6,\"type\":\"end\"}\n");
  auto plain = session.run({"--host", "nas", "wsl", "setup"});
  ASSERT_TRUE(plain.ok()) << plain.describe();
  // Plain mode prints one line per data frame and skips the heartbeat. The installingPackages
  // phase is capitalised before its line, and the completed status has no port, so it prints
  // port=-.
  EXPECT_EQ(plain.out,
            "detecting WSL\nimporting kestrelyn-backend\nInstallingSocat: (1/3) Installing socat\nstarting dockerd\n"
            "ready: healthy=true port=-\n");
  auto json = session.run({"wsl", "setup", "--json"});
  ASSERT_TRUE(json.ok()) << json.describe();
  const auto lines = json.out;
  // JSON mode passes heartbeats through unchanged.
  EXPECT_NE(lines.find("{\"seq\":2,\"type\":\"heartbeat\"}\n"), std::string::npos) << lines;
  // The status is written back whole, its absent members as null.
  EXPECT_NE(lines.find("\"dockerVersion\":null,\"port\":null,\"healthy\":true,\"healthReason\":null,"
                       "\"daemonState\":\"running\"}}}\n"),
            std::string::npos)
      << lines;
  EXPECT_TRUE(lines.ends_with("{\"seq\":6,\"type\":\"end\"}\n")) << lines;
  const auto calls = daemon.calls();
  // One call for the plain run and one for the JSON run.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("x-kestrelyn-host"), std::nullopt);
  // setup sends confirm false with empty params.
  EXPECT_EQ(Json::parse(calls[0].body), (Json{{"confirm", false}, {"params", Json::object()}}));
}

}  // namespace
}  // namespace kestrelyn::test
