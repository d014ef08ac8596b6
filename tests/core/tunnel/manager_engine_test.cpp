// Tunnel creation and the sweep against the private engine: a busybox httpd publishing a
// loopback port, cloudflared installed from a release service of the test's own (the fake
// cloudflared as the published tool), and its address as the tunnel's.

#include "core/tunnel/manager.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/tunnel/store_file.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/await.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::tunnel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A busybox httpd publishing its port 8080 on 127.0.0.1:port; removed at the end.
class WebContainer {
 public:
  // A unique name keeps runs apart. If the httpd fails to start, id_ stays empty, and SetUp stops
  // the test on that.
  WebContainer() : name_(test::unique_name("kt-tunnel")) {
    auto web = test::run_published_httpd(test::docker_fixture(), name_);
    port_ = web.port;
    id_ = web.id;
  }
  // rm -f removes the container whether it runs or was stopped, so cleanup after stop() still
  // works. The result is ignored in a destructor.
  ~WebContainer() { (void)test::run_docker(test::docker_fixture(), {"rm", "-f", name_}); }
  // "-t 0" stops the container with no grace period. The return value is whether docker reported
  // success.
  bool stop() { return test::run_docker(test::docker_fixture(), {"stop", "-t", "0", name_}).ok(); }
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  std::uint16_t port() const { return port_; }

 private:
  std::string name_;
  std::uint16_t port_ = 0;
  std::string id_;
};

// Frames as "tag" (data), "<end>" or "<error: text>".
asio::awaitable<std::vector<std::string>> story(streaming::ConsumerStream<ipc::TunnelCreateProgress> consumer,
                                                std::vector<ipc::TunnelCreateProgress>* items) {
  // Each data frame records both its type tag and its typed record, so a test can check the tag
  // sequence and then read payloads by the same index.
  std::vector<std::string> out;
  for (;;) {
    auto frame = co_await consumer.next();
    if (!frame) break;
    using Frame = streaming::StreamFrame<ipc::TunnelCreateProgress>;
    if (auto* data = std::get_if<Frame::Data>(&frame->value)) {
      // The tag is the "type" field of the record's JSON encoding, for example "resolvingTargets".
      out.push_back(ipc::to_tree(data->record)["type"].get<std::string>());
      items->push_back(data->record);
    } else if (std::holds_alternative<Frame::End>(frame->value)) {
      out.push_back("<end>");
    } else if (auto* failure = std::get_if<Frame::Error>(&frame->value)) {
      out.push_back("<error: " + error::describe(failure->error) + ">");
    }
  }
  co_return out;
}

// Only "LOCALHOST" resolves to the engine. Every other host id gets an "other" error with the text
// "no such host", which the sweep reports for that host.
class FailingLookup final : public TunnelEngineLookup {
 public:
  explicit FailingLookup(Engine engine) : engine_(std::move(engine)) {}
  asio::awaitable<std::expected<Engine, error::CoreError>> engine_for_host(std::string host_id,
                                                                           async::CancellationToken) override {
    if (host_id == "LOCALHOST") co_return engine_;
    co_return std::unexpected(error::CoreError::other("no such host"));
  }

 private:
  Engine engine_;
};

class TunnelCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FIXTURE("docker");
    auto opened = docker::DockerClient::open_unix(test::docker_fixture().socket);
    ASSERT_TRUE(opened);
    engine_ = *opened;
    ASSERT_FALSE(web_.id().empty()) << "the web container did not start";
  }

  // Every request is for host "LOCALHOST" as a local Docker client on the fixture's engine. The
  // whole stream runs on io_, and its frames are returned.
  std::vector<std::string> create(ipc::TunnelCreateParams params, std::vector<ipc::TunnelCreateProgress>* items) {
    TunnelCreateRequest request{engine_, "LOCALHOST", {state::DockerClient::Local{"LOCALHOST", std::nullopt}},
                                std::move(params)};
    return io_.run(open_and_read(manager_, std::move(request), items));
  }
  static asio::awaitable<std::vector<std::string>> open_and_read(TunnelManager manager, TunnelCreateRequest request,
                                                                 std::vector<ipc::TunnelCreateProgress>* items) {
    auto executor = co_await asio::this_coro::executor;
    async::CancellationToken token;
    auto consumer = manager.create_stream(executor, std::move(request), token);
    auto frames = co_await story(std::move(consumer), items);
    // The token is cancelled only after the stream has ended, so cancellation plays no part in the
    // frames returned.
    token.cancel();
    co_return frames;
  }
  // The fake cloudflared writes one JSON record per pid into FAKE_CLOUDFLARED_RECORD_DIR. Parsing
  // without exceptions gives a discarded value, rather than a throw, when the file is missing or
  // bad.
  nlohmann::json record_of(std::uint32_t pid) const {
    std::ifstream in(dir_ / "records" / (std::to_string(pid) + ".json"));
    return nlohmann::json::parse(in, nullptr, false);
  }

  // Members are built in declaration order: the temp dir comes first, so the CA file and the
  // records directory can live inside it.
  test::TempDir dir_;
  // The release server must exist before api_ and ca_, which read its URL and write its CA file.
  test::FakeReleaseServer releases_;
  test::ScopedEnv api_{"KESTRELYN_RELEASE_API_URL", releases_.base_url()};
  test::ScopedEnv ca_{"SSL_CERT_FILE", releases_.write_ca_file(dir_.path()).string()};
  // The comma expression creates the records directory before its path is put in the environment,
  // so it exists before any cloudflared runs.
  test::ScopedEnv records_{"FAKE_CLOUDFLARED_RECORD_DIR", (fs::create_directories(dir_ / "records"), (dir_ / "records").string())};
  WebContainer web_;
  Engine engine_;
  // The manager installs into dir/bin and keeps its tunnel list in tunnels.daemon.json beside it.
  TunnelManager manager_{dir_ / "bin", dir_ / "tunnels.daemon.json"};
  // Declared last, so it stops first: the tunnels' guards run on it between the calls.
  test::IoThread io_;

  // The close result is discarded, so cleanup in teardown adds no failure of its own.
  void TearDown() override {
    // Whatever a failed test left open is stopped before its io_context goes.
    auto closed = io_.run(manager_.close_all_managed());
    (void)closed;
  }
};

