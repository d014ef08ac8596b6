/*
 * Exercises EngineClientCache against real engines: a shared Docker fixture, a Podman fixture, a
 * TCP endpoint, and a dockerd this file starts, pauses and stops itself. Most tests go through
 * fetch, which asks the cache for a handle and then sends GET version through the handed-out
 * client, so an entry is both created and used. A ManualClock passed in EngineCacheOptions decides
 * when a client's last answer is old enough to need a ping, and the tests advance it by hand
 * around answer_vouches_for. For a Local endpoint the cache key reads as its name, a colon and the
 * socket path.
 */
#include "core/host_resolver/engine_cache.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/runtime/runtime.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

// Handed to posix_spawnp so the spawned dockerd inherits this process's environment.
extern char** environ;

namespace kestrelyn::host_resolver {
namespace {

namespace asio = boost::asio;
using async::CancellationToken;
using state::DockerClient;
using namespace std::chrono_literals;

// Builds a Local endpoint named LOCALHOST, whose cache key the tests then expect to be
// "LOCALHOST:" followed by the path.
DockerClient local(std::string path) { return {DockerClient::Local{"LOCALHOST", std::move(path)}}; }

// Pairs the cache's answer with the parsed body of a version request; version stays empty when the
// handle failed or the request returned an error.
struct Fetched {
  std::expected<engine::EngineHandle, HostResolveError> handle;
  std::optional<nlohmann::json> version;
};

// Takes the cache by value, yet callers still find the new entry in their own copy afterwards, so
// copies share one set of entries. Returns early on a failed handle, so version is only tried
// through a real client.
asio::awaitable<Fetched> fetch(EngineClientCache cache, DockerClient endpoint) {
  auto handle = co_await cache.get_engine(endpoint, CancellationToken{});
  Fetched out{std::move(handle), std::nullopt};
  if (!out.handle) co_return out;
  // std::get throws if the handle holds another engine kind; every caller here passes a
  // Docker-style endpoint.
  auto client = std::get<engine::EngineHandle::Docker>(out.handle->value);
  auto request = docker::Request::get({"version"});
  auto version = co_await client->call_json(std::move(request), CancellationToken{});
  if (version) out.version = std::move(*version);
  co_return out;
}

// Precondition: fetched.handle holds a value. Comparing the returned pointers tells whether two
// fetches got the same cached client.
std::shared_ptr<docker::DockerClient> docker_of(const Fetched& fetched) {
  return std::get<engine::EngineHandle::Docker>(fetched.handle->value);
}

// Two fetches of one endpoint share a client, while the same socket under another id gets its own;
// the version answer then feeds runtime detection.
TEST(EngineCacheEngine, HandsOutOneCheckedClientPerEndpoint) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  EngineClientCache cache;
  auto first = test::run_awaitable(fetch(cache, local(socket)));
  ASSERT_TRUE(first.handle.has_value()) << describe(first.handle.error());
  ASSERT_TRUE(first.version.has_value());
  EXPECT_TRUE(cache.contains("LOCALHOST:" + socket));

  auto again = test::run_awaitable(fetch(cache, local(socket)));
  ASSERT_TRUE(again.handle.has_value());
  EXPECT_EQ(docker_of(again), docker_of(first));

  // The same socket under another id is another entry.
  auto other = test::run_awaitable(fetch(cache, DockerClient{DockerClient::Local{"other", socket}}));
  ASSERT_TRUE(other.handle.has_value());
  EXPECT_NE(docker_of(other), docker_of(first));

