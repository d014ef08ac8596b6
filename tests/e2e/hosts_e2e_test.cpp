// Saved hosts and host resolution through the daemon's HTTP surface, on the real binary.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

// Create parameters for an SSH host with password auth; credential is left out when none is given
// so the refusal for a missing credential can be tested.
Json ssh_host(std::optional<std::string> credential) {
  Json params = {{"label", "Lab"},   {"icon", "server"},  {"connectionType", "ssh"}, {"address", "127.0.0.1"},
                 {"port", 22},        {"username", "me"},  {"authType", "password"}};
  if (credential) params["credential"] = *credential;
  return params;
}

// Wraps params with confirm in the same body shape EngineRestDaemon::call sends.
std::string call_body(const Json& params, bool confirm = false) {
  return Json{{"params", params}, {"confirm", confirm}}.dump();
}

// Counts rows of the ssh_credentials table in the daemon's database, opened read-only, to check
// that a credential is stored and removed with its host.
int credential_rows(const DispatchDaemon& daemon) {
  SQLite::Database connection((daemon.data() / "kestrelyn.db").string(), SQLite::OPEN_READONLY);
  return connection.execAndGet("SELECT COUNT(*) FROM ssh_credentials").getInt();
}

TEST(HostsE2e, SavedHostsOverHttp) {
  DispatchDaemon daemon;

  // Without a credential the create is refused with a coded error; bodies are compared parsed, so
  // key order does not matter.
  auto refused = daemon.post("/v1/call/host_create", call_body(ssh_host(std::nullopt)));
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(Json::parse(refused.body),
            Json::parse(R"({"error":{"code":"host_invalid_input","message":"credential is required for SSH Hosts"}})"));
  // A fresh daemon has no saved hosts, so the list is the empty array.
  auto empty = daemon.post("/v1/call/host_list", call_body(nullptr));
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body, "[]");

  auto created = daemon.post("/v1/call/host_create", call_body(ssh_host("secret")));
  ASSERT_EQ(created.status, 200u) << created.body;
  auto id = Json::parse(created.body)["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  // Saving the host stores its credential as one row of its own.
  EXPECT_EQ(credential_rows(daemon), 1);

  auto listed = daemon.post("/v1/call/host_list", call_body(nullptr));
  // The list holds exactly the created host, equal to what create answered.
  EXPECT_EQ(Json::parse(listed.body), Json::array({Json::parse(created.body)}));

  // Without confirm the delete is refused, and the credential row is still there.
  auto unconfirmed = daemon.post("/v1/call/host_delete", call_body({{"hostId", id}}));
  EXPECT_EQ(unconfirmed.status, 400u);
  EXPECT_EQ(credential_rows(daemon), 1);

  auto deleted = daemon.post("/v1/call/host_delete", call_body({{"hostId", id}}, true));
  EXPECT_EQ(deleted.status, 200u);
  EXPECT_EQ(deleted.body, "null");
  // Deleting the host removes its credential row as well.
  EXPECT_EQ(credential_rows(daemon), 0);

  // Deleting the same id again answers 404 with the code host_not_found.
  auto again = daemon.post("/v1/call/host_delete", call_body({{"hostId", id}}, true));
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(Json::parse(again.body)["error"]["code"], "host_not_found");
}

TEST(HostsE2e, HostResolutionFailuresOverHttp) {
  DispatchDaemon daemon;

  // A host header naming no saved host fails with 404 before any engine is reached.
  auto unknown = daemon.post("/v1/system/info", call_body(nullptr), {{"X-Kestrelyn-Host", "no-such-host"}});
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, R"({"error":"unknown host"})");

  // Local TCP mode without a tcpAddress fails with 500 once the local host is resolved.
  write_file(daemon.data() / "persist.json", R"({"persist":{"localConnectionType":"tcp"}})");
  auto no_address = daemon.post("/v1/system/info", call_body(nullptr));
  EXPECT_EQ(no_address.status, 500u);
  EXPECT_EQ(no_address.body, R"({"error":"tcpAddress is required for local TCP mode"})");
}

// The host resolved: the answer is the engine's, or the system family's own refusal while that
// family is not built; never a failure of the host.
void expect_resolved(const HttpReply& reply) {
  // 200 or a 501 with not_implemented both mean the request got past host resolution.
  if (reply.status == 200) return;
  EXPECT_EQ(reply.status, 501u) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["error"]["code"], "not_implemented") << reply.body;
}

TEST(HostsE2e, LocalAndSavedTcpHostsReachTheEngine) {
  REQUIRE_FIXTURE("docker");
  auto engine = docker_fixture();
  DispatchDaemon daemon;

  // persist.json points the local host at the fixture engine's socket.
  write_file(daemon.data() / "persist.json", Json{{"persist", {{"dockerSocketPath", engine.socket}}}}.dump());
  expect_resolved(daemon.post("/v1/system/info", call_body(nullptr)));

  auto port = std::stoi(engine.tcp.substr(engine.tcp.rfind(':') + 1));
  Json tcp_host = {{"label", "Box"}, {"icon", "server"}, {"connectionType", "tcp"}, {"address", "127.0.0.1"},
                   {"port", port}};
  auto created = daemon.post("/v1/call/host_create", call_body(tcp_host));
  ASSERT_EQ(created.status, 200u) << created.body;
  auto id = Json::parse(created.body)["id"].get<std::string>();
  // Naming the saved TCP host's id in the header must reach the engine as well.
  expect_resolved(daemon.post("/v1/system/info", call_body(nullptr), {{"X-Kestrelyn-Host", id}}));

  // Pointed at a port nothing listens on, the same host fails with the engine client's text.
  tcp_host["id"] = id;
  tcp_host["port"] = 1;
  // host_update takes the whole host with its id, not only the changed port.
  auto moved = daemon.post("/v1/call/host_update", call_body(tcp_host));
  ASSERT_EQ(moved.status, 200u) << moved.body;
  auto unreachable = daemon.post("/v1/system/info", call_body(nullptr), {{"X-Kestrelyn-Host", id}});
  EXPECT_EQ(unreachable.status, 500u);
  // The failure text starts with "docker: ", not a host-resolution error.
  EXPECT_TRUE(Json::parse(unreachable.body)["error"].get<std::string>().starts_with("docker: "))
      << unreachable.body;
}

}  // namespace
}  // namespace kestrelyn::test