TEST_F(TunnelCreation, PublishesAPortThroughANewlyInstalledCloudflaredAndSweepsItWhenTheContainerStops) {
  // A release of the fake cloudflared at 2024.6.1 is published, so the install step has something
  // to download.
  test::publish_cloudflared_release(releases_, "2024.6.1");
  // No host IP is given, only the published host port, so the manager must find the matching
  // binding itself.
  const ipc::TunnelTargetSelector selector{std::nullopt, web_.port()};

  std::vector<ipc::TunnelCreateProgress> items;
  // With the third field false and no binary present, the stream refuses after resolving targets
  // instead of installing.
  auto refused = create({web_.name(), {selector}, false}, &items);
  EXPECT_EQ(refused, (std::vector<std::string>{"resolvingTargets", "<error: not found: cloudflared binary>"}));

  items.clear();
  // The second of two equal selectors finds the tunnel the first started, so it yields
  // alreadyActive. completed still counts both, which is why active_count is 2.
  auto frames = create({web_.name(), {selector, selector}, true}, &items);
  ASSERT_EQ(frames, (std::vector<std::string>{"resolvingTargets", "installingCloudflared", "starting", "active",
                                              "alreadyActive", "completed", "<end>"}));
  // Item indices match the frame list above, so item 3 is the "active" frame.
  const auto& tunnel = std::get<ipc::TunnelCreateActive>(items[3].value).tunnel;
  ASSERT_TRUE(tunnel.pid);
  const auto pid = *tunnel.pid;
  // The fake cloudflared announces a URL built from its own pid, and that URL is what the tunnel
  // reports.
  EXPECT_EQ(tunnel.url, "https://fake-tunnel-" + std::to_string(pid) + ".trycloudflare.com");
  // The tunnel id is host id, container id, host IP and host port, joined by colons.
  EXPECT_EQ(tunnel.id, "LOCALHOST:" + web_.id() + ":127.0.0.1:" + std::to_string(web_.port()));
  EXPECT_EQ(tunnel.container_name, web_.name());
  EXPECT_EQ(tunnel.container_port, 8080);
  EXPECT_TRUE(tunnel.managed);
  EXPECT_EQ(std::get<ipc::TunnelCreateAlreadyActive>(items[4].value).tunnel, tunnel);
  EXPECT_EQ(std::get<ipc::TunnelCreateCompleted>(items[5].value).active_count, 2u);
  EXPECT_EQ(ipc::to_compact(items[2]), R"({"type":"starting","hostId":"LOCALHOST","hostIp":"127.0.0.1","hostPort":)" +
                                           std::to_string(web_.port()) + R"(,"containerPort":8080})");

  // cloudflared was sent to the container's published port, and the httpd answered it.
  auto record = record_of(pid);
  // The arguments show cloudflared was started as a quick tunnel to the container's published port
  // on loopback.
  EXPECT_EQ(record["args"], nlohmann::json({"tunnel", "--url", "http://127.0.0.1:" + std::to_string(web_.port())}));
  // The httpd has no page at "/", so its answer is its 404: an answer from the container all the same.
  EXPECT_EQ(record["origin"], "404");
  // After the install, status reports the full version line the fake binary prints, and the asset
  // for this platform.
  auto status = io_.run(manager_.status());
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.version, "cloudflared version 2024.6.1 (built 2024-06-10-1200 UTC)");
  EXPECT_EQ(status.platform_asset, "cloudflared-linux-amd64");

  // Two selectors still leave only one persisted row, because both named the same tunnel.
  auto rows = io_.run(read_entries_from_path(dir_ / "tunnels.daemon.json"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].pid, pid);
  EXPECT_EQ((*rows)[0].cloudflared_path, (dir_ / "bin" / "cloudflared").string());
  // created_at is stored with a UTC offset.
  EXPECT_TRUE((*rows)[0].created_at.ends_with("+00:00")) << (*rows)[0].created_at;

  // A recovered tunnel of a host that cannot be found, and one of a container that is gone.
  auto lookup = std::make_shared<FailingLookup>(engine_);
  // The container still runs, so the first sweep closes nothing and the table keeps its one
  // tunnel.
  auto swept = io_.run(manager_.sweep_stopped_containers(lookup, {}));
  ASSERT_TRUE(swept);
  EXPECT_TRUE(swept->closed.empty());
  EXPECT_EQ(manager_.list(std::nullopt).size(), 1u);

  ASSERT_TRUE(web_.stop());
  // Once the container is stopped, the sweep closes the tunnel and empties the table. The emptied
  // list file is removed, and the process is gone.
  swept = io_.run(manager_.sweep_stopped_containers(lookup, {}));
  ASSERT_TRUE(swept);
  ASSERT_EQ(swept->closed.size(), 1u);
  EXPECT_TRUE(manager_.list(std::nullopt).empty());
  EXPECT_FALSE(fs::exists(dir_ / "tunnels.daemon.json"));
  // Signal 0 only checks whether the pid exists, so a nonzero result means the process has ended.
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

