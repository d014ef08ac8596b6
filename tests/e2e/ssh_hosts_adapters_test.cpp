// Saved SSH hosts resolved by the daemon's adapters against the private sshd and engine: the
// forward is built, reused, shared, replaced and dropped as the hosts and their servers change.

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/backend_host/requests/host.hpp"
#include "core/docker/client.hpp"
#include "daemon/adapters/daemon_adapters.hpp"
#include "tests/daemon/adapters/adapters_fixture.hpp"
#include "tests/forward/ssh_test_host.hpp"

namespace kestrelyn::adapters {
namespace {

namespace asio = boost::asio;
namespace host = test::ssh_host;
using backend_host::DispatchError;
using backend_host::HostContext;
using backend_host::HostDispatch;
using namespace std::chrono_literals;

// Spawns the awaitable on io and drives the context until it has no work left, then takes the
// result from the future. The restart() is needed because a previous run() leaves the context
// stopped, and run() would otherwise return at once. future.get() rethrows anything the coroutine
// threw.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> work) {
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// Builds creation parameters for an SSH host that points at the sshd fixture. With trusted_key,
// the server's own host key algorithm and fingerprint are stored. With false, both fields stay
// unset, which the failure cases expect to be refused as an untrusted key.
ipc::CreateHostParams ssh_host(ipc::HostAuthType auth, std::string credential, std::optional<std::string> socket_path,
                               bool trusted_key = true) {
  auto fixture = test::ssh_fixture();
  ipc::CreateHostParams params;
  params.label = "Lab";
  params.icon = "server";
  params.connection_type = ipc::HostConnectionType::Ssh;
  params.address = fixture.host;
  params.port = fixture.port;
  params.username = fixture.user;
  params.auth_type = auth;
  params.credential = std::move(credential);
  params.socket_path = std::move(socket_path);
  if (trusted_key) {
    auto key = host::host_key_identity();
    params.host_key_algorithm = key.algorithm;
    params.host_key_fingerprint = key.fingerprint;
  }
  return params;
}

// Key authentication: the credential is the fixture's private key text.
ipc::CreateHostParams key_host(std::optional<std::string> socket_path, bool trusted_key = true) {
  return ssh_host(ipc::HostAuthType::Key, host::private_key_text(), std::move(socket_path), trusted_key);
}

// Copies each create field into an update for id. The credential is not copied.
ipc::UpdateHostParams update_of(const std::string& id, const ipc::CreateHostParams& params) {
  ipc::UpdateHostParams update;
  update.id = id;
  update.label = params.label;
  update.icon = params.icon;
  update.connection_type = params.connection_type;
  update.address = params.address;
  update.port = params.port;
  update.username = params.username;
  update.auth_type = params.auth_type;
  update.socket_path = params.socket_path;
  update.runtime_preference = params.runtime_preference;
  update.host_key_algorithm = params.host_key_algorithm;
  update.host_key_fingerprint = params.host_key_fingerprint;
  return update;
}

std::string docker_socket() { return test::docker_fixture().socket; }

// Lists every container (all=1) through the Docker client carried by a resolved host context. A
// context without a docker client gives an error string and makes no call.
asio::awaitable<std::expected<nlohmann::json, std::string>> list_through(HostContext context) {
  auto client = context->docker();
  if (!client) co_return std::unexpected(std::string("not a docker engine"));
  auto request = docker::Request::get({"containers", "json"});
  request.with_query("all", "1");
  async::CancellationToken token;
  auto listed = co_await (*client)->call_json(std::move(request), token);
  if (!listed) co_return std::unexpected(docker::describe(listed.error()));
  co_return *listed;
}

// Sends the same listing request straight to a client, so the tests have a reference to compare
// the forwarded answer against.
asio::awaitable<std::expected<nlohmann::json, std::string>> list_direct(std::shared_ptr<docker::DockerClient> client) {
  auto request = docker::Request::get({"containers", "json"});
  request.with_query("all", "1");
  async::CancellationToken token;
  auto listed = co_await client->call_json(std::move(request), token);
  if (!listed) co_return std::unexpected(docker::describe(listed.error()));
  co_return *listed;
}

// std::get throws std::bad_variant_access when the context's client is not the Remote alternative.
std::string address_of(const HostContext& context) {
  return std::get<state::DockerClient::Remote>(context->client.value).address;
}

// Members are initialised in declaration order, so dir exists before database and forwards are
// derived from it. The same io runs every coroutine of a test.
struct SshHosts {
  test::TempDir dir{"ks"};
  std::filesystem::path database = dir / "kestrelyn.db";
  std::filesystem::path forwards = dir / "ssh-forwards";
  asio::io_context io;
  std::shared_ptr<DaemonAdapters> adapters;

