/*
 * Implements the container procedures by turning IPC parameters into engine HTTP requests and
 * sending them through the shared engine client. Each procedure pairs a pure *_request builder
 * with a coroutine that sends the request. The coroutine uses perform when no result body is
 * needed and fetch_json when one is, and engine failures become core errors through to_core_error.
 * Listing and inspection answers are cleaned after the call: names lose their leading slashes and
 * null members are dropped. Stop and restart also give the request its own time limit, derived
 * from the time-out the engine is asked to wait.
 */
#include "core/container/container.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/container/create_body.hpp"
#include "core/container/engine_requests.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"

namespace kestrelyn::container {

namespace asio = boost::asio;
using docker::Request;
using error::CoreError;

namespace {

// The engine reads boolean query parameters as the literal strings "true" and "false".
std::string flag(bool value) { return value ? "true" : "false"; }

// Leaves room beyond the engine's own wait for the engine to kill and reap the container.
constexpr std::chrono::seconds kStopMargin{60};

// How long the call may take for a stop or restart with time-out `seconds`: the client's usual
// limit when none is given, the engine's wait plus a margin when one is, and the daemon's bound
// when a negative value would make the engine wait without limit.
std::optional<std::chrono::milliseconds> stop_request_limit(std::optional<std::int64_t> seconds,
                                                            const LifecycleLimits& limits) {
  if (!seconds) return std::nullopt;
  // A negative time-out gets the configured bound, which is five minutes unless LifecycleLimits
  // says otherwise.
  if (*seconds < 0) return limits.unbounded_stop_wait;
  // Clamping to one year keeps a huge value from overflowing the duration arithmetic. Worked
  // example: t=10 gives 10s+60s=70s, raised to the two-minute floor, so 120s. t=100 gives 160s.
  auto wait = std::chrono::seconds(std::min<std::int64_t>(*seconds, 365LL * 24 * 3600)) + kStopMargin;
  return std::max<std::chrono::milliseconds>(wait, std::chrono::minutes(2));
}

// The answer body is discarded, since only success or failure matters to the lifecycle operations.
asio::awaitable<UnitResult> perform(Engine engine, Request request, async::CancellationToken token) {
  auto answered = co_await engine->call(std::move(request), std::move(token));
  if (!answered) co_return std::unexpected(docker::to_core_error(answered.error()));
  co_return UnitResult{};
}

// Like perform, but the parsed JSON answer is handed back on success.
asio::awaitable<JsonResult> fetch_json(Engine engine, Request request,
                                       async::CancellationToken token) {
  auto answered = co_await engine->call_json(std::move(request), std::move(token));
  if (!answered) co_return std::unexpected(docker::to_core_error(answered.error()));
  co_return std::move(*answered);
}

// Only the direct members of these two keys keep their nulls. The flag is recomputed for every key
// on the way down, so deeper levels are filtered again.
bool keeps_null_members(std::string_view key) { return key == "Ports" || key == "PortBindings"; }

// Engine records are a few levels deep; the bound only keeps a hostile answer off the stack.
constexpr int kMaxDepth = 128;

// Worked example: {"A":null,"Ports":{"80/tcp":null},"B":[{"C":null}]} becomes
// {"Ports":{"80/tcp":null},"B":[{}]}. Only object members are erased; null elements inside arrays
// stay. Below kMaxDepth the content is left untouched rather than rejected.
void drop_nulls(ipc::Json& value, bool keep_null_members, int depth) {
  if (depth > kMaxDepth) return;
  if (value.is_array()) {
    for (auto& element : value) drop_nulls(element, false, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end();) {
    if (it->is_null() && !keep_null_members) {
      // erase hands back the next position, so the loop must not advance again.
      it = value.erase(it);
      continue;
    }
    drop_nulls(*it, keeps_null_members(it.key()), depth + 1);
    ++it;
  }
}

}  // namespace

// Absent all and size flags become false. The limit is unwrapped from its wrapper, and filters are
// moved because params is taken by value.
EngineListOptions into_engine_options(ipc::ListContainersParams params) {
  EngineListOptions options;
  options.all = params.all.value_or(false);
  if (params.limit) options.limit = params.limit->value;
  options.size = params.size.value_or(false);
  if (params.filters) options.filters = std::move(*params.filters);
  return options;
}

// Worked examples: "/web" becomes "web" and "//a" becomes "a". A name made only of slashes, such
// as "/", becomes empty, because npos erases the whole text. Entries of the wrong JSON type are
// skipped, not rejected.
void normalize_names(ipc::Json& summaries) {
  if (!summaries.is_array()) return;
  for (auto& summary : summaries) {
    if (!summary.is_object()) continue;
    auto names = summary.find("Names");
    if (names == summary.end() || !names->is_array()) continue;
    for (auto& name : *names) {
      if (!name.is_string()) continue;
      auto& text = name.get_ref<std::string&>();
      auto first = text.find_first_not_of('/');
      text.erase(0, first == std::string::npos ? text.size() : first);
    }
  }
}

// Takes the value by value so the caller's JSON is not altered. The top level itself never keeps
// nulls.
ipc::Json engine_record(ipc::Json value) {
  drop_nulls(value, false, 0);
  return value;
}

// all, size and filters are always sent, so an empty filter map still goes out as "{}". limit is
// sent only when given. Example: filters {"status":["running"]} are sent as the JSON text
// {"status":["running"]}.
docker::Request list_request(const EngineListOptions& options) {
  auto request = Request::get({"containers", "json"});
  request.with_query("all", flag(options.all));
  if (options.limit) request.with_query("limit", std::to_string(*options.limit));
  request.with_query("size", flag(options.size));
  ipc::Json filters = ipc::Json::object();
  for (const auto& [name, values] : options.filters) filters[name] = values;
  request.with_query("filters", filters.dump());
  return request;
}

docker::Request inspect_request(const ipc::InspectContainerConfigParams& params) {
  return Request::get({"containers", params.name, "json"});
}

docker::Request start_request(const ipc::StartContainerParams& params) {
  return Request::post({"containers", params.name, "start"});
}

// The "t" query is added only when a time-out is given, and the request's own limit follows from
// the same value.
docker::Request stop_request(const ipc::StopContainerParams& params, const LifecycleLimits& limits) {
  auto request = Request::post({"containers", params.name, "stop"});
  if (params.timeout) request.with_query("t", std::to_string(*params.timeout));
  request.timeout = stop_request_limit(params.timeout, limits);
  return request;
}

docker::Request restart_request(const ipc::RestartContainerParams& params,
                                const LifecycleLimits& limits) {
  // Restart's time-out is a wrapper whose value is unwrapped first, so both requests share one
  // limit calculation.
  auto request = Request::post({"containers", params.name, "restart"});
  std::optional<std::int64_t> seconds;
  if (params.timeout) seconds = params.timeout->value;
  if (seconds) request.with_query("t", std::to_string(*seconds));
  request.timeout = stop_request_limit(seconds, limits);
  return request;
}

docker::Request pause_request(const ipc::PauseContainerParams& params) {
  return Request::post({"containers", params.name, "pause"});
}

docker::Request unpause_request(const ipc::UnpauseContainerParams& params) {
  return Request::post({"containers", params.name, "unpause"});
}

docker::Request rename_request(const ipc::RenameContainerParams& params) {
  auto request = Request::post({"containers", params.name, "rename"});
  request.with_query("name", params.new_name);
  return request;
}

// Without options no query is sent at all. With options, v and force are always written and link
// defaults to false.
docker::Request remove_request(const ipc::RemoveContainerParams& params) {
  auto request = Request::del({"containers", params.name});
  if (params.options) {
    request.with_query("v", flag(params.options->v));
    request.with_query("force", flag(params.options->force));
    request.with_query("link", flag(params.options->link.value_or(false)));
  }
  return request;
}

// The config is checked and rebuilt by decode_create_body before any request exists, so an invalid
// config sends nothing. The decoder's message becomes an invalid-parameter error. The name is
// always in the query and the platform only when given.
std::expected<docker::Request, CoreError> create_request(const ipc::CreateContainerParams& params) {
  auto body = decode_create_body(params.config);
  if (!body) return std::unexpected(CoreError::invalid_param(std::move(body).error()));
  auto request = Request::post({"containers", "create"});
  request.with_query("name", params.params.name);
  if (params.params.platform) request.with_query("platform", *params.params.platform);
  request.with_body(body->dump(), "application/json");
  return request;
}

// Missing repo, tag, comment and author are sent as empty strings, and pause defaults to true. The
// body is an empty JSON object.
docker::Request commit_request(const ipc::CommitContainerParams& params) {
  const auto& options = params.options;
  auto request = Request::post({"commit"});
  request.with_query("container", params.name);
  request.with_query("repo", options.repo.value_or(""));
  request.with_query("tag", options.tag.value_or(""));
  request.with_query("comment", options.comment.value_or(""));
  request.with_query("author", options.author.value_or(""));
  request.with_query("pause", flag(options.pause.value_or(true)));
  request.with_body("{}", "application/json");
  return request;
}

asio::awaitable<JsonResult> list_containers(Engine engine, ipc::ListContainersParams params,
                                            async::CancellationToken token) {
  // Names are normalized before nulls are dropped. Both steps run only on a successful answer.
  auto request = list_request(into_engine_options(std::move(params)));
  auto listed = co_await fetch_json(std::move(engine), std::move(request), std::move(token));
  // An engine failure passes through unchanged.
  if (!listed) co_return listed;
  normalize_names(*listed);
  co_return engine_record(std::move(*listed));
}

asio::awaitable<JsonResult> inspect_container(Engine engine,
                                              ipc::InspectContainerConfigParams params,
                                              async::CancellationToken token) {
  auto inspected = co_await fetch_json(std::move(engine), inspect_request(params), std::move(token));
  if (!inspected) co_return inspected;
  co_return engine_record(std::move(*inspected));
}

asio::awaitable<UnitResult> start_container(Engine engine, ipc::StartContainerParams params,
                                            async::CancellationToken token) {
  auto done = co_await perform(std::move(engine), start_request(params), std::move(token));
  co_return done;
}

asio::awaitable<UnitResult> stop_container(Engine engine, ipc::StopContainerParams params,
                                           LifecycleLimits limits, async::CancellationToken token) {
  auto done = co_await perform(std::move(engine), stop_request(params, limits), std::move(token));
  co_return done;
}

asio::awaitable<UnitResult> restart_container(Engine engine, ipc::RestartContainerParams params,
                                              LifecycleLimits limits,
                                              async::CancellationToken token) {
  auto done = co_await perform(std::move(engine), restart_request(params, limits), std::move(token));
  co_return done;
}

asio::awaitable<UnitResult> pause_container(Engine engine, ipc::PauseContainerParams params,
                                            async::CancellationToken token) {
  auto done = co_await perform(std::move(engine), pause_request(params), std::move(token));
  co_return done;
}

asio::awaitable<UnitResult> unpause_container(Engine engine, ipc::UnpauseContainerParams params,
                                              async::CancellationToken token) {
  auto done = co_await perform(std::move(engine), unpause_request(params), std::move(token));
  co_return done;
}

asio::awaitable<UnitResult> rename_container(Engine engine, ipc::RenameContainerParams params,
                                             async::CancellationToken token) {
  auto done = co_await perform(std::move(engine), rename_request(params), std::move(token));
  co_return done;
}

asio::awaitable<UnitResult> remove_container(Engine engine, ipc::RemoveContainerParams params,
                                             async::CancellationToken token) {
  auto done = co_await perform(std::move(engine), remove_request(params), std::move(token));
  co_return done;
}

asio::awaitable<JsonResult> create_container(Engine engine, ipc::CreateContainerParams params,
                                             async::CancellationToken token) {
  auto request = create_request(params);
  if (!request) co_return std::unexpected(request.error());
  auto created = co_await fetch_json(std::move(engine), std::move(*request), std::move(token));
  if (!created) co_return created;
  // A success without a string Id is reported as a decode failure rather than answered without an
  // Id.
  auto id = created->find("Id");
  if (id == created->end() || !id->is_string()) {
    co_return std::unexpected(docker::to_core_error(
        docker::DockerError{docker::DockerErrorKind::Decode, "create answer without Id"}));
  }
  // Both keys are always answered, even when the engine leaves the warnings out.
  ipc::Json answer = ipc::Json::object();
  answer["Id"] = *id;
  answer["Warnings"] = ipc::Json::array();
  auto warnings = created->find("Warnings");
  // A missing or non-array Warnings, such as null, leaves the empty array in place.
  if (warnings != created->end() && warnings->is_array()) answer["Warnings"] = *warnings;
  co_return answer;
}

asio::awaitable<JsonResult> commit_container(Engine engine, ipc::CommitContainerParams params,
                                             async::CancellationToken token) {
  auto committed = co_await fetch_json(std::move(engine), commit_request(params), std::move(token));
  if (!committed) co_return committed;
  auto id = committed->find("Id");
  if (id == committed->end() || !id->is_string()) {
    co_return std::unexpected(docker::to_core_error(
        docker::DockerError{docker::DockerErrorKind::Decode, "commit answer without Id"}));
  }
  ipc::Json answer = ipc::Json::object();
  // The engine's "Id" is answered as "ID", and any other member of the commit answer is dropped.
  answer["ID"] = *id;
  co_return answer;
}

}  // namespace kestrelyn::container