  auto context = runtime::runtime_context_from_endpoint(socket, &*first.version);
  EXPECT_EQ(context.kind, runtime::RuntimeKind::Docker);
  // The reported API version comes straight from the ApiVersion field of the version answer.
  EXPECT_EQ(context.api_version, (*first.version)["ApiVersion"].get<std::string>());
}

// The ManualClock only moves when advanced, so a client's last answer is stamped with exactly the
// time the test last set.
TEST(EngineCacheEngine, AnAnswerOfAMomentAgoStandsInForThePing) {
  REQUIRE_FIXTURE("docker");
  asio::io_context clock_context;
  auto clock = std::make_shared<test::ManualClock>(clock_context.get_executor(), ipc::UtcTime{});
  EngineCacheOptions options;
  options.clock = clock;
  EngineClientCache cache(options);
  auto endpoint = local(test::docker_fixture().socket);
  auto first = test::run_awaitable(fetch(cache, endpoint));
  ASSERT_TRUE(first.handle.has_value()) << describe(first.handle.error());
  auto client = docker_of(first);
  auto answered = client->last_answer();
  // The version request inside fetch is the last answer, stamped at the clock's unchanged start
  // time.
  ASSERT_EQ(answered, clock->steady_now());

  // Nothing is sent: the last answer is still the /version call's.
  clock->advance(options.answer_vouches_for - 1ms);
  // Elapsed time is answer_vouches_for minus 1 ms, so the cache hands out the kept client without
  // sending anything and last_answer stays where it was.
  auto vouched = test::run_awaitable(cache.get_engine(endpoint, CancellationToken{}));
  ASSERT_TRUE(vouched.has_value()) << describe(vouched.error());
  EXPECT_EQ(std::get<engine::EngineHandle::Docker>(vouched->value), client);
  EXPECT_EQ(client->last_answer(), answered);

  // A moment later the same client is pinged before it is handed out.
  clock->advance(1ms);
  // Now exactly answer_vouches_for has passed since the last answer, which already calls for a
  // ping: the same client comes back, and its last answer moves to the current clock time.
  auto checked = test::run_awaitable(cache.get_engine(endpoint, CancellationToken{}));
  ASSERT_TRUE(checked.has_value()) << describe(checked.error());
  EXPECT_EQ(std::get<engine::EngineHandle::Docker>(checked->value), client);
  EXPECT_EQ(client->last_answer(), clock->steady_now());
}

TEST(EngineCacheEngine, ReachesATcpEngine) {
  REQUIRE_FIXTURE("docker");
  auto tcp = test::docker_fixture().tcp;
  EngineClientCache cache;
  // The TCP address goes through normalize_tcp_address first, and the entry is keyed by
  // endpoint.id() as with sockets.
  DockerClient endpoint{DockerClient::Tcp{"TCP", state::normalize_tcp_address(tcp)}};
  auto fetched = test::run_awaitable(fetch(cache, endpoint));
  ASSERT_TRUE(fetched.handle.has_value()) << describe(fetched.handle.error());
  EXPECT_TRUE(fetched.version.has_value());
  EXPECT_TRUE(cache.contains(endpoint.id()));
}

TEST(EngineCacheEngine, TellsPodmanFromItsVersionAnswer) {
  REQUIRE_FIXTURE("podman");
  auto socket = test::podman_fixture().socket;
  EngineClientCache cache;
  auto fetched = test::run_awaitable(fetch(cache, local(socket)));
  ASSERT_TRUE(fetched.handle.has_value()) << describe(fetched.handle.error());
  ASSERT_TRUE(fetched.version.has_value());
  // The socket's own name says nothing here: the answer decides.
  auto context = runtime::runtime_context_from_endpoint("http://127.0.0.1:1", &*fetched.version);
  EXPECT_EQ(context.kind, runtime::RuntimeKind::Podman);
  // The client takes its API version from the version answer, which the Podman fixture gives as
  // 1.41.
  EXPECT_EQ(docker_of(fetched)->api_version(), "1.41");
}

// A socket path with nothing at it fails inside the client and leaves no cache entry behind.
TEST(EngineCacheEngine, NothingAtTheSocketIsTheClientsOwnFailure) {
  test::TempDir dir;
  EngineClientCache cache;
  auto path = (dir / "none.sock").string();
  auto fetched = test::run_awaitable(fetch(cache, local(path)));
  ASSERT_FALSE(fetched.handle.has_value());
  EXPECT_EQ(describe(fetched.handle.error()), "docker: Socket not found: " + path);
  EXPECT_FALSE(cache.contains("LOCALHOST:" + path));

  // An AppleContainer endpoint is expected to fail on the test host with a not-installed error
  // rather than a socket error.
  auto apple = test::run_awaitable(cache.get_engine({DockerClient::AppleContainer{"LOCALHOST"}}, CancellationToken{}));
  ASSERT_FALSE(apple.has_value());
  EXPECT_EQ(describe(apple.error()), "docker: apple container is not installed");
}

// A private engine of this test's own, so it can be paused and stopped.
class ThrowawayEngine {
 public:
  explicit ThrowawayEngine(const std::filesystem::path& dir) : dir_(dir) {}
  // Stopping in the destructor means a failed assertion still ends the spawned dockerd.
  ~ThrowawayEngine() { stop(); }

