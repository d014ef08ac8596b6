/*
 * Integration tests run DockerClient against live container engines; each test first requires a
 * named fixture that supplies the engine's socket or TCP address. Each test drives a coroutine
 * through run_awaitable. Helpers create and start containers on a test image with networking off
 * and remove them by force afterwards. The cases cover API version negotiation, path encoding and
 * error text, multiplexed and raw log streams, cancelling a followed stream, reading events as
 * lines, the raw connection handed over by exec start, timeouts and cancellation, concurrent use
 * from several threads, and how kept connections move between io_contexts and close with the
 * client.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/async/task.hpp"
#include "base/error/try.hpp"
#include "core/docker/client.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::docker {
namespace {

namespace asio = boost::asio;
using async::CancellationToken;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kImage = "kestrelyn-test/busybox:latest";

// Failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
std::shared_ptr<DockerClient> open_engine(const std::string& socket, ClientOptions options = {}) {
  auto client = DockerClient::open_unix(socket, std::move(options));
  EXPECT_TRUE(client.has_value()) << describe(client.error());
  return *client;
}

// Braced JSON built inside a coroutine trips our compiler; these build it outside.
Json container_spec(const std::vector<std::string>& command, bool tty) {
  // NetworkMode none keeps the test containers off every network.
  return {{"Image", kImage}, {"Cmd", command}, {"Tty", tty}, {"HostConfig", {{"NetworkMode", "none"}}}};
}
Json cat_exec_spec() {
  // Tty true makes the exec a terminal, so its output is raw console bytes rather than multiplexed
  // frames.
  return {{"AttachStdin", true}, {"AttachStdout", true}, {"AttachStderr", true},
          {"Tty", true},         {"Cmd", {"cat"}}};
}
// Detach false keeps the exec attached so its input and output travel over the upgraded
// connection.
Json attached_start() { return {{"Detach", false}, {"Tty", true}}; }
// dump gives compact JSON, e.g. container_filter("abc") yields {"container":["abc"]}, which the
// engine takes as the filters query value.
std::string reference_filter() { return Json{{"reference", {kImage}}}.dump(); }
std::string container_filter(const std::string& id) { return Json{{"container", {id}}}.dump(); }

// Creates and starts a container on the image; its id, or the engine's error text.
asio::awaitable<std::expected<std::string, std::string>> start_container(
    std::shared_ptr<DockerClient> client, std::vector<std::string> command, bool tty) {
  Json spec = container_spec(command, tty);
  // A unique name keeps repeated or concurrent runs from colliding on one engine.
  auto create = Request::post({"containers", "create"}).with_query("name", test::unique_name("kt-client"));
  create.with_json(spec);
  auto created = co_await client->call_json(std::move(create), CancellationToken{});
  if (!created) co_return std::unexpected(describe(created.error()));
  std::string id = (*created)["Id"].get<std::string>();
  auto start = Request::post({"containers", id, "start"});
  auto started = co_await client->call(std::move(start), CancellationToken{});
  if (!started) co_return std::unexpected(describe(started.error()));
  co_return id;
}

asio::awaitable<void> remove_container(std::shared_ptr<DockerClient> client, std::string id) {
  // force=1 lets the engine remove a container that is still running.
  auto remove = Request::del({"containers", id}).with_query("force", "1");
  auto removed = co_await client->call(std::move(remove), CancellationToken{});
  // A failed removal is deliberately ignored, with the reason given as ignore_error's text.
  base::ignore_error(removed, "the test's own container; the private engine is thrown away anyway");
}

asio::awaitable<void> cancel_after(CancellationToken token, std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  token.cancel();
}

struct Negotiated {
  std::string engines;
  std::string ours;
  std::expected<Json, DockerError> version;
};

asio::awaitable<Negotiated> negotiate(std::shared_ptr<DockerClient> client) {
  // version starts as an error, so a run that stops early reads as a failure.
  Negotiated out{{}, {}, std::unexpected(DockerError{})};
  auto pinged = co_await client->ping(CancellationToken{});
  if (!pinged) {
    out.version = std::unexpected(pinged.error());
    co_return out;
  }
  // Read after the ping, when it is expected to equal the lower of the client's own and the
  // engine's API versions.
  out.ours = client->api_version();
  // Versioned: this is "/v{ours}/version", which an engine older than 1.47 would refuse as
  // "too new" had we not come down to its version.
  auto versioned = Request::get({"version"});
  out.version = co_await client->call_json(std::move(versioned), CancellationToken{});
  auto raw = Request::get({"version"});
  // With versioned false, the path goes out without a version prefix, so the engine reports its
  // own ApiVersion whatever the client negotiated.
  raw.versioned = false;
  auto unversioned = co_await client->call_json(raw, CancellationToken{});
  if (unversioned) out.engines = (*unversioned)["ApiVersion"].get<std::string>();
  co_return out;
}

TEST(DockerClientEngine, SpeaksTheLowerOfItsOwnAndTheEnginesApiVersion) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  auto seen = test::run_awaitable(negotiate(open_engine(socket)));
  ASSERT_TRUE(seen.version.has_value()) << describe(seen.version.error());
  // negotiate_api_version("1.47", engines) gives the lower of the two versions, which the client
  // must already be using.
  EXPECT_EQ(seen.ours, negotiate_api_version("1.47", seen.engines));
  EXPECT_EQ((*seen.version)["ApiVersion"], seen.engines);
}

TEST(DockerClientEngine, ReachesTheEngineOverTcp) {
  REQUIRE_FIXTURE("docker");
  auto tcp = test::docker_fixture().tcp;
  std::string url = "http://" + tcp.substr(tcp.find("://") + 3);
  auto client = DockerClient::open_http(url);
  ASSERT_TRUE(client.has_value()) << describe(client.error());
  auto seen = test::run_awaitable(negotiate(*client));
  ASSERT_TRUE(seen.version.has_value()) << describe(seen.version.error());
  EXPECT_EQ(seen.ours, negotiate_api_version("1.47", seen.engines));
}

TEST(DockerClientEngine, PodmanAnswersTheSameApi) {
  REQUIRE_FIXTURE("podman");
  auto socket = test::podman_fixture().socket;
  auto seen = test::run_awaitable(negotiate(open_engine(socket)));
  ASSERT_TRUE(seen.version.has_value()) << describe(seen.version.error());
  EXPECT_EQ(seen.ours, negotiate_api_version("1.47", seen.engines));
  // A Podman engine names itself somewhere in its version answer.
  EXPECT_NE(seen.version->dump().find("Podman"), std::string::npos);
}

struct Lookups {
  std::expected<Json, DockerError> image;
  std::expected<Json, DockerError> odd_container;
  std::expected<Json, DockerError> filtered;
};

asio::awaitable<Lookups> lookups(std::shared_ptr<DockerClient> client) {
  Lookups out{std::unexpected(DockerError{}), std::unexpected(DockerError{}), std::unexpected(DockerError{})};
  auto image = Request::get({"images", kImage, "json"});
  out.image = co_await client->call_json(std::move(image), CancellationToken{});
  // The "?" and "&" must be encoded in the path so the engine sees one whole container name, which
  // its 404 message then echoes unchanged.
  auto odd = Request::get({"containers", "no?such&name", "json"});
  out.odd_container = co_await client->call_json(std::move(odd), CancellationToken{});
  auto filtered = Request::get({"images", "json"}).with_query("filters", reference_filter());
  out.filtered = co_await client->call_json(std::move(filtered), CancellationToken{});
  co_return out;
}

TEST(DockerClientEngine, EncodedNamesReachTheEngineWholeAndFailuresCarryItsMessage) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  auto seen = test::run_awaitable(lookups(open_engine(socket)));

  ASSERT_TRUE(seen.image.has_value()) << describe(seen.image.error());
  EXPECT_NE((*seen.image)["RepoTags"].dump().find(kImage), std::string::npos);

  ASSERT_FALSE(seen.odd_container.has_value());
  EXPECT_EQ(describe(seen.odd_container.error()),
            "Docker responded with status code 404: No such container: no?such&name");

  ASSERT_TRUE(seen.filtered.has_value()) << describe(seen.filtered.error());
  // Filtering by the test image's reference matches exactly one image.
  ASSERT_EQ(seen.filtered->size(), 1u);
}

struct Logs {
  std::string failure;
  std::vector<LogChunk> plain;
  std::vector<LogChunk> terminal;
};

asio::awaitable<std::expected<std::vector<LogChunk>, std::string>> finished_logs(
    std::shared_ptr<DockerClient> client, bool tty) {
  std::vector<std::string> command{"sh", "-c", "echo out; echo err >&2"};
  auto id = co_await start_container(client, command, tty);
  if (!id) co_return std::unexpected(id.error());
  // Waiting for exit means the logs requested afterwards are complete and the stream ends instead
  // of following.
  auto wait = Request::post({"containers", *id, "wait"});
  auto waited = co_await client->call(std::move(wait), CancellationToken{});
  std::expected<std::vector<LogChunk>, std::string> out = std::vector<LogChunk>{};
  // A failed wait is recorded, but logs are still read and the container still removed.
  if (!waited) out = std::unexpected(describe(waited.error()));
  auto request = Request::get({"containers", *id, "logs"}).with_query("stdout", "1").with_query("stderr", "1");
  auto logs = co_await client->stream(std::move(request), CancellationToken{});
  if (!logs) {
    out = std::unexpected(describe(logs.error()));
  } else {
    // The loop stops at the first error, since out then holds no value, or at the empty chunk that
    // marks the end of the stream.
    while (out) {
      auto chunk = co_await logs->next_log_chunk();
      if (!chunk) {
        out = std::unexpected(describe(chunk.error()));
      } else if (!*chunk) {
        break;
      } else {
        out->push_back(std::move(**chunk));
      }
    }
  }
  // Removal runs on every path that got a container id.
  co_await remove_container(client, *id);
  co_return out;
}

TEST(DockerClientEngine, LogsArriveAsTaggedChunksMultiplexedOrRaw) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  auto client = open_engine(socket);

  auto plain = test::run_awaitable(finished_logs(client, false));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  std::string out, err;
  for (const auto& chunk : *plain) {
    // Without a terminal the engine multiplexes the streams, so each chunk carries a stdout or
    // stderr tag.
    ASSERT_TRUE(chunk.kind == StreamKind::Stdout || chunk.kind == StreamKind::Stderr);
    (chunk.kind == StreamKind::Stdout ? out : err) += chunk.data;
  }
  EXPECT_EQ(out, "out\n");
  EXPECT_EQ(err, "err\n");

  // With a terminal, the stream is raw and every chunk is console output, with the terminal
  // turning "\n" into "\r\n".
  auto terminal = test::run_awaitable(finished_logs(client, true));
  ASSERT_TRUE(terminal.has_value()) << terminal.error();
  std::string console;
  for (const auto& chunk : *terminal) {
    EXPECT_EQ(chunk.kind, StreamKind::Console);
    console += chunk.data;
  }
  EXPECT_NE(console.find("out\r\n"), std::string::npos) << console;
  EXPECT_NE(console.find("err\r\n"), std::string::npos) << console;
}

struct Followed {
  std::string failure;
  std::string first;
  std::optional<DockerErrorKind> end;
};

asio::awaitable<Followed> follow_then_cancel(std::shared_ptr<DockerClient> client) {
  Followed out;
  // exec sleep keeps the container running after its one line, so the followed log stream stays
  // open.
  std::vector<std::string> command{"sh", "-c", "echo first; exec sleep 600"};
  auto id = co_await start_container(client, command, false);
  if (!id) {
    out.failure = id.error();
    co_return out;
  }
  CancellationToken token;
  auto request = Request::get({"containers", *id, "logs"}).with_query("stdout", "1").with_query("follow", "1");
  auto logs = co_await client->stream(std::move(request), token);
  if (!logs) {
    out.failure = describe(logs.error());
  } else {
    auto first = co_await logs->next_log_chunk();
    if (first && *first) out.first = (*first)->data;
    // Nothing more comes for ten minutes: only the token can end this read.
    auto executor = co_await asio::this_coro::executor;
    // The canceller runs on the same executor and fires the token after 100 ms, while the read
    // below is still waiting.
    async::spawn_task(executor, "test.cancel", CancellationToken{}, cancel_after(token, 100ms));
    auto next = co_await logs->next_log_chunk();
    if (!next) out.end = next.error().kind;
  }
  co_await remove_container(client, *id);
  co_return out;
}

TEST(DockerClientEngine, CancellingAFollowedStreamEndsTheWaitingRead) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  auto seen = test::run_awaitable(follow_then_cancel(open_engine(socket)));
  ASSERT_EQ(seen.failure, "");
  EXPECT_EQ(seen.first, "first\n");
  EXPECT_EQ(seen.end, DockerErrorKind::Cancelled);
}

asio::awaitable<std::expected<std::vector<Json>, std::string>> recent_events(
    std::shared_ptr<DockerClient> client) {
  // The window starts a second before creation and ends a second after removal, so it brackets the
  // create and destroy events and the stream ends at until.
  auto since = std::to_string(std::time(nullptr) - 1);
  std::vector<std::string> command{"sh", "-c", "exit 0"};
  auto id = co_await start_container(client, command, false);
  if (!id) co_return std::unexpected(id.error());
  co_await remove_container(client, *id);
  auto until = std::to_string(std::time(nullptr) + 1);
  auto request = Request::get({"events"})
                     .with_query("since", since)
                     .with_query("until", until)
                     .with_query("filters", container_filter(*id));
  auto events = co_await client->stream(std::move(request), CancellationToken{});
  if (!events) co_return std::unexpected(describe(events.error()));
  std::vector<Json> out;
  while (true) {
    auto line = co_await events->next_line();
    if (!line) co_return std::unexpected(describe(line.error()));
    if (!*line) break;
    // Empty lines in the stream are skipped; every other line must be a JSON object.
    if ((*line)->empty()) continue;
    out.push_back(Json::parse(**line));
  }
  co_return out;
}

TEST(DockerClientEngine, ChunkedEventStreamReadsAsLines) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  auto events = test::run_awaitable(recent_events(open_engine(socket)));
  ASSERT_TRUE(events.has_value()) << events.error();
  std::vector<std::string> actions;
  for (const auto& event : *events) actions.push_back(event["Action"].get<std::string>());
  EXPECT_NE(std::find(actions.begin(), actions.end(), "create"), actions.end());
  EXPECT_NE(std::find(actions.begin(), actions.end(), "destroy"), actions.end());
}

struct Attached {
  std::string failure;
  unsigned status{0};
  std::string echoed;
  bool ended{false};
};

asio::awaitable<Attached> attach_cat(std::shared_ptr<DockerClient> client) {
  Attached out;
  std::vector<std::string> command{"sleep", "600"};
  // The container only sleeps; the interactive cat is started through exec.
  auto id = co_await start_container(client, command, false);
  if (!id) {
    out.failure = id.error();
    co_return out;
  }
  auto create_exec = Request::post({"containers", *id, "exec"});
  create_exec.with_json(cat_exec_spec());
  auto exec = co_await client->call_json(std::move(create_exec), CancellationToken{});
  if (!exec) {
    out.failure = describe(exec.error());
  } else {
    std::string exec_id = (*exec)["Id"].get<std::string>();
    auto start = Request::post({"exec", exec_id, "start"});
    start.with_json(attached_start());
    // upgrade hands back the raw connection after the engine answers status 101.
    auto raw = co_await client->upgrade(std::move(start), CancellationToken{});
    if (!raw) {
      out.failure = describe(raw.error());
    } else {
      out.status = raw->status();
      auto written = co_await raw->write("hello\n");
      if (!written) out.failure = describe(written.error());
      // The terminal echoes the input and cat repeats it; Ctrl-D then ends cat and the stream.
      while (out.failure.empty() && out.echoed.find("hello\r\nhello\r\n") == std::string::npos) {
        auto some = co_await raw->read_some();
        // Stops early on a read error or end of stream; the checks in the test then catch the
        // missing echo.
        if (!some || !*some) break;
        out.echoed += **some;
      }
      auto eof = co_await raw->write("\x04");
      if (!eof) out.failure = describe(eof.error());
      // After Ctrl-D, reads are drained until end of stream, which sets ended; any read error ends
      // the loop with a failure.
      while (out.failure.empty()) {
        auto some = co_await raw->read_some();
        if (!some) {
          out.failure = describe(some.error());
        } else if (!*some) {
          out.ended = true;
          break;
        }
      }
    }
  }
  co_await remove_container(client, *id);
  co_return out;
}

TEST(DockerClientEngine, ExecStartHandsOverTheRawConnection) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  auto seen = test::run_awaitable(attach_cat(open_engine(socket)));
  ASSERT_EQ(seen.failure, "");
  EXPECT_EQ(seen.status, 101u);
  EXPECT_NE(seen.echoed.find("hello\r\nhello\r\n"), std::string::npos) << seen.echoed;
  EXPECT_TRUE(seen.ended);
}

struct Timed {
  std::string failure;
  std::optional<DockerError> wait;
  std::optional<DockerError> cancelled_wait;
  std::expected<Json, DockerError> after{std::unexpected(DockerError{})};
};

asio::awaitable<Timed> wait_past_the_limit(std::shared_ptr<DockerClient> client) {
  Timed out;
  std::vector<std::string> command{"sleep", "600"};
  auto id = co_await start_container(client, command, false);
  if (!id) {
    out.failure = id.error();
    co_return out;
  }
  auto wait = Request::post({"containers", *id, "wait"});
  // The 300 ms limit applies to this request only; the container sleeps for 600 s, so the wait
  // cannot finish in time.
  wait.timeout = 300ms;
  auto waited = co_await client->call(wait, CancellationToken{});
  if (!waited) out.wait = waited.error();
  // The same wait, given all the time it needs, ends when its caller gives up.
  wait.timeout = std::chrono::minutes(5);
  CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  async::spawn_task(executor, "test.cancel", CancellationToken{}, cancel_after(token, 100ms));
  // The token fires after 100 ms, long before the five-minute limit, so cancellation ends the
  // call.
  auto given_up = co_await client->call(wait, token);
  if (!given_up) out.cancelled_wait = given_up.error();
  // The abandoned connection must not come back from the pool.
  auto inspect = Request::get({"containers", *id, "json"});
  out.after = co_await client->call_json(std::move(inspect), CancellationToken{});
  co_await remove_container(client, *id);
  co_return out;
}

TEST(DockerClientEngine, ARequestPastItsTimeLimitOrGivenUpFailsAndTheClientGoesOn) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  auto seen = test::run_awaitable(wait_past_the_limit(open_engine(socket)));
  ASSERT_EQ(seen.failure, "");
  ASSERT_TRUE(seen.wait.has_value());
  EXPECT_EQ(describe(*seen.wait), "engine request timed out after 300 ms");
  ASSERT_TRUE(seen.cancelled_wait.has_value());
  EXPECT_EQ(seen.cancelled_wait->kind, DockerErrorKind::Cancelled);
  ASSERT_TRUE(seen.after.has_value()) << describe(seen.after.error());
  // The container is still running, so neither abandoned wait affected it, and the inspect call
  // worked after them.
  EXPECT_EQ((*seen.after)["State"]["Running"], true);
}

asio::awaitable<std::expected<std::string, DockerError>> engine_id(std::shared_ptr<DockerClient> client) {
  auto info = Request::get({"info"});
  auto answered = co_await client->call_json(std::move(info), CancellationToken{});
  if (!answered) co_return std::unexpected(answered.error());
  co_return (*answered)["ID"].get<std::string>();
}

TEST(DockerClientEngine, OneClientServesManyThreadsAtOnce) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  // Only two idle connections may be kept while 64 requests are in flight at once.
  auto client = open_engine(socket, ClientOptions{.max_idle_connections = 2});
  asio::io_context io;
  std::vector<std::future<std::expected<std::string, DockerError>>> answers;
  // All 64 coroutines are queued before any thread runs, then four threads run the same io_context
  // concurrently.
  for (int i = 0; i < 64; ++i) answers.push_back(asio::co_spawn(io, engine_id(client), asio::use_future));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& thread : threads) thread.join();
  std::set<std::string> ids;
  for (auto& answer : answers) {
    auto id = answer.get();
    ASSERT_TRUE(id.has_value()) << describe(id.error());
    ids.insert(*id);
  }
  // All answers come from one engine, so they carry a single engine ID.
  EXPECT_EQ(ids.size(), 1u);
}

// Counts this process's open descriptors through /proc. The iterator's own descriptor is counted
// on every call alike, so only differences between counts matter.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A kept connection stays with the io_context that made it; once that context ends it still
// serves the next one, and nothing stays open after the client goes.
TEST(DockerClientEngine, AKeptConnectionOutlivesItsIoContextAndClosesWithTheClient) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  auto before = open_descriptors();
  {
    auto client = open_engine(socket);
    auto first = test::run_awaitable(engine_id(client));
    ASSERT_TRUE(first.has_value()) << describe(first.error());
    auto kept = open_descriptors();
    // Exactly one more descriptor after the first call is the connection the client kept.
    EXPECT_EQ(kept, before + 1);
    EXPECT_TRUE(client->connections_intact());
    auto second = test::run_awaitable(engine_id(client));
    ASSERT_TRUE(second.has_value()) << describe(second.error());
    EXPECT_EQ(*second, *first);
    // The second call, on a new io_context, reused the kept connection instead of opening another.
    EXPECT_EQ(open_descriptors(), kept);
  }
  // Destroying the client closes the kept connection, returning to the starting count.
  EXPECT_EQ(open_descriptors(), before);
}

// A connection kept by a context that still runs is taken over by a call on another one.
TEST(DockerClientEngine, AnotherIoContextTakesOverAKeptConnection) {
  REQUIRE_FIXTURE("docker");
  auto socket = test::docker_fixture().socket;
  auto client = open_engine(socket);
  // running keeps one io_context alive on another thread between calls.
  test::IoThread running;
  auto first = running.run(engine_id(client));
  ASSERT_TRUE(first.has_value()) << describe(first.error());
  auto kept = open_descriptors();
  // A call on a separate context takes over the connection kept by the running one, and the
  // descriptor count stays the same.
  auto second = test::run_awaitable(engine_id(client));
  ASSERT_TRUE(second.has_value()) << describe(second.error());
  EXPECT_EQ(open_descriptors(), kept);
  // The connection moves back to the running context, still without opening a new descriptor.
  auto third = running.run(engine_id(client));
  ASSERT_TRUE(third.has_value()) << describe(third.error());
  EXPECT_EQ(open_descriptors(), kept);
}

}  // namespace
}  // namespace kestrelyn::docker
