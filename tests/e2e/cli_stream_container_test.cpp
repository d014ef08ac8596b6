// `kestrelyn container logs` and `container stats` following the real daemon's streams from the
// private engine: lines as they come, the heartbeat limit, and SIGINT ending the stream.

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/text/utf8.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/e2e/cli_commands_session.hpp"
#include "tests/support/unix_sockets.hpp"
#include "tests/support/text_lines.hpp"

namespace kestrelyn::test {
namespace {

using namespace std::chrono_literals;

// A running container of the test image, removed with the test.
class Box {
 public:
  explicit Box(std::vector<std::string> command, std::vector<std::string> options = {})
      : name_(unique_name("kstream")) {
    std::vector<std::string> args{"run", "-d", "--network", "none", "--name", name_};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("kestrelyn-test/busybox:latest");
    args.insert(args.end(), command.begin(), command.end());
    auto ran = run_docker(docker_fixture(), args);
    EXPECT_TRUE(ran.ok()) << ran.describe();
  }
  ~Box() { (void)run_docker(docker_fixture(), {"rm", "-f", name_}); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

int daemon_pid(const CliSession& session) {
  auto record = ipc::Json::parse(read_file(session.data() / "daemon-ipc.json"), nullptr, false);
  return record.is_object() ? record.value("pid", -1) : -1;
}

class CliStreamContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FIXTURE("docker");
    session_.start_daemon(docker_fixture());
  }

  BackgroundProcess start_client(std::vector<std::string> args, ProcessOptions more = {}) {
    args.insert(args.begin(), kestrelyn::test::cli_binary());
    return BackgroundProcess::start(args, log_, session_.options(std::move(more)));
  }
  std::string log() const { return read_file(log_); }

  CliSession session_;
  TempDir logs_{"kcl"};
  std::filesystem::path log_ = logs_ / "client.log";
};

TEST_F(CliStreamContainer, LogsFollowPrintsLinesAsTheyComeAndSigintEndsTheProducer) {
  // The second line is written only once the test has seen the first printed.
  Box box({"sh", "-c", "echo first; until [ -e /tmp/go ]; do sleep 0.1; done; echo second >&2; exec sleep 600"});
  auto client = start_client({"container", "logs", "--follow", box.name()});
  ASSERT_TRUE(client.started()) << client.spawn_error();

  ASSERT_TRUE(eventually([&] { return log().find("first\n") != std::string::npos; }, 20s)) << log();
  auto go = run_docker(docker_fixture(), {"exec", box.name(), "touch", "/tmp/go"});
  ASSERT_TRUE(go.ok()) << go.describe();
  ASSERT_TRUE(eventually([&] { return log().find("second\n") != std::string::npos; }, 20s)) << log();

  const int pid = daemon_pid(session_);
  ASSERT_GT(pid, 0);
  const auto following = unix_sockets_of(pid);
  ASSERT_GE(following, 1u);

  auto stopped = client.stop(SIGINT, 10s);
  EXPECT_FALSE(stopped.timed_out);
  EXPECT_EQ(stopped.exit_code, 130);
  EXPECT_NE(log().find(R"({"code":"interrupted","message":"signal received: 130"})"), std::string::npos) << log();
  // The client's closed connection ends the daemon's producer, which closes its engine request.
  EXPECT_TRUE(eventually([&] { return unix_sockets_of(pid) < following; }, 10s, 20ms))
      << "the daemon still holds " << unix_sockets_of(pid) << " engine connections";
}

TEST_F(CliStreamContainer, SigtermEndsAFollowWith143) {
  Box box({"sh", "-c", "echo up; exec sleep 600"});
  auto client = start_client({"container", "logs", "-f", box.name()});
  ASSERT_TRUE(eventually([&] { return log().find("up\n") != std::string::npos; }, 20s)) << log();
  auto stopped = client.stop(SIGTERM, 10s);
  EXPECT_EQ(stopped.exit_code, 143);
}

TEST_F(CliStreamContainer, ASilentStreamRunsOutOfHeartbeat) {
  Box box({"sleep", "600"});
  ProcessOptions limit;
  limit.env = {{"KESTRELYN_CLI_HEARTBEAT_TIMEOUT_MS", "500"}};
  limit.timeout = 20s;

  auto text = session_.run({"container", "logs", "--follow", box.name()}, limit);
  EXPECT_EQ(text.exit_code, 4) << text.describe();
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "{\"code\":\"heartbeat_timeout\",\"message\":\"heartbeat timeout after 500ms\"}\n");

