/*
 * Drives ForwardClient against a real ssh host and, where the "docker" fixture is present, a real
 * engine socket. Each test builds a Forward, reads its status channel on a private io_context
 * until a wanted status or the channel's end, then checks the client's state, its local socket
 * file and what passes through that socket. Engine traffic is checked by listing containers both
 * directly and through the forwarded socket and comparing this test's own entry. Failures are
 * checked as the exact sequence of status texts, the state the client stays in, and that no local
 * socket is left behind.
 */
#include "forward/forward_client.hpp"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "tests/forward/ssh_test_host.hpp"

namespace kestrelyn::forward {
namespace {

namespace asio = boost::asio;
namespace host = test::ssh_host;
using error::ForwardError;
using error::ForwardErrorKind;
using status::ForwardStatus;
using namespace std::chrono_literals;

// Empty when the variable is unset; every test that uses it first requires the "docker" fixture.
std::string docker_socket() { return test::env_var("KESTRELYN_TEST_DOCKER_SOCK").value_or(""); }

// Runs one coroutine on io and returns its result; future.get() rethrows whatever the coroutine
// threw.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> work) {
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  // A context whose run() has returned stays stopped until restarted, and each test calls this
  // several times on the same context.
  io.restart();
  io.run();
  return future.get();
}

// Status items as text ("Init", "Connected", or a failure's display), read until `last` or the
// end of the channel, which shows as "end".
asio::awaitable<std::vector<std::string>> read_statuses(StatusReceiver* receiver, std::string last) {
  // Each item is empty once the channel has closed, otherwise a status or an error, so one list
  // mixes state names and failure texts in the order they arrived.
  std::vector<std::string> seen;
  for (;;) {
    auto item = co_await receiver->next();
    if (!item) {
      seen.emplace_back("end");
      co_return seen;
    }
    seen.emplace_back(*item ? std::string(status::name(**item)) : error::describe(item->error()));
    // Passing "end" as last never matches here, so the loop reads until the channel closes.
    if (seen.back() == last) co_return seen;
  }
}

// The statuses a successful start reports, in order; start() stops reading at the last one.
const std::vector<std::string> kUpToForwarding = {"Init", "Authenticating", "Authenticated", "Connecting", "Connected",
                                                  "Forwarding"};

// Members are destroyed in reverse order, so the receiver and client go before the io_context and
// before the temporary directory that holds the client's socket directory.
struct Forward {
  test::TempDir dir{"kf"};
  asio::io_context io;
  std::optional<ForwardClient> client;
  std::optional<StatusReceiver> receiver;

  explicit Forward(remote::RemoteClient remote, host_key::HostKeyPolicy policy = host::trusted_policy(),
                   ssh::SessionLimits limits = {}) {
    // The client's local files live under dir/"fw"; limits defaults to a value-initialised
    // SessionLimits.
    auto made = ForwardClient::new_with_host_key_policy(std::move(remote), std::move(policy),
                                                        ForwardOptions{dir / "fw", limits});
    EXPECT_TRUE(made.has_value());
    client.emplace(std::move(*made));
  }

  std::vector<std::string> start(std::string until = "Forwarding") {
    // forward() begins the connection on io's executor and returns the channel its statuses arrive
    // on; with until = "end" the whole run up to the channel's close is returned.
    receiver.emplace(client->forward(io.get_executor()));
    return run_on(io, read_statuses(&*receiver, std::move(until)));
  }

  // Reads what is left after start(), for example "Closed" then "end" after close().
  std::vector<std::string> rest() { return run_on(io, read_statuses(&*receiver, "end")); }
};

// Opens a new engine client per call, so each listing is a separate connection to the given
// socket; errors come back as their described text for the assertion message.
asio::awaitable<std::expected<nlohmann::json, std::string>> list_containers(std::string socket) {
  auto client = docker::DockerClient::open_unix(socket);
  if (!client) co_return std::unexpected(docker::describe(client.error()));
  auto request = docker::Request::get({"containers", "json"});
  // all=1 lists containers that are not running as well.
  request.with_query("all", "1");
  async::CancellationToken token;
  auto listed = co_await (*client)->call_json(std::move(request), token);
  if (!listed) co_return std::unexpected(docker::describe(listed.error()));
  co_return *listed;
}

// lstat examines the socket or directory itself rather than a link target; the mask keeps only
// permission bits, so a socket's 0140600 becomes 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(ForwardClientEngine, CarriesEngineConnectionsOverOneSession) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  host::CreatedContainer container("forwarded");
  Forward forward(host::client_with(host::key_auth(), docker_socket()));
  EXPECT_EQ(forward.client->status(), ForwardStatus::Init);
  EXPECT_EQ(forward.client->addr(), "unix://" + forward.client->socket_path().string());

