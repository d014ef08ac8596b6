// Saved SSH hosts through the real daemon binary: saved over HTTP, resolved through a forward
// to the private engine, refused with the host key's fingerprint when it is not trusted, and
// reconnected when the server process of the forward dies.

#include <chrono>

#include <gtest/gtest.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/forward/ssh_test_host.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::test {
namespace {

namespace host = ssh_host;
using ipc::Json;
using namespace std::chrono_literals;

Json ssh_host_params(const std::string& username, const std::string& auth_type, const std::string& credential,
                     std::optional<forward::error::KeyIdentity> key) {
  auto fixture = ssh_fixture();
  Json params = {{"label", "Remote"},      {"icon", "server"},          {"connectionType", "ssh"},
                 {"address", fixture.host}, {"port", fixture.port},      {"username", username},
                 {"authType", auth_type},   {"credential", credential}, {"socketPath", docker_fixture().socket}};
  if (key) {
    params["hostKeyAlgorithm"] = key->algorithm;
    params["hostKeyFingerprint"] = key->fingerprint;
  }
  return params;
}

std::string host_call_body(const Json& params, bool confirm = false) {
  return Json{{"params", params}, {"confirm", confirm}}.dump();
}

std::string save(const DispatchDaemon& daemon, const Json& params) {
  auto created = daemon.post("/v1/call/host_create", host_call_body(params));
  EXPECT_EQ(created.status, 200u) << created.body;
  return created.status == 200 ? Json::parse(created.body)["id"].get<std::string>() : std::string{};
}

HttpReply list_containers(const DispatchDaemon& daemon, const std::string& host_id) {
  return daemon.post("/v1/call/list_container", host_call_body({{"all", true}}), {{"X-Kestrelyn-Host", host_id}});
}

// The engine's container listing, asked through `socket`; null when it cannot be read.
boost::asio::awaitable<nlohmann::json> listing_through(std::string socket) {
  auto client = docker::DockerClient::open_unix(socket);
  if (!client) co_return nullptr;
  auto request = docker::Request::get({"containers", "json"});
  request.with_query("all", "1");
  async::CancellationToken token;
  auto listed = co_await (*client)->call_json(std::move(request), token);
  if (!listed) co_return nullptr;
  co_return *listed;
}

// The host resolved: the container family's answer, or its refusal while it is not built;
// never a failure of the host.
void expect_resolved(const HttpReply& reply, const std::string& container) {
  if (reply.status == 200) {
    EXPECT_NE(reply.body.find(container), std::string::npos) << reply.body;
    return;
  }
  EXPECT_EQ(reply.status, 501u) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["error"]["code"], "not_implemented") << reply.body;
}

TEST(SshHostsDaemon, ASavedSshHostReachesTheRemoteEngine) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  host::CreatedContainer container("ssh-daemon");
  // Other tests share the engine: only our own container's entry is compared.
  auto expected = container.entry_in(run_awaitable(listing_through(docker_fixture().socket)));
  ASSERT_FALSE(expected.is_null());

  DispatchDaemon daemon;
  auto id = save(daemon, ssh_host_params(ssh_fixture().user, "key", host::private_key_text(), host::host_key_identity()));
  expect_resolved(list_containers(daemon, id), container.name());

  auto forwards = daemon.data() / "ssh-forwards";
  auto sockets = host::sockets_in(forwards);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(container.entry_in(run_awaitable(listing_through(sockets.front().string()))), expected);

  // The server process that carries the forward dies: the next call builds a new forward.
  auto discovery = ipc::from_text<ipc::IpcDiscovery>(read_file(daemon.data() / "daemon-ipc.json"));
  ASSERT_TRUE(discovery.has_value());
  ASSERT_GT(host::kill_sshd_serving(static_cast<pid_t>(discovery->pid)), 0);
  expect_resolved(list_containers(daemon, id), container.name());
  auto replaced = host::sockets_in(forwards);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced.front(), sockets.front());
  EXPECT_EQ(container.entry_in(run_awaitable(listing_through(replaced.front().string()))), expected);
}

