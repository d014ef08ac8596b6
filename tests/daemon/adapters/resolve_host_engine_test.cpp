/*
 * Resolves hosts through DaemonAdapters against live Docker or Podman fixtures, then calls the
 * engine to prove the resolved client works. Reached records the client key, the negotiated API
 * version and the runtime context, or the text of the first failure. Local resolution follows
 * persist.json, whether it names a socket or TCP. A saved TCP host's cached client is dropped when
 * the host is updated, rows edited directly in the file are read on the next call, and Podman is
 * recognised from its answer.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/backend_host/requests/host.hpp"
#include "core/docker/client.hpp"
#include "tests/daemon/adapters/adapters_fixture.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::adapters {
namespace {

namespace asio = boost::asio;
using testing::AdaptersFixture;

// An empty failure means that resolution and the version call both succeeded. A failed runtime
// lookup leaves runtime empty without setting failure.
struct Reached {
  std::string failure;
  std::string key;
  std::string api_version;
  std::optional<runtime::RuntimeContext> runtime;
};

// Resolves the host, then asks its engine for /version (versioned, so an engine older than the
// version we speak would refuse it) and for the runtime context.
asio::awaitable<Reached> reach(std::shared_ptr<DaemonAdapters> adapters, std::string host_id) {
  Reached out;
  auto resolved = co_await adapters->resolve_host(host_id, async::CancellationToken{});
  if (!resolved) {
    out.failure = describe(resolved.error());
    co_return out;
  }
  // The key is the resolved client's id, which the tests below expect as a host prefix joined by
  // ':' to the socket path or URL.
  out.key = (*resolved)->client.id();
  auto client = (*resolved)->docker();
  auto request = docker::Request::get({"version"});
  auto version = co_await (*client)->call_json(std::move(request), async::CancellationToken{});
  if (!version) {
    out.failure = docker::describe(version.error());
    co_return out;
  }
  // The version is read only after the first call, so it is the one the client settled on with the
  // engine.
  out.api_version = (*client)->api_version();
  auto runtime = co_await adapters->resolve_runtime_context(*resolved, async::CancellationToken{});
  if (runtime) out.runtime = *runtime;
  co_return out;
}

TEST(ResolveHostEngine, LocalhostFollowsPersistJsonToTheEngine) {
  REQUIRE_FIXTURE("docker");
  auto engine = test::docker_fixture();
  AdaptersFixture f;
  f.persist(nlohmann::json{{"dockerSocketPath", engine.socket}}.dump());
  auto reached = test::run_awaitable(reach(f.adapters, "LOCALHOST"));
  ASSERT_EQ(reached.failure, "");
  // With a socket path in persist.json, the local key is "LOCALHOST:" followed by that path.
  EXPECT_EQ(reached.key, "LOCALHOST:" + engine.socket);
  // Debian 12's engine speaks 1.41; the client came down to it.
  EXPECT_EQ(reached.api_version, "1.41");
  ASSERT_TRUE(reached.runtime.has_value());
  EXPECT_EQ(reached.runtime->kind, runtime::RuntimeKind::Docker);
  EXPECT_EQ(reached.runtime->api_version, reached.api_version);

  // Local TCP mode reaches the same engine over its loopback listener.
  f.persist(nlohmann::json{{"localConnectionType", "tcp"}, {"tcpAddress", engine.tcp}}.dump());
  auto over_tcp = test::run_awaitable(reach(f.adapters, "LOCALHOST"));
  ASSERT_EQ(over_tcp.failure, "");
  // In TCP mode the key is "TCP:" followed by the address after normalize_tcp_address.
  EXPECT_EQ(over_tcp.key, "TCP:" + state::normalize_tcp_address(engine.tcp));
}

TEST(ResolveHostEngine, ASavedTcpHostAnswers) {
  REQUIRE_FIXTURE("docker");
  auto engine = test::docker_fixture();
  // The port is whatever follows the last colon of the fixture's TCP address.
  auto port = engine.tcp.substr(engine.tcp.rfind(':') + 1);
  AdaptersFixture f;
  f.exec("INSERT INTO ssh_connections (id, icon, label, username, address, port, auth_type, connection_type) "
         "VALUES ('tcp-host', 'i', 'Box', '', '127.0.0.1', " + port + ", 'password', 'tcp')");
  auto reached = test::run_awaitable(reach(f.adapters, "tcp-host"));
  ASSERT_EQ(reached.failure, "");
  // For a saved TCP host, the key is the row id plus an http URL built from the row's address and
  // port.
  EXPECT_EQ(reached.key, "tcp-host:http://127.0.0.1:" + port);
  ASSERT_TRUE(reached.runtime.has_value());
  EXPECT_EQ(reached.runtime->kind, runtime::RuntimeKind::Docker);
  // After reaching the engine, the client is kept in the execution state's engines under that key.
  EXPECT_TRUE(f.adapters->execution_state()->engines().contains(reached.key));

  // Changing the host drops the client made for its old address.
  ipc::UpdateHostParams moved{"tcp-host", "Box", "i", ipc::HostConnectionType::Tcp, "127.0.0.1", 1};
  auto updated = test::run_awaitable(
      f.adapters->dispatch_host({backend_host::HostDispatch::Update{moved}}, async::CancellationToken{}));
  ASSERT_TRUE(updated.has_value()) << describe(updated.error());
  // Once the update has moved the host to port 1, the old key is gone from the engines, and the
  // next reach fails at the Docker call, not at resolution.
  EXPECT_FALSE(f.adapters->execution_state()->engines().contains(reached.key));
  auto refused = test::run_awaitable(reach(f.adapters, "tcp-host"));
  EXPECT_TRUE(refused.failure.starts_with("docker: ")) << refused.failure;

  // The desktop application writes the rows itself; every call reads them as they are.
  f.exec("UPDATE ssh_connections SET port = " + port + " WHERE id = 'tcp-host'");
  auto edited = test::run_awaitable(reach(f.adapters, "tcp-host"));
  ASSERT_EQ(edited.failure, "");
  EXPECT_EQ(edited.key, reached.key);
  f.exec("DELETE FROM ssh_connections WHERE id = 'tcp-host'");
  auto removed = test::run_awaitable(f.adapters->resolve_host("tcp-host", async::CancellationToken{}));
  ASSERT_FALSE(removed.has_value());
  // Once the row is deleted outside the adapters, resolution reports UnknownHost.
  EXPECT_EQ(removed.error().kind, backend_host::DispatchErrorKind::UnknownHost);
}

TEST(ResolveHostEngine, PodmanIsToldApartByItsAnswer) {
  REQUIRE_FIXTURE("podman");
  AdaptersFixture f;
  f.persist(nlohmann::json{{"dockerSocketPath", test::podman_fixture().socket}}.dump());
  auto reached = test::run_awaitable(reach(f.adapters, "LOCALHOST"));
  ASSERT_EQ(reached.failure, "");
  ASSERT_TRUE(reached.runtime.has_value());
  // The socket is given exactly as for Docker, so the runtime kind can only come from the engine's
  // answer.
  EXPECT_EQ(reached.runtime->kind, runtime::RuntimeKind::Podman);
}

}  // namespace
}  // namespace kestrelyn::adapters