  ASSERT_EQ(forward.start(), kUpToForwarding);
  EXPECT_EQ(forward.client->status(), ForwardStatus::Forwarding);
  EXPECT_TRUE(forward.client->running());
  auto socket = forward.client->socket_path();
  // The socket is open to its owner only, and its directory likewise.
  EXPECT_EQ(mode_of(socket), 0600u);
  EXPECT_EQ(mode_of(socket.parent_path()), 0700u);

  // Other tests share the engine: only our own container's entry is compared.
  auto direct = run_on(forward.io, list_containers(docker_socket()));
  ASSERT_TRUE(direct.has_value()) << direct.error();
  auto expected = container.entry_in(*direct);
  ASSERT_FALSE(expected.is_null());
  auto forwarded = run_on(forward.io, list_containers(socket.string()));
  ASSERT_TRUE(forwarded.has_value()) << forwarded.error();
  EXPECT_EQ(container.entry_in(*forwarded), expected);

  // Many connections at once, each on its own channel of the one session.
  std::vector<std::future<std::expected<nlohmann::json, std::string>>> listings;
  // All eight are spawned before the context runs, so they run concurrently on the same
  // io_context.
  for (int i = 0; i < 8; ++i) listings.push_back(asio::co_spawn(forward.io, list_containers(socket.string()), asio::use_future));
  forward.io.restart();
  forward.io.run();
  for (auto& listing : listings) {
    auto value = listing.get();
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(container.entry_in(*value), expected);
  }

  ASSERT_TRUE(forward.client->close().has_value());
  // After close the channel delivers "Closed" and then ends, and the socket file is removed.
  EXPECT_EQ(forward.rest(), (std::vector<std::string>{"Closed", "end"}));
  EXPECT_EQ(forward.client->status(), ForwardStatus::Closed);
  EXPECT_FALSE(forward.client->running());
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(ForwardClientEngine, FailuresBeforeForwarding) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  host::SilentListener silent;
  auto stalled = host::client_with(host::key_auth(), docker_socket());
  stalled.port = silent.port();
  // A one-second connect limit so the case against the listener that never answers ends quickly.
  ssh::SessionLimits short_connect;
  short_connect.connect = 1s;
  auto refused = host::client_with(host::key_auth(), docker_socket());
  refused.port = host::closed_port();
  auto key = host::host_key_identity();

  struct Case {
    const char* name;
    remote::RemoteClient client;
    host_key::HostKeyPolicy policy;
    ssh::SessionLimits limits;
    std::vector<std::string> statuses;
    // The state the client keeps after failing is the last step it reached: a host key is rejected
    // before "Authenticating", a missing remote socket only after "Connected".
    ForwardStatus last_state;
  };
  const Case cases[] = {
      {"untrusted host", host::client_with(host::key_auth(), docker_socket()), host_key::HostKeyPolicy::untrusted(), {},
       {"Init", "untrusted ssh host key: " + key.algorithm + " " + key.fingerprint, "end"}, ForwardStatus::Init},
      {"rejected key", host::client_with({remote::Authentication::PublicKey{test::read_file(test::ssh_fixture().passphrase_key)}}, docker_socket()),
       host::trusted_policy(), {}, {"Init", "Authenticating", "Authentication failed", "end"}, ForwardStatus::Authenticating},
      {"no such remote socket", host::client_with(host::key_auth(), "/run/none.sock"), host::trusted_policy(), {},
       {"Init", "Authenticating", "Authenticated", "Connecting", "Connected", "Failed to open channel", "end"},
       ForwardStatus::Connected},
      {"silent server", stalled, host::trusted_policy(), short_connect, {"Init", "Connection timed out", "end"},
       ForwardStatus::Init},
      {"nothing listening", refused, host::trusted_policy(), {}, {"Init", "Connection refused", "end"}, ForwardStatus::Init},
  };
  // Each case gets a fresh Forward and reads until the channel closes.
  for (const auto& c : cases) {
    Forward forward(c.client, c.policy, c.limits);
    EXPECT_EQ(forward.start("end"), c.statuses) << c.name;
    EXPECT_EQ(forward.client->status(), c.last_state) << c.name;
    EXPECT_FALSE(forward.client->running()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(forward.client->socket_path())) << c.name;
  }
}