  auto json = session_.run({"container", "logs", "--follow", "--json", box.name()}, limit);
  EXPECT_EQ(json.exit_code, 4) << json.describe();
  EXPECT_EQ(json.out,
            "{\"seq\":0,\"type\":\"error\",\"payload\":{\"code\":\"heartbeat_timeout\","
            "\"message\":\"heartbeat timeout after 500ms\"}}\n");
}

TEST_F(CliStreamContainer, AFollowTheDaemonRefusesExitsNonZero) {
  const std::string missing = unique_name("kstream-missing");
  auto text = session_.run({"container", "logs", "--follow", missing});
  EXPECT_EQ(text.exit_code, 1) << text.describe();
  EXPECT_TRUE(text.err.starts_with(R"({"code":"stream_error","message":"stream ended with error: code=)")) << text.err;

  auto json = session_.run({"container", "logs", "--follow", "--json", missing});
  EXPECT_EQ(json.exit_code, 1) << json.describe();
  const auto frame = ipc::Json::parse(json.out, nullptr, false);
  ASSERT_TRUE(frame.is_object()) << json.describe();
  EXPECT_EQ(frame["seq"], 0);
  EXPECT_EQ(frame["type"], "error");
}

TEST_F(CliStreamContainer, LogsSnapshotPrintsStampedLinesAndJsonRecords) {
  Box box({"sh", "-c", "echo out; echo err >&2; exec sleep 600"});
  ASSERT_TRUE(eventually([&] { return session_.run({"container", "logs", box.name()}).err == "err\n"; }, 20s));

  auto plain = session_.run({"container", "logs", box.name()});
  ASSERT_TRUE(plain.ok()) << plain.describe();
  EXPECT_EQ(plain.out, "out\n");
  EXPECT_EQ(plain.err, "err\n");

  auto stamped = session_.run({"container", "logs", "-t", box.name()});
  ASSERT_TRUE(stamped.ok()) << stamped.describe();
  EXPECT_TRUE(stamped.out.ends_with("Z out\n")) << stamped.out;
  EXPECT_TRUE(stamped.err.ends_with("Z err\n")) << stamped.err;

  auto json = session_.run({"container", "logs", "--json", box.name()});
  ASSERT_TRUE(json.ok()) << json.describe();
  const auto lines = lines_of(json.out);
  ASSERT_EQ(lines.size(), 2u) << json.out;
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with("{\"stream\":\"std")) << line;
  EXPECT_NE(json.out.find(R"({"stream":"stdout","timestamp":null,"line":"out"})"), std::string::npos) << json.out;
}

// Both programs read bytes that are not UTF-8 by one rule: one U+FFFD per maximal invalid
// subpart. The line the client prints is the daemon's record, and both are what the rule gives.
// The engine's default log driver stores lines as JSON text and replaces each invalid byte on its
// own; the "local" driver keeps the bytes as written, so they reach the daemon unchanged.
TEST_F(CliStreamContainer, InvalidBytesInALogLineReadTheSameThroughDaemonAndClient) {
  Box box({"sh", "-c", R"(printf 'ok \377\300\257 \342\202 end\n'; exec sleep 600)"}, {"--log-driver", "local"});
  ASSERT_TRUE(eventually([&] { return !session_.run({"container", "logs", box.name()}).out.empty(); }, 20s));
  const std::string r = "\xEF\xBF\xBD";
  const std::string expected = "ok " + r + r + r + " " + r + " end";
  ASSERT_EQ(base::text::utf8_lossy("ok \xFF\xC0\xAF \xE2\x82 end"), expected);

  auto plain = session_.run({"container", "logs", box.name()});
  ASSERT_TRUE(plain.ok()) << plain.describe();
  EXPECT_EQ(plain.out, expected + "\n");

  auto json = session_.run({"container", "logs", "--json", box.name()});
  ASSERT_TRUE(json.ok()) << json.describe();
  const auto record = ipc::Json::parse(json.out, nullptr, false);
  ASSERT_TRUE(record.is_object()) << json.out;
  EXPECT_EQ(record.value("line", ""), expected) << json.out;
}

TEST_F(CliStreamContainer, StatsPrintsLiveFiguresUntilSigint) {
  Box box({"sh", "-c", "while :; do :; done"});
  auto client = start_client({"container", "stats", box.name()});
  ASSERT_TRUE(client.started()) << client.spawn_error();
  auto data_frames = [&] {
    std::vector<ipc::Json> frames;
    for (const auto& line : lines_of(log())) {
      auto frame = ipc::Json::parse(line, nullptr, false);
      if (frame.is_object() && frame["type"] == "data") frames.push_back(frame["payload"]);
    }
    return frames;
  };
  ASSERT_TRUE(eventually([&] { return data_frames().size() >= 2; }, 30s)) << log();
  const auto frames = data_frames();
  for (const auto& sample : frames) {
    for (const char* key : {"timestamp", "cpuPercent", "memoryUsageBytes", "memoryLimitBytes", "memoryPercent",
                            "networkRxBytes", "networkTxBytes", "blockReadBytes", "blockWriteBytes", "pids"}) {
      EXPECT_TRUE(sample.contains(key)) << key << " in " << sample.dump();
    }
  }
  EXPECT_GT(frames.back()["cpuPercent"].get<double>(), 0.0) << frames.back().dump();
  EXPECT_GE(frames.back()["pids"].get<std::uint64_t>(), 1u);

  auto stopped = client.stop(SIGINT, 10s);
  EXPECT_FALSE(stopped.timed_out);
  EXPECT_EQ(stopped.exit_code, 130) << log();
}

// A follow whose daemon goes away (stopped, or killed outright) must not look like a stream that
// ended: the client exits non-zero and says the daemon went.
TEST_F(CliStreamContainer, AFollowWhoseDaemonGoesAwayFails) {
  Box box({"sh", "-c", "echo up; exec sleep 600"});
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(log_);
    auto client = start_client({"container", "logs", "--follow", box.name()});
    ASSERT_TRUE(eventually([&] { return log().find("up\n") != std::string::npos; }, 20s)) << log();
    const int pid = daemon_pid(session_);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal), 0);
    EXPECT_TRUE(eventually([&] { return !client.running(); }, 30s)) << log();
    auto ended = client.stop(SIGINT, 1s);
    EXPECT_EQ(ended.exit_code, 1) << log();
    const auto last = lines_of(log()).back();
    EXPECT_TRUE(last.starts_with("{\"code\":")) << log();
    // A stopping daemon may say so in an error frame of its own; a killed one says nothing.
    if (signal == SIGKILL) {
      EXPECT_TRUE(last.starts_with("{\"code\":\"io_error\",\"message\":\"the daemon went away: ")) << log();
    }
    session_.start_daemon(docker_fixture());
  }
}

// The engine refuses "10m" as a time; the error frame that says so fails the command.
TEST_F(CliStreamContainer, EventsEndingInAnErrorFrameExitNonZero) {
  auto refused = session_.run({"events", "--since", "10m", "--until", "0s"});
  EXPECT_EQ(refused.exit_code, 1) << refused.describe();
  const auto lines = lines_of(refused.out);
  ASSERT_FALSE(lines.empty()) << refused.describe();
  EXPECT_TRUE(lines.back().find("\"type\":\"error\"") != std::string::npos) << refused.out;
  EXPECT_TRUE(refused.err.starts_with(R"({"code":"stream_error","message":"stream ended with error: code=)")) << refused.err;

  // A window that closes ends with the end frame, and with success.
  auto window = session_.run({"events", "--since", "1", "--until", "2"});
  EXPECT_TRUE(window.ok()) << window.describe();
  EXPECT_TRUE(lines_of(window.out).back().find("\"type\":\"end\"") != std::string::npos) << window.out;
}

}  // namespace
}  // namespace kestrelyn::test