  // Kept inside dir_, which the one caller makes short, so the path fits a Unix socket address.
  std::string socket() const { return (dir_ / "d.sock").string(); }

  // Spawns dockerd with its data root, exec root, pid file and socket all under dir_, and with
  // bridge, iptables and IP masquerading off so it leaves the host's networking alone. Returns
  // true once the socket file appears, which can come before the engine answers.
  bool start() {
    std::string data = (dir_ / "data").string(), exec = (dir_ / "exec").string();
    std::string pidfile = (dir_ / "d.pid").string(), host = "unix://" + socket();
    std::vector<std::string> args = {"dockerd", "--data-root", data, "--exec-root", exec, "--pidfile", pidfile,
                                     "-H", host, "--bridge=none", "--iptables=false", "--ip-masq=false",
                                     "--log-level", "error"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (dir_ / "log").string();
    // Output goes to a log file in dir_: fd 1 is opened onto it and fd 2 made a copy of fd 1, so
    // neither stream reaches the test output.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawnp looks dockerd up by name on the search path; a nonzero result is reported as a
    // failed start.
    int spawned = posix_spawnp(&pid_, "dockerd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    // Polls up to 600 times, 100 ms apart, so a start gives up after about 60 seconds.
    for (int i = 0; i < 600 && !std::filesystem::exists(socket()); ++i) std::this_thread::sleep_for(100ms);
    return std::filesystem::exists(socket());
  }

  // Pauses the engine, and waits until the system reports it stopped.
  void pause() const {
    ::kill(pid_, SIGSTOP);
    // Up to 100 checks 20 ms apart, about 2 seconds; it returns either way, so the caller does not
    // learn whether the stop took.
    for (int i = 0; i < 100 && !stopped(); ++i) std::this_thread::sleep_for(20ms);
  }

  void resume() const { ::kill(pid_, SIGCONT); }

  void stop() {
    // A stopped process leaves SIGTERM pending, so SIGCONT goes first; waitpid then reaps the
    // child, and pid_ = -1 makes later calls, the destructor's included, do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  // Reads the State line of /proc/<pid>/status; the label's letters after S are lowercase, so the
  // only capital T is the stopped state code. Gives false when the file cannot be read.
  bool stopped() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("State:")) return line.find('T') != std::string::npos;
    }
    return false;
  }

