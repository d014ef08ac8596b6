// The `tunnel` commands of the real client, as a user types them: against the daemon the client
// starts itself, with the private engine as its local engine and cloudflared installed from a
// release service of the test's own (the fake cloudflared, since the real one cannot be fetched).

#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/cli_commands_session.hpp"
#include "tests/e2e/cli_harness.hpp"
#include "tests/support/process.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/text_lines.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;
using namespace std::chrono_literals;

Json tunnel_error_out(const ProcessResult& result) {
  auto parsed = Json::parse(result.err, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << result.describe();
  return parsed;
}

TEST(CliTunnel, CreateWithoutYesIsRefusedBeforeADaemonStarts) {
  CliSession session;
  for (const auto& command : {std::vector<std::string>{"tunnel", "create", "web", "--host-port", "8080"},
                              std::vector<std::string>{"tunnel", "create", "web", "--all", "--install"}}) {
    auto refused = session.run(command);
    EXPECT_EQ(refused.exit_code, 1) << refused.describe();
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(tunnel_error_out(refused), (Json{{"code", "other_error"}, {"message", "tunnel create requires --yes"}}));
  }
  EXPECT_FALSE(std::filesystem::exists(session.data() / "daemon-ipc.json"));

  for (const auto& usage : {std::vector<std::string>{"tunnel"}, {"tunnel", "create", "web", "--host-ip", "127.0.0.1"},
                            {"tunnel", "create", "web", "--all", "--host-port", "80"},
                            {"tunnel", "close", "web"}, {"tunnel", "close", "web", "--host-port", "65536"}}) {
    auto refused = session.run(usage);
    EXPECT_EQ(refused.exit_code, 2) << refused.describe();
  }
  EXPECT_FALSE(std::filesystem::exists(session.data() / "daemon-ipc.json"));
}

// A busybox httpd of the private engine publishing a loopback port the engine chose, and a
// client home whose local engine is that engine and whose release service is the test's.
class CliTunnelOnEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FIXTURE("docker");
    engine_ = docker_fixture();
    std::filesystem::create_directories(home_.data_dir());
    write_file(home_.data_dir() / "persist.json", Json{{"persist", {{"dockerSocketPath", engine_.socket}}}}.dump());
    std::filesystem::create_directories(records_);
    publish_cloudflared_release(releases_, "2024.6.1");
    auto ran = run_docker(engine_, {"run", "-d", "--name", name_, "-p", "127.0.0.1::8080", "kestrelyn-test/busybox:latest",
                                    "httpd", "-f", "-p", "8080", "-h", "/etc"});
    ASSERT_TRUE(ran.ok()) << ran.describe();
    auto published = run_docker(engine_, {"port", name_, "8080/tcp"});
    ASSERT_TRUE(published.ok()) << published.describe();
    const auto line = published.out.substr(0, published.out.find('\n'));
    port_ = line.substr(line.rfind(':') + 1);
    ASSERT_FALSE(port_.empty()) << published.out;
  }

  void TearDown() override {
    home_.stop_daemon();
    (void)run_docker(engine_, {"rm", "-f", name_});
    // Every fake cloudflared that reached its address left a record named by its pid.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(records_, ec)) {
      const auto stem = entry.path().stem().string();
      if (!stem.empty() && stem.find_first_not_of("0123456789") == std::string::npos) {
        const auto pid = static_cast<pid_t>(std::stol(stem));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, WNOHANG);
      }
    }
  }

  // What the daemon needs to install and run the fake cloudflared, as NAME=value entries.
  std::vector<std::pair<std::string, std::string>> variables() const {
    return {{"KESTRELYN_RELEASE_API_URL", releases_.base_url()},
            {"SSL_CERT_FILE", ca_.string()},
            {"FAKE_CLOUDFLARED_RECORD_DIR", records_.string()}};
  }
  std::vector<std::string> environment() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables()) entries.push_back(name + "=" + value);
    return entries;
  }

  // The client, which starts its daemon with the same environment.
  ProcessResult run(std::vector<std::string> args) const { return home_.run(std::move(args), home_.options(variables())); }

  // The tunnel a --json creation reported, after checking the steps that led to it.
  Json create_json(std::vector<std::string> steps) {
    auto created = run({"--yes", "tunnel", "create", name_, "--host-port", port_, "--install", "--json"});
    EXPECT_TRUE(created.ok()) << created.describe();
    std::vector<std::string> seen;
    Json tunnel;
    for (const auto& line : lines_of(created.out)) {
      const auto frame = Json::parse(line);
      if (frame["type"] == "heartbeat") continue;
      if (frame["type"] != "data") {
        seen.push_back("<" + frame["type"].get<std::string>() + ">");
        continue;
      }
      seen.push_back(frame["payload"]["type"]);
      if (frame["payload"].contains("tunnel")) tunnel = frame["payload"]["tunnel"];
    }
    EXPECT_EQ(seen, steps) << created.out;
    return tunnel;
  }

  std::string row(const Json& tunnel, const char* managed) const {
    return "LOCALHOST  " + name_ + "  127.0.0.1  " + port_ + "  8080  " + tunnel["url"].get<std::string>() + "  " +
           std::to_string(tunnel["pid"].get<std::uint32_t>()) + "  " + managed;
  }

  CliHome home_;
  DockerFixture engine_;
  TempDir scratch_{"kct"};
  std::filesystem::path records_ = scratch_.path() / "records";
  FakeReleaseServer releases_;
  std::filesystem::path ca_ = releases_.write_ca_file(scratch_.path());
  std::string name_ = unique_name("kcli-tunnel");
  std::string port_;
};