TEST(ForwardClientEngine, WrongPasswordLeavesAuthenticating) {
  REQUIRE_FIXTURE("ssh-password");
  // The right password with one extra character; the remote path "/x" is never reached because
  // authentication fails first.
  Forward forward(host::client_with(host::password_auth(test::ssh_fixture().password + "x"), "/x"));
  EXPECT_EQ(forward.start("end"), (std::vector<std::string>{"Init", "Authenticating", "Authentication failed", "end"}));
  EXPECT_EQ(forward.client->status(), ForwardStatus::Authenticating);
}

// A connection whose channel cannot be opened is closed on its own; the forward serves on.
TEST(ForwardClientEngine, OneRefusedChannelLeavesTheForwardServing) {
  REQUIRE_FIXTURE("ssh");
  test::TempDir remote_dir("ke");
  auto echo_path = remote_dir / "echo.sock";
  // Held in an optional so the echo server can be stopped and started again at the same path while
  // the forward keeps running.
  std::optional<host::UnixEchoServer> echo(std::in_place, echo_path);
  Forward forward(host::client_with(host::key_auth(), echo_path.string()));
  ASSERT_EQ(forward.start(), kUpToForwarding);
  auto socket = forward.client->socket_path();
  EXPECT_EQ(host::echo_through(socket, "one"), "one");

  echo.reset();
  // With nothing listening remotely the channel cannot open, so this one connection is closed and
  // the reply is empty.
  EXPECT_EQ(host::echo_through(socket, "lost"), "");

  echo.emplace(echo_path);
  // The same forward serves the restarted server without being started again.
  EXPECT_EQ(host::echo_through(socket, "two"), "two");

  // Far more than the channel window and every buffer on the way, in both directions at once.
  std::string large(8 * 1024 * 1024 + 17, '\0');
  // A pattern that repeats every 251 bytes, so dropped or reordered bytes show; for example i = 2
  // gives 262 % 251 = 11. The size is 8 MiB plus 17, so it is not a whole number of buffers.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) % 251);
  auto back = host::echo_large_through(socket, large);
  EXPECT_EQ(back.size(), large.size());
  EXPECT_TRUE(back == large);
  EXPECT_EQ(forward.client->status(), ForwardStatus::Forwarding);
  EXPECT_TRUE(forward.client->running());
}

TEST(ForwardClientEngine, DroppingTheClientClosesItsForward) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  Forward forward(host::client_with(host::key_auth(), docker_socket()));
  ASSERT_EQ(forward.start(), kUpToForwarding);
  auto socket = forward.client->socket_path();
  // Destroying the client ends the forward; the receiver still gets "Closed" and the end.
  forward.client.reset();
  EXPECT_EQ(forward.rest(), (std::vector<std::string>{"Closed", "end"}));
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(ForwardClientEngine, LosingTheSessionEndsTheForward) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  Forward forward(host::client_with(host::key_auth(), docker_socket()));
  ASSERT_EQ(forward.start(), kUpToForwarding);
  // Kills the sshd process serving this test's connection; a result above zero means one was
  // found.
  ASSERT_GT(host::kill_sshd_serving_our_connection(), 0);
  EXPECT_EQ(forward.rest(), (std::vector<std::string>{"Connection failed", "end"}));
  EXPECT_FALSE(forward.client->running());
  EXPECT_FALSE(std::filesystem::exists(forward.client->socket_path()));
}

TEST(ForwardClientEngine, CloseBeforeStartIsRefused) {
  test::TempDir dir;
  auto client = ForwardClient::new_with_host_key_policy(remote::RemoteClient{}, host_key::HostKeyPolicy::untrusted(),
                                                        ForwardOptions{dir / "fw", {}});
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->status(), ForwardStatus::Init);
  EXPECT_FALSE(client->running());
  // A client that was never started refuses close; the default RemoteClient is never used.
  auto closed = client->close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(describe(closed.error()), "Forward is not running");
}

}  // namespace
}  // namespace kestrelyn::forward