TEST_F(TunnelCreation, TheSweepGoesOnPastAHostItCannotAskAndCoversRecoveredTunnels) {
  // Rows an earlier daemon left: one of a host that is gone, one of a container that is gone.
  // Both processes are the test's own fake cloudflared children, waiting silently.
  std::vector<TunnelStoreEntry> rows;
  std::vector<pid_t> children;
  const auto& program = test::fake_cloudflared_binary();
  for (const char* host : {"gone-host", "LOCALHOST"}) {
    const char* argv[] = {program.c_str(), "tunnel", "--url", "http://localhost:1", nullptr};
    const char* envp[] = {"FAKE_CLOUDFLARED_MODE=silent", nullptr};
    // The child gets only the silent-mode variable as its environment. If exec fails it leaves
    // through _exit(127), so it runs none of the test program's exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
      ::execve(program.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      ::_exit(127);
    }
    children.push_back(child);
    // Both rows name one container id and differ only in host. The pid is the child's, and the
    // path is the program it runs.
    rows.push_back({host, "0123456789ab-gone", std::nullopt, "127.0.0.1", 1, 80, "https://r.trycloudflare.com",
                    static_cast<std::uint32_t>(child), program, ""});
  }
  // Each pid runs the test program until exec has happened. Recovery checks that the pid runs the
  // row's executable, so this polls /proc/<pid>/exe, for up to 2000 tries at 1 ms, until it shows
  // the canonical program.
  for (auto child : children) {
    const auto expected = fs::canonical(program).string();
    for (int i = 0; i < 2000; ++i) {
      char buffer[4096];
      auto n = ::readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), buffer, sizeof buffer);
      // readlink does not null-terminate, so only the n bytes it returned are compared.
      if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == expected) break;
      std::this_thread::sleep_for(1ms);
    }
  }
  test::write_file(dir_ / "tunnels.daemon.json", ipc::to_pretty(rows));
  auto recovered = io_.run(manager_.recover());
  ASSERT_TRUE(recovered);
  // Both rows are adopted, because each pid runs the program its row names.
  ASSERT_EQ(recovered->adopted, 2u);

  auto lookup = std::make_shared<FailingLookup>(engine_);
  auto swept = io_.run(manager_.sweep_stopped_containers(lookup, {}));
  ASSERT_TRUE(swept);
  // The lookup failure for gone-host becomes a failure string and the sweep goes on. On LOCALHOST
  // the container id does not exist, so that tunnel is closed.
  EXPECT_EQ(swept->failures, (std::vector<std::string>{"host gone-host: no such host"}));
  ASSERT_EQ(swept->closed.size(), 1u);
  EXPECT_EQ(swept->closed[0].host_id, "LOCALHOST");
  auto left = manager_.list(std::nullopt);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].host_id, "gone-host");
  int status = 0;
  // The test is the parent, so it can reap the closed tunnel's process and see that it ended from
  // SIGTERM.
  EXPECT_EQ(::waitpid(children[1], &status, 0), children[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // The process of the host that could not be asked is left running.
  EXPECT_EQ(::kill(children[0], 0), 0);
  // Both children are killed and reaped, so none outlives the test.
  for (auto child : children) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

TEST_F(TunnelCreation, RefusalsComeBeforeAnythingStarts) {
  std::vector<ipc::TunnelCreateProgress> items;
  // An empty target list still emits resolvingTargets, with count 0, before the invalid-param
  // error.
  EXPECT_EQ(create({web_.name(), {}, true}, &items),
            (std::vector<std::string>{"resolvingTargets", "<error: invalid param: at least one tunnel target is required>"}));
  EXPECT_EQ(std::get<ipc::TunnelCreateResolvingTargets>(items[0].value).count, 0u);
  // An unknown container fails in the Docker call, and only the first 40 characters of that
  // message are compared.
  EXPECT_EQ(create({"kt-no-such-container", {{std::nullopt, 1}}, true}, &items)[1].substr(0, 40),
            "<error: Docker responded with status cod");
  // The container exists, but it publishes no host port 1.
  EXPECT_EQ(create({web_.name(), {{std::nullopt, 1}}, true}, &items)[1],
            "<error: invalid param: no tunnel target found for host port 1>");
  // A remote Docker host is refused as not eligible, after resolvingTargets and before any
  // install.
  TunnelCreateRequest remote{engine_, "ssh-host", {state::DockerClient::Remote{"ssh-host", "unix:///x"}},
                             {web_.name(), {{std::nullopt, web_.port()}}, true}};
  items.clear();
  EXPECT_EQ(io_.run(open_and_read(manager_, std::move(remote), &items)),
            (std::vector<std::string>{"resolvingTargets",
                                      "<error: invalid param: Docker host is not eligible for tunnels: RemoteDockerHost>"}));
  // Nothing was installed or started along the way.
  EXPECT_FALSE(fs::exists(dir_ / "bin"));
  // The release server saw no request at all.
  EXPECT_TRUE(releases_.paths().empty());
}

}  // namespace
}  // namespace kestrelyn::tunnel