// No stored key: the answer names the key the server presented, as `ssh-keygen -lf` prints it,
// and sshd never hears a user name; a wrong key names both.
TEST(SshHostsDaemon, HostKeysThatAreNotTrustedAreRefusedBeforeAnyCredential) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  DispatchDaemon daemon;
  auto key = host::host_key_identity();

  auto untrusted_user = host::unique_user("untrusted");
  auto untrusted = save(daemon, ssh_host_params(untrusted_user, "key", host::private_key_text(), std::nullopt));
  auto refused = list_containers(daemon, untrusted);
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(Json::parse(refused.body),
            Json({{"error", "docker: resolve remote socket path: untrusted ssh host key: " + key.algorithm + " " +
                                key.fingerprint}}));

  auto mismatch_user = host::unique_user("mismatch");
  auto wrong = key;
  wrong.fingerprint.back() = wrong.fingerprint.back() == 'A' ? 'B' : 'A';
  auto mismatched = save(daemon, ssh_host_params(mismatch_user, "key", host::private_key_text(), wrong));
  auto refused_again = list_containers(daemon, mismatched);
  EXPECT_EQ(refused_again.status, 500u);
  EXPECT_EQ(Json::parse(refused_again.body)["error"],
            "docker: resolve remote socket path: ssh host key mismatch: expected " + wrong.algorithm + " " +
                wrong.fingerprint + ", got " + key.algorithm + " " + key.fingerprint);
  EXPECT_TRUE(host::sockets_in(daemon.data() / "ssh-forwards").empty());

  // The same host with its key trusted does reach authentication, and sshd logs the user.
  auto control_user = host::unique_user("control");
  auto control = save(daemon, ssh_host_params(control_user, "password", "wrong", key));
  EXPECT_EQ(list_containers(daemon, control).status, 500u);
  ASSERT_TRUE(host::wait_for_log(control_user, 10s)) << "sshd does not log users; the check would prove nothing";
  auto log = host::sshd_log();
  EXPECT_EQ(log.find(untrusted_user), std::string::npos);
  EXPECT_EQ(log.find(mismatch_user), std::string::npos);
}

TEST(SshHostsDaemon, AWrongPasswordIsAnAuthenticationFailure) {
  REQUIRE_FIXTURE("ssh-password");
  REQUIRE_FIXTURE("docker");
  DispatchDaemon daemon;
  auto id = save(daemon, ssh_host_params(ssh_fixture().user, "password", ssh_fixture().password + "x",
                                         host::host_key_identity()));
  auto refused = list_containers(daemon, id);
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(Json::parse(refused.body),
            Json({{"error", "docker: resolve remote socket path: Authentication (with password) failed"}}));

  auto right = save(daemon, ssh_host_params(ssh_fixture().user, "password", ssh_fixture().password,
                                            host::host_key_identity()));
  expect_resolved(list_containers(daemon, right), "");
}

// A daemon that stops while a forward serves ends cleanly: the forward's thread is stopped and
// joined, its socket removed, and the daemon exits with 0.
TEST(SshHostsDaemon, StoppingWithAForwardOpenIsClean) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  TempDir data("kq");
  auto daemon = DaemonProcess::start(data.path());
  auto text = wait_for_discovery_text(data / "daemon-ipc.json", daemon.pid(), 30s);
  ASSERT_TRUE(text) << daemon.stderr_text();
  auto discovery = ipc::from_text<ipc::IpcDiscovery>(*text);
  ASSERT_TRUE(discovery.has_value());
  Headers headers = {{"Authorization", "Bearer " + discovery->token}, {"Content-Type", "application/json"}};

  LoopbackHttp http(discovery->port);
  auto created = http.request("POST", "/v1/call/host_create",
                              headers, host_call_body(ssh_host_params(ssh_fixture().user, "key", host::private_key_text(),
                                                                 host::host_key_identity())));
  ASSERT_EQ(created.status, 200u) << created.body;
  auto with_host = headers;
  with_host.emplace_back("X-Kestrelyn-Host", Json::parse(created.body)["id"].get<std::string>());
  expect_resolved(http.request("POST", "/v1/call/list_container", with_host, host_call_body({{"all", true}})), "");
  ASSERT_EQ(host::sockets_in(data / "ssh-forwards").size(), 1u);

  daemon.send(SIGTERM);
  auto exit = daemon.wait_exit(30s);
  ASSERT_TRUE(exit.has_value()) << daemon.stderr_text();
  EXPECT_EQ(exit->code, 0) << daemon.stderr_text();
  EXPECT_TRUE(host::sockets_in(data / "ssh-forwards").empty());
}

}  // namespace
}  // namespace kestrelyn::test
