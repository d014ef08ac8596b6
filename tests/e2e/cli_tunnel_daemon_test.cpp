// `kestrelyn tunnel` end to end: the real client and daemon, cloudflared installed from a
// release service of the test's own (the fake cloudflared as the tool), and a busybox httpd of
// the private engine publishing a loopback port.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/json_lines.hpp"
#include "tests/e2e/cli_commands_session.hpp"
#include "tests/support/fake_release_server.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

TEST(CliTunnelDaemon, CreateShowsTheStagesAndTheAddressAndListShowsTheTunnel) {
  REQUIRE_FIXTURE("docker");
  const auto engine = docker_fixture();
  const auto name = unique_name("kt-cli-tunnel");
  const auto web = run_published_httpd(engine, name);
  ASSERT_TRUE(web.ran.ok()) << web.ran.describe();
  const auto port = web.port;
  struct Removal {
    std::string name;
    ~Removal() { (void)run_docker(docker_fixture(), {"rm", "-f", name}); }
  } removal{name};

  CliSession session;
  FakeReleaseServer releases;
  publish_cloudflared_release(releases, "2024.6.1");
  write_file(session.data() / "persist.json", Json{{"persist", {{"dockerSocketPath", engine.socket}}}}.dump());
  const std::vector<std::string> env = {"KESTRELYN_RELEASE_API_URL=" + releases.base_url(),
                                        "SSL_CERT_FILE=" + releases.write_ca_file(session.root()).string()};
  session.start_daemon(env);

  auto created = session.run({"--yes", "tunnel", "create", name, "--host-port", std::to_string(port), "--install", "--json"});
  ASSERT_EQ(created.exit_code, 0) << created.describe();
  std::vector<std::string> stages;
  Json tunnel;
  for (const auto& frame : json_lines_of(created.out)) {
    ASSERT_FALSE(frame.is_discarded()) << created.out;
    if (frame["type"] == "heartbeat") continue;
    stages.push_back(frame["type"] == "data" ? frame["payload"]["type"].get<std::string>()
                                             : "<" + frame["type"].get<std::string>() + ">");
    if (frame["type"] == "data" && frame["payload"]["type"] == "active") tunnel = frame["payload"]["tunnel"];
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"resolvingTargets", "installingCloudflared", "starting", "active",
                                              "completed", "<end>"}));
  ASSERT_TRUE(tunnel.is_object()) << created.out;
  const auto pid = tunnel["pid"].get<std::uint32_t>();
  const auto url = "https://fake-tunnel-" + std::to_string(pid) + ".trycloudflare.com";
  EXPECT_EQ(tunnel["url"], url);

  auto listed = session.run({"tunnel", "list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.describe();
  EXPECT_NE(listed.out.find(url), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out;
  auto rows = Json::parse(read_file(session.data() / "tunnels.daemon.json"), nullptr, false);
  ASSERT_TRUE(rows.is_array());
  EXPECT_EQ(rows.size(), 1u);

  auto closed = session.run({"tunnel", "close", name, "--host-port", std::to_string(port)});
  EXPECT_EQ(closed.exit_code, 0) << closed.describe();
  // Closed by the name it was created with, though the daemon keeps the engine's id.
  auto empty = session.run({"tunnel", "list"});
  EXPECT_EQ(empty.out, "[]\n") << empty.describe();
  // Whatever happened above, the tunnel's cloudflared does not outlive the test.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ADD_FAILURE() << "cloudflared still ran after the close";
  }
}

}  // namespace
}  // namespace kestrelyn::test
