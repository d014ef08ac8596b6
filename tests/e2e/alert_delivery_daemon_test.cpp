// A fired alert in the real daemon reaches its notification channels and the alert event lists
// the channels that took it: a webhook stand-in on loopback receives the message, while the
// desktop channel (no desktop application here) and a channel that does not exist are left out.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "tests/support/capture_server.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace ipc = kestrelyn::ipc;
namespace test = kestrelyn::test;
using namespace std::chrono_literals;
using Json = ipc::Json;

// Runs the daemon as a separate process against the shared engine and drives it only through HTTP
// calls, authorized with the bearer token read from its discovery file.
TEST(AlertDeliveryDaemon, AnAlertFiringIsDeliveredToItsChannelsAndRecorded) {
  REQUIRE_FIXTURE("docker");
  test::TempDir dir("ka");
  // The persisted settings point the daemon's local host at the test engine's socket.
  test::write_file(dir / "persist.json",
                   Json{{"persist", {{"dockerSocketPath", test::docker_fixture().socket}}}}.dump());
  // The environment switch disables sampling, and here the rule is fired by a container exit, not
  // by samples.
  auto process = test::DaemonProcess::start(dir.path(), {"KESTRELYN_DAEMON_DISABLE_SAMPLING=1"});
  // Waits up to 30 seconds for the discovery file written for this process's pid; on failure the
  // daemon's stderr is printed.
  auto text = test::wait_for_discovery_text(dir / "daemon-ipc.json", process.pid(), 30s);
  ASSERT_TRUE(text) << process.stderr_text();
  auto discovery = ipc::from_text<ipc::IpcDiscovery>(*text);
  ASSERT_TRUE(discovery);
  // Each call opens a new loopback connection to the discovered port and POSTs the JSON body to
  // /v1/call/ followed by the call's name.
  const auto post = [&](const std::string& rpc, const Json& body) {
    test::LoopbackHttp http(discovery->port);
    return http.request("POST", "/v1/call/" + rpc,
                        {{"Authorization", "Bearer " + discovery->token}, {"Content-Type", "application/json"}},
                        body.dump());
  };

  test::CaptureServer service;
  // The channel's URL uses the generic+http scheme and points at the capture server, and its
  // returned id is the one the rule lists.
  auto channel = post("notification_create",
                      {{"confirm", true},
                       {"params", {{"name", "hook"}, {"url", "generic+http://" + service.authority() + "/alerts"}}}});
  ASSERT_EQ(channel.status, 200u) << channel.body;
  const auto channel_id = Json::parse(channel.body).at("id").get<std::string>();

  const auto project = test::unique_name("ktdeliver");
  // The rule lists three channels: the webhook, system-default and an id no channel has. The hour
  // of cooldown means exits after the first firing send nothing more.
  auto rule = post("alert_rule_upsert",
                   {{"confirm", true},
                    {"params",
                     {{"name", "crash"},
                      {"kind", "container_exit_non_zero"},
                      {"scope", "compose_project"},
                      {"targetIds", {project}},
                      {"params", Json::object()},
                      {"severity", "critical"},
                      {"cooldownSeconds", 3600},
                      {"channels", {channel_id, "system-default", "no-such-channel"}}}}});
  ASSERT_EQ(rule.status, 200u) << rule.body;
  const auto rule_id = Json::parse(rule.body).at("id").get<std::string>();

  // Containers exit until the daemon, once it follows the engine's events, has delivered one.
  std::vector<std::string> names;
  // Starts at most 20 containers, each followed by a wait of up to 3 seconds for a captured
  // request. That wait's result is ignored because the loop condition checks the requests again.
  for (int attempt = 0; attempt < 20 && service.requests().empty(); ++attempt) {
    auto name = test::unique_name("kt-deliver");
    names.push_back(name);
    auto ran = test::run_docker(test::docker_fixture(), {"run", "-d", "--network", "none", "--name", name, "--label",
                                                         "com.docker.compose.project=" + project,
                                                         "kestrelyn-test/busybox:latest", "sh", "-c", "exit 3"});
    EXPECT_TRUE(ran.ok()) << ran.describe();
    service.wait_for_requests(1, 3s);
  }
  // A final wait of up to 60 seconds covers a delivery still under way when the loop ends.
  ASSERT_TRUE(service.wait_for_requests(1, 60s)) << process.stderr_text();
  const auto request = service.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/alerts");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Parsing without exceptions turns malformed JSON into a discarded value, which then fails the
  // is_object check instead of throwing.
  auto message = Json::parse(request.body, nullptr, false);
  ASSERT_TRUE(message.is_object()) << request.body;
  // The webhook payload has exactly two keys: a non-empty title and a body.
  EXPECT_EQ(message.size(), 2u) << request.body;
  EXPECT_FALSE(message.value("title", "").empty()) << request.body;
  EXPECT_TRUE(message.contains("body")) << request.body;

  // The event is written once delivery has ended, listing only the channel that took it.
  Json recorded;
  // Polls the event list every 50 ms for up to 30 seconds until an event of this rule appears;
  // when several match in one response, the last one is kept.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (recorded.is_null() && std::chrono::steady_clock::now() < deadline) {
    auto events = post("alert_event_list", {{"limit", 1000}});
    ASSERT_EQ(events.status, 200u) << events.body;
    for (const auto& event : Json::parse(events.body))
      if (event.at("ruleId") == rule_id) recorded = event;
    if (recorded.is_null()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(recorded.is_null()) << process.stderr_text();
  EXPECT_EQ(recorded.at("deliveredChannels"), Json::array({channel_id}));
  // Later exits from the loop fell within the rule's hour of cooldown, so the capture server
  // received exactly one request.
  EXPECT_EQ(service.requests().size(), 1u) << "the cooldown holds further firings";

  // Force-removes every container the loop started, ignoring any failure to remove one.
  for (const auto& name : names) {
    auto removed = test::run_docker(test::docker_fixture(), {"rm", "-f", name});
    (void)removed;
  }
}

}  // namespace