TEST_F(CliTunnelOnEngine, StatusTargetsCreateListAndClose) {
  auto status = run({"tunnel", "status"});
  ASSERT_TRUE(status.ok()) << status.describe();
  EXPECT_EQ(Json::parse(status.out)["installed"], false) << status.out;
  auto status_json = run({"--pretty", "tunnel", "status", "--json"});
  EXPECT_EQ(status_json.out, status.out);
  auto status_pretty = run({"--pretty", "tunnel", "status"});
  ASSERT_TRUE(status_pretty.ok()) << status_pretty.describe();
  EXPECT_NE(status_pretty.out, status.out);

  auto targets = run({"tunnel", "targets", name_});
  ASSERT_TRUE(targets.ok()) << targets.describe();
  const auto offered = Json::parse(targets.out);
  ASSERT_EQ(offered.size(), 1u) << targets.out;
  EXPECT_EQ(offered[0]["eligible"], true);
  EXPECT_EQ(std::to_string(offered[0]["hostPort"].get<int>()), port_);
  auto table = run({"--pretty", "tunnel", "targets", name_});
  ASSERT_TRUE(table.ok()) << table.describe();
  const auto table_lines = lines_of(table.out);
  ASSERT_EQ(table_lines.size(), 3u) << table.out;
  EXPECT_TRUE(table_lines[0].starts_with("HOST       CONTAINER")) << table.out;
  EXPECT_TRUE(std::regex_match(table_lines[2], std::regex("LOCALHOST  " + name_ + " +127\\.0\\.0\\.1  " + port_ +
                                                          " +8080 +tcp    eligible")))
      << table.out;

  // The first creation installs cloudflared on the way; the fake's address is in the real format.
  const auto tunnel =
      create_json({"resolvingTargets", "installingCloudflared", "starting", "active", "completed", "<end>"});
  ASSERT_TRUE(tunnel.is_object());
  const auto pid = tunnel["pid"].get<std::uint32_t>();
  EXPECT_EQ(tunnel["url"], "https://fake-tunnel-" + std::to_string(pid) + ".trycloudflare.com");
  EXPECT_TRUE(process_running(pid));

  // Asking again finds it open; the plain output is its row.
  auto again = run({"--yes", "tunnel", "create", name_, "--all"});
  ASSERT_TRUE(again.ok()) << again.describe();
  EXPECT_EQ(again.out, row(tunnel, "true") + "\n");

  auto listed = run({"tunnel", "list"});
  ASSERT_TRUE(listed.ok()) << listed.describe();
  EXPECT_EQ(Json::parse(listed.out), Json::array({tunnel}));
  // Every host's list goes without a host, so even a host that does not exist lists it.
  auto everywhere = run({"--host", "no-such-host", "tunnel", "list", "--all-hosts"});
  ASSERT_TRUE(everywhere.ok()) << everywhere.describe();
  EXPECT_EQ(everywhere.out, listed.out);
  auto listed_table = run({"--pretty", "tunnel", "list"});
  ASSERT_TRUE(listed_table.ok()) << listed_table.describe();
  const auto list_lines = lines_of(listed_table.out);
  ASSERT_EQ(list_lines.size(), 3u) << listed_table.out;
  EXPECT_NE(list_lines[2].find(tunnel["url"].get<std::string>()), std::string::npos) << listed_table.out;
  EXPECT_TRUE(list_lines[2].ends_with("  true   ")) << listed_table.out;

  // Closed by the name it was created with; the killed-daemon test closes by the engine's id.
  auto closed = run({"tunnel", "close", name_, "--host-port", port_, "--host-ip", "127.0.0.1"});
  ASSERT_TRUE(closed.ok()) << closed.describe();
  EXPECT_EQ(closed.out, "null\n");
  EXPECT_TRUE(eventually([&] { return !process_running(pid); }, 10s));
  auto empty = run({"--pretty", "tunnel", "list"});
  EXPECT_EQ(empty.out, "(empty)\n");

  // Already installed: no install step this time. Then every tunnel of the container goes at once.
  const auto second = create_json({"resolvingTargets", "starting", "active", "completed", "<end>"});
  ASSERT_TRUE(second.is_object());
  auto gone = run({"--pretty", "tunnel", "close-container", name_});
  ASSERT_TRUE(gone.ok()) << gone.describe();
  EXPECT_EQ(run({"tunnel", "list", "--all-hosts"}).out, "[]\n");
  EXPECT_TRUE(eventually([&] { return !process_running(second["pid"].get<std::uint32_t>()); }, 10s));
}