  // Reconciles the database schema and opens a handle to it. It then builds the adapters with an
  // execution state that places forward sockets under forwards. limits lets a test shorten the SSH
  // session limits, such as the connect timeout.
  explicit SshHosts(forward::ssh::SessionLimits limits = {}) {
    EXPECT_TRUE(db::reconcile(database).has_value());
    auto handle = test::run_awaitable(testing::open_handle(database));
    EXPECT_TRUE(handle.has_value());
    auto state = std::make_shared<DaemonExecutionState>(RemoteForwardOptions{forwards, limits});
    adapters = DaemonAdapters::create(dir.path(), std::move(*handle), std::move(state));
  }

  backend_host::DispatchResult procedure(HostDispatch request) {
    return run_on(io, adapters->dispatch_host(std::move(request), async::CancellationToken{}));
  }

  // Returns the new host's id, or an empty string after the failed expectation has been recorded.
  std::string save(ipc::CreateHostParams params) {
    auto created = procedure({HostDispatch::Create{std::move(params)}});
    EXPECT_TRUE(created.has_value()) << describe(created.error());
    return created ? (*created)["id"].get<std::string>() : std::string{};
  }

  std::expected<HostContext, DispatchError> resolve(const std::string& id) {
    return run_on(io, adapters->resolve_host(id, async::CancellationToken{}));
  }

  std::expected<nlohmann::json, std::string> list(const HostContext& context) {
    return run_on(io, list_through(context));
  }

  // Opens a separate read-write connection, so rows change without the adapters being told, as
  // another process would change them.
  void exec(const std::string& sql) {
    SQLite::Database connection(database.string(), SQLite::OPEN_READWRITE);
    connection.exec(sql);
  }
};

TEST(SshHostsAdapters, ASavedHostListsTheEnginesContainers) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  host::CreatedContainer container("ssh-listed");

  SshHosts hosts;
  auto id = hosts.save(key_host(docker_socket()));
  auto resolved = hosts.resolve(id);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
  const auto& remote = std::get<state::DockerClient::Remote>((*resolved)->client.value);
  EXPECT_EQ(remote.id, id);
  EXPECT_TRUE(remote.address.starts_with("unix://" + hosts.forwards.string() + "/")) << remote.address;

  // Other tests share the engine: only our own container's entry is compared.
  auto listed = hosts.list(*resolved);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  auto direct = docker::DockerClient::open_unix(docker_socket());
  ASSERT_TRUE(direct.has_value());
  auto direct_listing = run_on(hosts.io, list_direct(*direct));
  ASSERT_TRUE(direct_listing.has_value()) << direct_listing.error();
  auto expected = container.entry_in(*direct_listing);
  ASSERT_FALSE(expected.is_null());
  EXPECT_EQ(container.entry_in(*listed), expected);

  // The next call reuses the forward.
  auto again = hosts.resolve(id);
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_EQ(address_of(*again), remote.address);
  // Exactly one socket file after two resolutions shows the second reused the forward rather than
  // building another.
  EXPECT_EQ(host::sockets_in(hosts.forwards).size(), 1u);
}

TEST(SshHostsAdapters, ResolutionsAtTheSameTimeShareOneForward) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  SshHosts hosts;
  auto id = hosts.save(key_host(docker_socket()));
  std::vector<std::future<std::expected<HostContext, DispatchError>>> calls;
  // All six resolutions are spawned before io runs, so they interleave on the one thread. One
  // address, one socket and one tracked forward show they shared a single forward.
  for (int i = 0; i < 6; ++i) {
    calls.push_back(asio::co_spawn(hosts.io, hosts.adapters->resolve_host(id, async::CancellationToken{}), asio::use_future));
  }
  hosts.io.restart();
  hosts.io.run();
  std::set<std::string> addresses;
  for (auto& call : calls) {
    auto resolved = call.get();
    ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
    addresses.insert(address_of(*resolved));
  }
  EXPECT_EQ(addresses.size(), 1u);
  EXPECT_EQ(host::sockets_in(hosts.forwards).size(), 1u);
  EXPECT_EQ(hosts.adapters->execution_state()->forwards().size(), 1u);
}