  std::filesystem::path dir_;
  pid_t pid_{-1};
};

// The test needs root and a dockerd binary at one of these two paths.
bool dockerd_available() {
  return ::geteuid() == 0 && (std::filesystem::exists("/usr/sbin/dockerd") || std::filesystem::exists("/usr/bin/dockerd"));
}

// Retries get_engine up to 101 times, 100 ms apart on a real steady_timer, about ten seconds in
// all, and returns the last result whether or not it succeeded.
asio::awaitable<std::expected<engine::EngineHandle, HostResolveError>> get_until_ready(EngineClientCache cache,
                                                                                       DockerClient endpoint) {
  // The socket exists a moment before the engine answers on it.
  for (int attempt = 0;; ++attempt) {
    auto handle = co_await cache.get_engine(endpoint, CancellationToken{});
    if (handle || attempt == 100) co_return handle;
    asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Walks one cache entry through a paused, a resumed, an exited and a restarted engine, checking
// when the cache trusts the last answer, when it pings, and that a failed ping drops the entry.
TEST(EngineCacheEngine, AnEngineThatStopsAnsweringIsDroppedAndReconnectedLater) {
  if (!dockerd_available()) {
    // Under CI a missing dockerd is a failure; elsewhere the test is skipped.
    if (test::under_ci()) FAIL() << "dockerd is needed for this test";
    GTEST_SKIP() << "dockerd cannot be started here";
  }
  // A short path of its own: the engine's socket must fit in 108 bytes.
  struct Scratch {
    // The pid in the name keeps test processes running at once from sharing a folder.
    std::filesystem::path path = "/tmp/kt-cache-" + std::to_string(::getpid());
    Scratch() { std::filesystem::create_directories(path); }
    ~Scratch() {
      // The error_code overload keeps removal failures from throwing out of the destructor.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } scratch;
  {
    ThrowawayEngine engine(scratch.path);
    ASSERT_TRUE(engine.start());
    asio::io_context clock_context;
    // The manual clock only moves when advanced, so real time spent starting and pausing the
    // engine cannot end the vouching window.
    auto clock = std::make_shared<test::ManualClock>(clock_context.get_executor(), ipc::UtcTime{});
    EngineCacheOptions options;
    options.clock = clock;
    EngineClientCache cache(options);
    auto endpoint = local(engine.socket());
    auto key = endpoint.id();

    auto first = test::run_awaitable(get_until_ready(cache, endpoint));
    ASSERT_TRUE(first.has_value()) << describe(first.error());
    ASSERT_TRUE(cache.contains(key));

    // A paused engine accepts the connection and never answers. Its answer of a moment ago
    // still vouches for it: the client is handed out unchecked.
    engine.pause();
    // Nothing is sent to the paused engine, so the call returns the first client straight away.
    auto vouched = test::run_awaitable(cache.get_engine(endpoint, CancellationToken{}));
    ASSERT_TRUE(vouched.has_value()) << describe(vouched.error());
    EXPECT_EQ(std::get<engine::EngineHandle::Docker>(vouched->value),
              std::get<engine::EngineHandle::Docker>(first->value));

    // Once that moment has passed, the ping's limit ends the wait, long before the request
    // time-out would.
    clock->advance(options.answer_vouches_for);
    // Real time is measured because the manual clock does not move during the call.
    auto started = std::chrono::steady_clock::now();
    auto paused = test::run_awaitable(cache.get_engine(endpoint, CancellationToken{}));
    auto waited = std::chrono::steady_clock::now() - started;
    // Resumed right after the call, before any assertion can end the test, so the next request is
    // answered.
    engine.resume();
    ASSERT_FALSE(paused.has_value());
    EXPECT_EQ(describe(paused.error()), "docker: docker connection timeout");
    EXPECT_LT(waited, 30s);
    EXPECT_FALSE(cache.contains(key));

    // The failed ping dropped the entry, so this call builds a new client and the pointers differ.
    auto resumed = test::run_awaitable(cache.get_engine(endpoint, CancellationToken{}));
    ASSERT_TRUE(resumed.has_value()) << describe(resumed.error());
    EXPECT_NE(std::get<engine::EngineHandle::Docker>(resumed->value),
              std::get<engine::EngineHandle::Docker>(first->value));
    ASSERT_TRUE(cache.contains(key));

    // Within the moment its last answer vouches for, an engine that exited is still found
    // out: it closed the connection the client keeps.
    engine.stop();
    // The clock has not moved since the resumed client was checked, so this call is still inside
    // the window and yet fails.
    auto stopped = test::run_awaitable(cache.get_engine(endpoint, CancellationToken{}));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(describe(stopped.error()), "docker: docker connection timeout");
    EXPECT_FALSE(cache.contains(key));

    ASSERT_TRUE(engine.start());
    // The restarted engine needs the retry loop again, since its socket appears before it answers.
    auto restarted = test::run_awaitable(get_until_ready(cache, endpoint));
    ASSERT_TRUE(restarted.has_value()) << describe(restarted.error());
    EXPECT_TRUE(cache.contains(key));
  }
}

}  // namespace
}  // namespace kestrelyn::host_resolver