TEST_F(CliTunnelOnEngine, InstallShowsItsStepsAndStatusSeesTheTool) {
  auto installed = run({"tunnel", "install"});
  ASSERT_TRUE(installed.ok()) << installed.describe();
  const auto binary = (home_.data_dir() / "bin" / "cloudflared").string();
  const auto lines = lines_of(installed.out);
  ASSERT_GE(lines.size(), 2u) << installed.out;
  EXPECT_EQ(lines.front(), "resolving cloudflared release");
  EXPECT_TRUE(lines.back().starts_with("installed " + binary)) << installed.out;
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_match(line, std::regex("resolving cloudflared release|downloading cloudflared [0-9]+(/[0-9]+)? "
                                                  "bytes|verifying cloudflared checksum|extracting cloudflared|installed .*")))
        << line;
  }
  auto status = run({"tunnel", "status"});
  ASSERT_TRUE(status.ok()) << status.describe();
  EXPECT_EQ(Json::parse(status.out)["installed"], true) << status.out;

  // Installed already: the tool is reported as it is, nothing is fetched again.
  auto json_install = run({"tunnel", "install", "--json"});
  ASSERT_TRUE(json_install.ok()) << json_install.describe();
  const auto frames = lines_of(json_install.out);
  ASSERT_EQ(frames.size(), 2u) << json_install.out;
  const auto completed = Json::parse(frames[0]);
  EXPECT_EQ(completed["payload"]["type"], "completed") << json_install.out;
  EXPECT_EQ(completed["payload"]["binaryPath"], binary) << json_install.out;
  EXPECT_EQ(frames[1], "{\"seq\":1,\"type\":\"end\"}");
}

// A daemon killed with SIGKILL leaves its tunnel running; the next daemon lists it as taken over,
// and the client can close it.
TEST_F(CliTunnelOnEngine, ATunnelOutlivesAKilledDaemonAndIsClosedThroughTheNextOne) {
  const auto tunnel =
      create_json({"resolvingTargets", "installingCloudflared", "starting", "active", "completed", "<end>"});
  ASSERT_TRUE(tunnel.is_object());
  const auto pid = tunnel["pid"].get<std::uint32_t>();
  auto first = home_.discovery();
  ASSERT_TRUE(first);
  ::kill(static_cast<pid_t>(first->pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(first->pid), nullptr, 0);
  ASSERT_TRUE(process_running(pid));

  // The client finds the old discovery file, sees nobody answer there and starts the next daemon.
  auto listed = run({"--pretty", "tunnel", "list"});
  ASSERT_TRUE(listed.ok()) << listed.describe();
  auto second = home_.discovery();
  ASSERT_TRUE(second);
  EXPECT_NE(second->pid, first->pid);
  const auto lines = lines_of(listed.out);
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  EXPECT_TRUE(lines[2].ends_with("  false  ")) << listed.out;
  EXPECT_NE(lines[2].find(tunnel["url"].get<std::string>()), std::string::npos) << listed.out;

  auto closed = run({"tunnel", "close", tunnel["containerId"].get<std::string>(), "--host-port", port_});
  ASSERT_TRUE(closed.ok()) << closed.describe();
  EXPECT_TRUE(eventually([&] { return !process_running(pid); }, 10s));
  EXPECT_EQ(run({"tunnel", "list"}).out, "[]\n");
  EXPECT_EQ(home_.discovery()->pid, second->pid);
}

}  // namespace
}  // namespace kestrelyn::test
