/*
 * Drives a real engine over its unix socket, guarded by REQUIRE_FIXTURE("docker") before anything
 * opens the socket. ScopedContainer creates, and usually starts, a container on the test image
 * with networking off and removes it on destruction; run drives each coroutine to completion and
 * answers its result. State checks go through the engine's command-line tool rather than the
 * inspect call under test. Log and stats streams are read by collect and follow_answering, which
 * stop at the end of the stream, a frame count or a time limit and then cancel their token.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/async/blocking.hpp"
#include "core/container/container.hpp"
#include "core/container/logs.hpp"
#include "core/container/stats.hpp"
#include "core/docker/client.hpp"
#include "base/error/try.hpp"
#include "core/time/rfc3339.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::container {
namespace {

namespace asio = boost::asio;
using async::CancellationToken;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kImage = "kestrelyn-test/busybox:latest";

// Expands to two statements, so it belongs at statement level at the top of a test, and the
// fixture check comes before open_engine reads the fixture's socket.
#define REQUIRE_ENGINE(var) \
  REQUIRE_FIXTURE("docker");  \
  auto var = open_engine(test::docker_fixture().socket)

// A failed open records a non-fatal failure and answers a null Engine instead of throwing.
Engine open_engine(const std::string& socket) {
  auto client = docker::DockerClient::open_unix(socket);
  EXPECT_TRUE(client.has_value());
  return client.value_or(nullptr);
}

using test::unique_name;

template <class T>
T run(asio::awaitable<T> work) {
  return test::run_awaitable(std::move(work));
}

std::string text_of(const error::CoreError& error) { return describe(error); }

// A container on the test image, created and (unless asked not to) started; removed with its
// volumes when the test ends.
class ScopedContainer {
 public:
  // NetworkMode is forced to "none", overriding any value in host_config. The first error is kept
  // in failure_ and construction stops there; id_ is set only once creation succeeds, so the
  // destructor removes only a container that exists. With start false the container stays created.
  ScopedContainer(Engine engine, std::vector<std::string> command, Json host_config = Json::object(),
                  bool tty = false, bool start = true)
      : engine_(std::move(engine)), name_(unique_name("kt-container")) {
    host_config["NetworkMode"] = "none";
    Json config = {{"Image", kImage}, {"Cmd", command}, {"Tty", tty}, {"HostConfig", host_config}};
    auto created = run(create_container(engine_, {{name_, std::nullopt}, config}, {}));
    if (!created) {
      failure_ = text_of(created.error());
      return;
    }
    id_ = (*created)["Id"].get<std::string>();
    if (!start) return;
    auto started = run(start_container(engine_, {name_}, {}));
    if (!started) failure_ = text_of(started.error());
  }
  // An empty id_ means creation failed and there is nothing to remove; a failed removal is ignored
  // since the test may already have removed the container.
  ~ScopedContainer() {
    if (id_.empty()) return;
    auto removed = run(remove_container(engine_, {id_, ipc::RemoveContainerOptions{true, true, false}}, {}));
    base::ignore_error(removed, "the test may have removed it already");
  }
  // Copying is deleted because each copy would remove the same container in its destructor.
  ScopedContainer(const ScopedContainer&) = delete;
  ScopedContainer& operator=(const ScopedContainer&) = delete;

  const std::string& failure() const { return failure_; }
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }

 private:
  Engine engine_;
  std::string name_;
  std::string id_;
  std::string failure_;
};

// What the engine's own command-line tool says, so the check does not lean on our inspect.
std::string state_of(const Engine&, const std::string& name) {
  // A failing CLI call turns into an "error: " string, so the caller's comparison fails with the
  // reason shown.
  auto shown = test::run_docker(test::docker_fixture(), {"inspect", "-f", "{{.State.Status}}", name});
  if (!shown.ok()) return "error: " + shown.describe();
  // The tool's output ends in a line break, trimmed so the bare status compares.
  auto text = shown.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void wait_until_exited(const Engine& engine, const std::string& name) {
  // The wait endpoint answers only once the container has exited, so callers can rely on its final
  // state and output.
  auto waited = run(engine->call(docker::Request::post({"containers", name, "wait"}), {}));
  ASSERT_TRUE(waited.has_value()) << docker::describe(waited.error());
}

// Objects as the engine answered them go out with every object's keys in ascending byte order.
bool keys_sorted_everywhere(const std::string& text) {
  // ordered_json keeps keys in the order of the text; a plain json would sort them itself and the
  // check would prove nothing. Objects and arrays are walked with an explicit stack of pointers
  // into the parsed tree.
  auto ordered = nlohmann::ordered_json::parse(text);
  std::vector<const nlohmann::ordered_json*> pending{&ordered};
  while (!pending.empty()) {
    const auto* value = pending.back();
    pending.pop_back();
    if (value->is_object()) {
      std::string previous;
      bool first = true;
      for (auto it = value->begin(); it != value->end(); ++it) {
        // The comparison is strict, so a repeated key counts as out of order too.
        if (!first && !(previous < it.key())) return false;
        previous = it.key();
        first = false;
        pending.push_back(&it.value());
      }
    } else if (value->is_array()) {
      for (const auto& element : *value) pending.push_back(&element);
    }
  }
  return true;
}

// Linear search of a listing by Id, answering a pointer into the list or nullptr when absent.
const Json* find_by_id(const Json& list, const std::string& id) {
  for (const auto& summary : list) {
    if (summary["Id"] == id) return &summary;
  }
  return nullptr;
}

TEST(ContainerEngine, ListShowsRunningAndExitedWithSortedKeysAndPlainNames) {
  REQUIRE_ENGINE(engine);
  ScopedContainer running(engine, {"sleep", "600"});
  ScopedContainer exited(engine, {"true"});
  ASSERT_EQ(running.failure(), "");
  ASSERT_EQ(exited.failure(), "");
  // The exited container must have finished before listing, or its state could still read running.
  wait_until_exited(engine, exited.id());

  auto all = run(list_containers(engine, {true, std::nullopt, std::nullopt, std::nullopt}, {}));
  ASSERT_TRUE(all.has_value()) << text_of(all.error());
  const Json* up = find_by_id(*all, running.id());
  const Json* down = find_by_id(*all, exited.id());
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ((*up)["State"], "running");
  EXPECT_EQ((*down)["State"], "exited");
  // The engine reports names with a leading "/"; the expected Names holds the plain name.
  EXPECT_EQ((*up)["Names"], Json::array({running.name()}));
  EXPECT_TRUE(keys_sorted_everywhere(all->dump()));

  // Default options list running containers only, so the exited one must be absent.
  auto only_running = run(list_containers(engine, {}, {}));
  ASSERT_TRUE(only_running.has_value()) << text_of(only_running.error());
  EXPECT_NE(find_by_id(*only_running, running.id()), nullptr);
  EXPECT_EQ(find_by_id(*only_running, exited.id()), nullptr);

  std::map<std::string, std::vector<std::string>> by_name{{"name", {exited.name()}}};
  // The name filter leaves exactly the exited container, and asking for sizes adds SizeRootFs to
  // its entry.
  auto filtered = run(list_containers(engine, {true, ipc::Isize{5}, true, by_name}, {}));
  ASSERT_TRUE(filtered.has_value()) << text_of(filtered.error());
  ASSERT_EQ(filtered->size(), 1u);
  EXPECT_TRUE((*filtered)[0].contains("SizeRootFs"));
}

TEST(ContainerEngine, LifecycleOperationsChangeTheEnginesState) {
  REQUIRE_ENGINE(engine);
  ScopedContainer box(engine, {"sleep", "600"});
  ASSERT_EQ(box.failure(), "");
  const auto& name = box.name();
  // The engine's own tool is asked, so the check does not depend on the inspect call being tested.
  EXPECT_EQ(state_of(engine, name), "running");

  // Starting a running container is the engine's 304, which is success.
  EXPECT_TRUE(run(start_container(engine, {name}, {})).has_value());

  // A time-out of 0 gives the process no grace period, so the stop returns at once.
  auto stopped = run(stop_container(engine, {name, 0}, {}, {}));
  ASSERT_TRUE(stopped.has_value()) << text_of(stopped.error());
  EXPECT_EQ(state_of(engine, name), "exited");
  // Stopping a stopped container is also the engine's 304, again success.
  EXPECT_TRUE(run(stop_container(engine, {name, std::nullopt}, {}, {})).has_value());

  ASSERT_TRUE(run(start_container(engine, {name}, {})).has_value());
  EXPECT_EQ(state_of(engine, name), "running");

  auto before = run(inspect_container(engine, {name}, {}));
  ASSERT_TRUE(before.has_value());
  auto restarted = run(restart_container(engine, {name, ipc::Isize{0}}, {}, {}));
  ASSERT_TRUE(restarted.has_value()) << text_of(restarted.error());
  auto after = run(inspect_container(engine, {name}, {}));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["State"]["Status"], "running");
  // A changed StartedAt proves the restart really started the process again rather than leaving it
  // running.
  EXPECT_NE((*after)["State"]["StartedAt"], (*before)["State"]["StartedAt"]);

  ASSERT_TRUE(run(pause_container(engine, {name}, {})).has_value());
  EXPECT_EQ(state_of(engine, name), "paused");
  ASSERT_TRUE(run(unpause_container(engine, {name}, {})).has_value());
  EXPECT_EQ(state_of(engine, name), "running");

  std::string renamed = name + "-renamed";
  ASSERT_TRUE(run(rename_container(engine, {name, renamed}, {})).has_value());
  EXPECT_EQ(state_of(engine, renamed), "running");

  // Removing a running container without force is the engine's 409 conflict, passed on as a
  // failure.
  auto refused = run(remove_container(engine, {renamed, std::nullopt}, {}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(text_of(refused.error()).starts_with("Docker responded with status code 409: "))
      << text_of(refused.error());

  auto removed = run(remove_container(engine, {renamed, ipc::RemoveContainerOptions{true, true, std::nullopt}}, {}));
  ASSERT_TRUE(removed.has_value()) << text_of(removed.error());
  auto gone = run(inspect_container(engine, {renamed}, {}));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, error::CoreErrorKind::Docker);
  // A missing container surfaces as a Docker-kind error whose text is the status code followed by
  // the engine's message.
  EXPECT_EQ(text_of(gone.error()), "Docker responded with status code 404: No such container: " + renamed);
}

TEST(ContainerEngine, NegativeStopTimeOutIsBoundedByTheDaemon) {
  REQUIRE_ENGINE(engine);
  // PID 1 without a handler ignores SIGTERM, and a negative time-out tells the engine to wait
  // for it without limit.
  ScopedContainer box(engine, {"sleep", "600"});
  ASSERT_EQ(box.failure(), "");
  auto began = std::chrono::steady_clock::now();
  // LifecycleLimits caps the whole request at 1500 ms on the client side, so the unlimited engine
  // wait fails with a time-out instead of hanging; 60 s only bounds a limit that is not kept.
  auto stopped = run(stop_container(engine, {box.name(), -1}, LifecycleLimits{1500ms}, {}));
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(text_of(stopped.error()), "engine request timed out after 1500 ms");
  EXPECT_LT(took, 60s);
}

TEST(ContainerEngine, CreateThenCommitMakeAContainerAndAnImage) {
  REQUIRE_ENGINE(engine);
  std::string name = unique_name("kt-create");
  // UnknownKey and Bogus are fields the engine does not know; creation still succeeds and answers
  // no warnings.
  Json config = {{"Image", kImage}, {"Cmd", {"sh", "-c", "echo made > /made"}}, {"Labels", {{"kt", "yes"}}},
                 {"UnknownKey", 1}, {"HostConfig", {{"NetworkMode", "none"}, {"Bogus", true}}}};
  auto created = run(create_container(engine, {{name, std::nullopt}, config}, {}));
  ASSERT_TRUE(created.has_value()) << text_of(created.error());
  EXPECT_EQ((*created)["Warnings"], Json::array());
  std::string id = (*created)["Id"].get<std::string>();
  auto inspected = run(inspect_container(engine, {name}, {}));
  ASSERT_TRUE(inspected.has_value());
  EXPECT_EQ((*inspected)["Id"], id);
  EXPECT_EQ((*inspected)["Config"]["Labels"]["kt"], "yes");

  ASSERT_TRUE(run(start_container(engine, {name}, {})).has_value());
  wait_until_exited(engine, name);
  // The pid keeps the committed repository name apart from that of any other test process.
  std::string repo = "kestrelyn-test/committed-" + std::to_string(::getpid());
  auto committed = run(commit_container(engine, {name, {repo, "v1", "from a test", "kt", std::nullopt}}, {}));
  ASSERT_TRUE(committed.has_value()) << text_of(committed.error());
  ASSERT_TRUE((*committed)["ID"].is_string());
  // The image is read straight from the engine so the check does not lean on the commit code;
  // comment and author must match what was passed.
  auto image = run(engine->call_json(docker::Request::get({"images", repo + ":v1", "json"}), {}));
  ASSERT_TRUE(image.has_value()) << docker::describe(image.error());
  EXPECT_EQ((*image)["Id"], (*committed)["ID"]);
  EXPECT_EQ((*image)["Comment"], "from a test");
  EXPECT_EQ((*image)["Author"], "kt");

  // This container has no ScopedContainer, so it and the image are removed here, errors ignored.
  base::ignore_error(run(remove_container(engine, {name, ipc::RemoveContainerOptions{true, true, false}}, {})),
               "clean-up");
  base::ignore_error(run(engine->call(docker::Request::del({"images", repo + ":v1"}), {})), "clean-up");

  // A non-string Image is refused as InvalidParam.
  auto refused = run(create_container(engine, {{unique_name("kt-create"), std::nullopt}, Json{{"Image", 5}}}, {}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, error::CoreErrorKind::InvalidParam);
}

TEST(ContainerEngine, FetchLogsGivesStampedLinesOfBothStreams) {
  REQUIRE_ENGINE(engine);
  ScopedContainer box(engine, {"sh", "-c", "echo one; echo two; echo three >&2"});
  ASSERT_EQ(box.failure(), "");
  wait_until_exited(engine, box.id());

  ipc::FetchLogsParams params;
  params.container_id = box.name();
  auto lines = run(logs::fetch(engine, params, {}));
  ASSERT_TRUE(lines.has_value()) << text_of(lines.error());
  // The two streams reach the log in no fixed order, so the texts are sorted before they are
  // compared.
  ASSERT_EQ(lines->size(), 3u);
  std::vector<std::string> texts;
  for (const auto& line : *lines) {
    texts.push_back(line.stream + ":" + line.line);
    ASSERT_TRUE(line.timestamp.has_value());
    EXPECT_TRUE(time::parse_rfc3339(*line.timestamp).has_value()) << *line.timestamp;
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"stderr:three", "stdout:one", "stdout:two"}));

  // The engine takes the tail of both streams before it leaves stderr out, and the two streams
  // are copied apart, so "three" may be logged before "two": only "two" is certain.
  params.timestamps = false;
  params.include_stderr = false;
  params.tail = "2";
  lines = run(logs::fetch(engine, params, {}));
  ASSERT_TRUE(lines.has_value()) << text_of(lines.error());
  ASSERT_FALSE(lines->empty());
  // With timestamps off a LogLine has no timestamp, shown by the nullopt in the middle field.
  EXPECT_EQ(lines->back(), (ipc::LogLine{"stdout", std::nullopt, "two"}));
  for (const auto& line : *lines) EXPECT_EQ(line.stream, "stdout");

  params.container_id = unique_name("kt-missing");
  lines = run(logs::fetch(engine, params, {}));
  ASSERT_FALSE(lines.has_value());
  EXPECT_TRUE(text_of(lines.error()).starts_with("Docker responded with status code 404: "));
}

// A terminal merges both streams into one, so every line is reported as stdout.
TEST(ContainerEngine, FetchLogsOfATerminalContainer) {
  REQUIRE_ENGINE(engine);
  ScopedContainer box(engine, {"sh", "-c", "echo tty-line"}, Json::object(), true);
  ASSERT_EQ(box.failure(), "");
  wait_until_exited(engine, box.id());
  ipc::FetchLogsParams params;
  params.container_id = box.id();
  params.timestamps = false;
  auto lines = run(logs::fetch(engine, params, {}));
  ASSERT_TRUE(lines.has_value()) << text_of(lines.error());
  std::string all;
  for (const auto& line : *lines) {
    EXPECT_EQ(line.stream, "stdout");
    all += line.line;
  }
  // The terminal ends each line with "\r\n"; split at "\n", the text keeps its "\r".
  EXPECT_EQ(all, "tty-line\r");
}

// Each data record is stored with the time it arrived, errors as text, and ended records whether
// an End frame came.
template <class T>
struct Collected {
  std::vector<std::pair<std::chrono::steady_clock::time_point, T>> data;
  std::vector<std::string> errors;
  bool ended{false};
};

// Reads frames until the stream ends, `enough` data frames arrived, or `limit` passed.
template <class T>
asio::awaitable<Collected<T>> collect(streaming::ConsumerStream<T> stream, CancellationToken token,
                                      std::size_t enough, std::chrono::seconds limit) {
  Collected<T> out;
  auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up && out.data.size() < enough) {
    auto frame = co_await stream.next();
    if (!frame) break;
    if (auto* data = std::get_if<typename streaming::StreamFrame<T>::Data>(&frame->value)) {
      out.data.emplace_back(std::chrono::steady_clock::now(), std::move(data->record));
    } else if (auto* failure = std::get_if<typename streaming::StreamFrame<T>::Error>(&frame->value)) {
      out.errors.push_back(describe(failure->error));
    } else if (std::holds_alternative<typename streaming::StreamFrame<T>::End>(frame->value)) {
      out.ended = true;
    }
  }
  token.cancel();
  co_return out;
}

// A follow that cannot be opened is reported as one error entry in an empty Collected, so callers
// check both cases the same way.
asio::awaitable<Collected<ipc::LogLine>> follow_all(Engine engine, ipc::FollowLogsParams params) {
  CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  auto stream = logs::follow(executor, engine, std::move(params), token);
  if (!stream) {
    Collected<ipc::LogLine> failed;
    failed.errors.push_back(describe(stream.error()));
    co_return failed;
  }
  // 1000 frames and 60 s are ceilings; the End frame is meant to stop the loop first.
  auto collected = co_await collect(std::move(*stream), token, 1000, 60s);
  co_return collected;
}

// Tells the container that its line `line` arrived. The engine's CLI blocks, so it runs off the
// io thread: the follow goes on reading meanwhile, as it would for any other reader.
asio::awaitable<void> answer_line(std::string container, std::string line) {
  auto touch = [container = std::move(container), line = std::move(line)] {
    // The last line ends the container, which may be gone before the file is in.
    (void)test::run_docker(test::docker_fixture(), {"exec", container, "touch", "/tmp/go" + line});
  };
  // The blocking CLI call runs through run_blocking, leaving the io thread free while the docker
  // exec completes.
  co_await async::run_blocking(std::move(touch));
}

// Follows a container that writes each line only once the test has answered the one before it.
// A follow that never ends stops at `limit`, seen at the heartbeats, and fails rather than hangs.
asio::awaitable<Collected<ipc::LogLine>> follow_answering(Engine engine, ipc::FollowLogsParams params,
                                                          std::chrono::seconds limit) {
  using Frame = streaming::StreamFrame<ipc::LogLine>;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  Collected<ipc::LogLine> out;
  auto stream = logs::follow(executor, engine, params, token);
  if (!stream) {
    out.errors.push_back(describe(stream.error()));
    co_return out;
  }
  while (std::chrono::steady_clock::now() < give_up) {
    auto frame = co_await stream->next();
    if (!frame) break;
    if (auto* failure = std::get_if<Frame::Error>(&frame->value)) out.errors.push_back(describe(failure->error));
    if (std::holds_alternative<Frame::End>(frame->value)) out.ended = true;
    auto* data = std::get_if<Frame::Data>(&frame->value);
    if (data == nullptr) continue;
    out.data.emplace_back(std::chrono::steady_clock::now(), data->record);
    // The record's text is the script's loop value a, b or c, so the file touched is the one the
    // container waits for.
    auto answering = answer_line(params.container_id, data->record.line);
    co_await std::move(answering);
  }
  token.cancel();
  co_return out;
}

TEST(ContainerEngine, FollowedLogsArriveAsWrittenAndEndWhenTheContainerExits) {
  REQUIRE_ENGINE(engine);
  // A line the follow held back would leave the container waiting for its answer: after 30 s it
  // goes on and says "late", and the lines below no longer match.
  ScopedContainer box(engine, {"sh", "-c",
                               "for i in a b c; do if [ $i = c ]; then echo c >&2; else echo $i; fi; n=0; "
                               "until [ -e /tmp/go$i ] || [ $n -ge 300 ]; do sleep 0.1; n=$((n+1)); done; "
                               "[ -e /tmp/go$i ] || echo late; done"});
  // Each line waits up to 300 polls of 0.1 s, the 30 s in the comment above, and c is written to
  // stderr.
  ASSERT_EQ(box.failure(), "");
  ipc::FollowLogsParams params;
  params.container_id = box.name();
  // The 120 s limit covers three answers plus the container's exit.
  auto seen = run(follow_answering(engine, params, 120s));
  EXPECT_TRUE(seen.errors.empty()) << (seen.errors.empty() ? "" : seen.errors[0]);
  EXPECT_TRUE(seen.ended);
  ASSERT_EQ(seen.data.size(), 3u);
  EXPECT_EQ(seen.data[0].second.line, "a");
  EXPECT_EQ(seen.data[1].second.line, "b");
  EXPECT_EQ(seen.data[2].second.line, "c");
  EXPECT_EQ(seen.data[2].second.stream, "stderr");
  // Timestamps are on by default, so the first line carries one.
  EXPECT_TRUE(seen.data[0].second.timestamp.has_value());

  params.container_id = unique_name("kt-missing");
  auto missing = run(follow_all(engine, params));
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_TRUE(missing.errors[0].starts_with("Docker responded with status code 404: ")) << missing.errors[0];
  EXPECT_TRUE(missing.data.empty());

  params.since = "an hour ago";
  // A since value that is not a time is refused as soon as follow is called, before any request,
  // so the error comes back directly rather than as a stream frame.
  auto refused = logs::follow(asio::system_executor(), engine, params, CancellationToken{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(text_of(refused.error()).starts_with("invalid param: since: "));
}

// Sockets this process holds open: the engine client's connections are all of them here.
std::size_t open_sockets() {
  std::size_t count = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    char link[64];
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminating NUL, so only the returned length of the buffer is read.
    auto length = ::readlink(path.c_str(), link, sizeof link - 1);
    if (length > 0 && std::string_view(link, static_cast<std::size_t>(length)).starts_with("socket:")) ++count;
  }
  return count;
}

// Sockets counted while the follow is open and after it is cancelled, and how many data frames
// were read first.
struct CancelledFollow {
  std::size_t during{0};
  std::size_t after{0};
  std::size_t lines{0};
};

asio::awaitable<CancelledFollow> follow_then_cancel(Engine engine, std::string container) {
  CancelledFollow out;
  CancellationToken token;
  ipc::FollowLogsParams params;
  params.container_id = container;
  auto executor = co_await asio::this_coro::executor;
  auto stream = logs::follow(executor, engine, params, token);
  if (!stream) co_return out;
  auto first = co_await stream->next();
  // The container's "up" line must come as a data frame to count.
  if (first && std::holds_alternative<streaming::StreamFrame<ipc::LogLine>::Data>(first->value)) ++out.lines;
  out.during = open_sockets();
  token.cancel();
  // The producer task lets go of the engine stream as it ends.
  asio::steady_timer timer(executor);
  // Polls every 20 ms, at most 100 times (about 2 s), until the socket count falls below the count
  // taken while following.
  for (int i = 0; i < 100 && open_sockets() >= out.during; ++i) {
    timer.expires_after(20ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  out.after = open_sockets();
  co_return out;
}

TEST(ContainerEngine, CancellingAFollowClosesTheEngineRequest) {
  REQUIRE_ENGINE(engine);
  ScopedContainer box(engine, {"sh", "-c", "echo up; exec sleep 600"});
  ASSERT_EQ(box.failure(), "");
  auto seen = run(follow_then_cancel(engine, box.name()));
  EXPECT_EQ(seen.lines, 1u);
  // A lower count after cancelling shows the engine connection was closed.
  EXPECT_LT(seen.after, seen.during);
}

asio::awaitable<Collected<ipc::StatsSnapshot>> sample_stats(Engine engine, std::string container,
                                                            std::size_t enough) {
  CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  ipc::StatsStreamParams params{std::move(container)};
  // stats::follow answers the stream itself rather than an expected value, so an unknown container
  // shows up as an error frame.
  auto stream = stats::follow(executor, engine, std::move(params), token);
  auto collected = co_await collect(std::move(stream), token, enough, 60s);
  co_return collected;
}

TEST(ContainerEngine, StatsOfABusyContainerShowCpuAndItsMemoryLimit) {
  REQUIRE_ENGINE(engine);
  // 64 MiB, 67108864 bytes, set as the container's Memory limit below.
  constexpr std::uint64_t kLimit = 64 * 1024 * 1024;
  // The busy loop keeps the CPU in use, so at least one sample should show more than zero.
  ScopedContainer busy(engine, {"sh", "-c", "while :; do :; done"}, Json{{"Memory", kLimit}});
  ASSERT_EQ(busy.failure(), "");
  auto seen = run(sample_stats(engine, busy.name(), 3));
  EXPECT_TRUE(seen.errors.empty()) << (seen.errors.empty() ? "" : seen.errors[0]);
  ASSERT_EQ(seen.data.size(), 3u);
  double busiest = 0;
  for (const auto& [at, snapshot] : seen.data) {
    busiest = std::max(busiest, snapshot.cpu_percent);
    EXPECT_EQ(snapshot.memory_limit_bytes, kLimit);
    EXPECT_GT(snapshot.pids, 0u);
  }
  EXPECT_GT(busiest, 0.0);

  // An unknown container gives exactly one error frame carrying the engine's 404.
  auto missing = run(sample_stats(engine, unique_name("kt-missing"), 1));
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_TRUE(missing.errors[0].starts_with("Docker responded with status code 404: ")) << missing.errors[0];
}

}  // namespace
}  // namespace kestrelyn::container