TEST(SshHostsAdapters, ChangedHostsGetNewForwardsAndDeletedOnesNone) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  SshHosts hosts;
  auto params = key_host(docker_socket());
  auto id = hosts.save(params);
  auto first = hosts.resolve(id);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  auto first_socket = address_of(*first).substr(7);

  // A host key stored by the update takes effect at once: the old forward is gone, and the
  // new key is checked.
  auto key = host::host_key_identity();
  std::string wrong = key.fingerprint;
  // Flips the last character: 'A' becomes 'B' and anything else becomes 'A', so the stored
  // fingerprint always differs from the real one.
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  auto changed = params;
  changed.host_key_fingerprint = wrong;
  ASSERT_TRUE(hosts.procedure({HostDispatch::Update{update_of(id, changed)}}).has_value());
  // The update alone removes the old forward's socket, before any new resolution.
  EXPECT_FALSE(std::filesystem::exists(first_socket));
  auto mismatched = hosts.resolve(id);
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().text, "docker: resolve remote socket path: ssh host key mismatch: expected " +
                                         key.algorithm + " " + wrong + ", got " + key.algorithm + " " + key.fingerprint);

  // Restoring the right key makes resolution succeed again, on a fresh forward with a different
  // address.
  ASSERT_TRUE(hosts.procedure({HostDispatch::Update{update_of(id, params)}}).has_value());
  auto second = hosts.resolve(id);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_NE(address_of(*second), address_of(*first));

  // A row changed behind the daemon's back (the desktop application shares the database) is
  // noticed by its configuration.
  hosts.exec("UPDATE ssh_connections SET socket_path = '/run/none.sock' WHERE id = '" + id + "'");
  auto moved = hosts.resolve(id);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().text,
            "docker: resolve remote socket path: remote command `test -S '/run/none.sock'` exited with status 1");
  // The failed resolution left no forward socket behind.
  EXPECT_TRUE(host::sockets_in(hosts.forwards).empty());

  hosts.exec("UPDATE ssh_connections SET socket_path = '" + docker_socket() + "' WHERE id = '" + id + "'");
  ASSERT_TRUE(hosts.resolve(id).has_value());
  // Deleting the host drops its forward: no socket file and no tracked forward remain.
  ASSERT_TRUE(hosts.procedure({HostDispatch::Delete{{id}}}).has_value());
  EXPECT_TRUE(host::sockets_in(hosts.forwards).empty());
  EXPECT_EQ(hosts.adapters->execution_state()->forwards().size(), 0u);
}

TEST(SshHostsAdapters, FailuresNameTheirCauseAndLeaveNoForward) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  forward::ssh::SessionLimits limits;
  // A 1 s connect limit makes the stalled-server case time out well inside the 8 s bound checked
  // below.
  limits.connect = 1s;
  SshHosts hosts(limits);
  auto key = host::host_key_identity();
  host::SilentListener silent;
  auto stalled = key_host(docker_socket());
  // The stalled case keeps a valid key and socket path but points at the silent listener's port,
  // so the timeout is its only error.
  stalled.port = silent.port();

  struct Case {
    const char* name;
    ipc::CreateHostParams params;
    std::string error;
  };
  std::vector<Case> cases = {
      {"no stored host key", key_host(docker_socket(), false),
       "docker: resolve remote socket path: untrusted ssh host key: " + key.algorithm + " " + key.fingerprint},
      {"no such engine socket", key_host("/run/none.sock"),
       "docker: resolve remote socket path: remote command `test -S '/run/none.sock'` exited with status 1"},
      {"a server that never answers", stalled, "docker: resolve remote socket path: SSH connection timeout"},
  };
  // The wrong-password case runs only when the password fixture is present.
  if (!test::missing_fixture("ssh-password")) {
    cases.push_back({"a wrong password",
                     ssh_host(ipc::HostAuthType::Password, test::ssh_fixture().password + "x", docker_socket()),
                     "docker: resolve remote socket path: Authentication (with password) failed"});
  }
  // Each case saves its own host on the same adapters. The final count of zero forwards therefore
  // covers every case.
  for (const auto& c : cases) {
    auto id = hosts.save(c.params);
    auto started = std::chrono::steady_clock::now();
    auto resolved = hosts.resolve(id);
    ASSERT_FALSE(resolved.has_value()) << c.name;
    EXPECT_EQ(resolved.error().text, c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << c.name;
    EXPECT_TRUE(host::sockets_in(hosts.forwards).empty()) << c.name;
  }
  EXPECT_EQ(hosts.adapters->execution_state()->forwards().size(), 0u);
}

TEST(SshHostsAdapters, AKilledServerProcessGetsANewForward) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  SshHosts hosts;
  auto id = hosts.save(key_host(docker_socket()));
  auto first = hosts.resolve(id);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_TRUE(hosts.list(*first).has_value());

  // Kills the sshd process serving the established connection. The next resolution must notice
  // this and build a new forward at a new address. Only that forward's socket remains.
  ASSERT_GT(host::kill_sshd_serving_our_connection(), 0);
  auto second = hosts.resolve(id);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_NE(address_of(*second), address_of(*first));
  auto listed = hosts.list(*second);
  EXPECT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(host::sockets_in(hosts.forwards).size(), 1u);
}

}  // namespace
}  // namespace kestrelyn::adapters
