/*
 * Turns volume requests into Docker Engine API calls and shapes the engine's answers. Each public
 * procedure builds a docker::Request from its parameters and sends it. Remove uses the client's
 * plain call; the others use fetch_json. Client failures become CoreErrors through
 * docker::to_core_error. Successful answers pass through volume_record, which keeps the listed
 * keys and fills empty Labels and Options, or through prune_response. The request builders and
 * result shapers need no engine, so they can be exercised on their own.
 */
#include "core/volume/volume.hpp"

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/engine/engine_object.hpp"

namespace kestrelyn::volume {

namespace asio = boost::asio;
using docker::Request;
using error::CoreError;

namespace {

// Encodes the filters as a JSON object mapping each name to its string array, e.g. {"dangling":
// ["true"]} dumps as {"dangling":["true"]}. An empty map dumps as {}, so the caller still has a
// query value to send.
std::string filters_text(const Filters& filters) {
  ipc::Json encoded = ipc::Json::object();
  for (const auto& [name, values] : filters) encoded[name] = values;
  return encoded.dump();
}

// Absent and empty maps both give {}, so the create body always carries an object for DriverOpts
// and Labels.
ipc::Json string_map(const std::optional<std::map<std::string, std::string>>& map) {
  ipc::Json out = ipc::Json::object();
  if (map) {
    for (const auto& [key, value] : *map) out[key] = value;
  }
  return out;
}

// Shared by list, inspect, create and prune: the engine's JSON answer, or the client's error
// mapped to a CoreError. The Engine shared_ptr is taken by value, so the coroutine frame keeps the
// client alive across the suspension.
asio::awaitable<std::expected<ipc::Json, CoreError>> fetch_json(Engine engine, Request request,
                                                               async::CancellationToken token) {
  auto answered = co_await engine->call_json(std::move(request), std::move(token));
  if (!answered) co_return std::unexpected(docker::to_core_error(answered.error()));
  co_return std::move(*answered);
}

// Anything not an integer (null, a float, a string) reads as 0 instead of failing the whole prune
// result.
std::int64_t integer_or_zero(const ipc::Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return 0;
}

}  // namespace

// An absent map becomes an empty one, which filters_text then encodes as {}.
Filters into_engine_options(std::optional<Filters> filters) {
  if (!filters) return {};
  return std::move(*filters);
}

ipc::Json into_engine_options(const ipc::CreateVolumeParams& params) {
  return {{"Name", params.name},
          {"Driver", params.driver.value_or("local")},
          {"DriverOpts", string_map(params.driver_opts)},
          {"Labels", string_map(params.labels)}};
}

// The filters query is always present; with no filters given it is {}.
Request list_request(const ipc::ListVolumeParams& params) {
  auto request = Request::get({"volumes"});
  request.with_query("filters", filters_text(into_engine_options(params.filters)));
  return request;
}

Request inspect_request(const ipc::InspectVolumeParams& params) { return Request::get({"volumes", params.name}); }

Request create_request(const ipc::CreateVolumeParams& params) {
  auto request = Request::post({"volumes", "create"});
  request.with_json(into_engine_options(params));
  return request;
}

// Without options no query at all: the engine's own default applies, which is not the same
// request as an explicit force=false.
Request remove_request(const ipc::RemoveVolumeParams& params) {
  auto request = Request::del({"volumes", params.name});
  // Options present but force unset still sends an explicit force=false.
  if (params.options) request.with_query("force", params.options->force.value_or(false) ? "true" : "false");
  return request;
}

Request prune_request(const ipc::PruneVolumeParams& params) {
  auto request = Request::post({"volumes", "prune"});
  // No options means no filters query; options without filters sends filters={}.
  if (params.options) request.with_query("filters", filters_text(into_engine_options(params.options->filters)));
  return request;
}

// engine_object keeps only the listed keys. If its result is not an object, it is passed back as
// is, without the map defaults.
ipc::Json volume_record(ipc::Json engine_volume) {
  auto record = engine::engine_object(std::move(engine_volume),
                                      {"Name", "Driver", "Mountpoint", "CreatedAt", "Status", "Labels", "Scope",
                                       "ClusterVolume", "Options", "UsageData"});
  if (!record.is_object()) return record;
  for (const char* map : {"Labels", "Options"}) {
    // Filled only when absent, so maps the engine did send are kept untouched.
    if (!record.contains(map)) record[map] = ipc::Json::object();
  }
  return record;
}

// A non-object answer yields a default response: no names, and space_reclaimed left at its
// default.
PruneVolumesResponse prune_response(const ipc::Json& engine_answer) {
  PruneVolumesResponse response;
  if (!engine_answer.is_object()) return response;
  // Non-string entries are skipped. For example, {"VolumesDeleted":["a",3],"SpaceReclaimed":1.5}
  // gives ["a"] and 0.
  if (auto deleted = engine_answer.find("VolumesDeleted"); deleted != engine_answer.end() && deleted->is_array()) {
    for (const auto& name : *deleted) {
      if (name.is_string()) response.volumes_deleted.push_back(name.get<std::string>());
    }
  }
  if (auto space = engine_answer.find("SpaceReclaimed"); space != engine_answer.end()) {
    response.space_reclaimed = integer_or_zero(*space);
  }
  return response;
}

// The result is the reshaped Volumes array of the list reply; a reply without an array there (e.g.
// Volumes null) gives [].
asio::awaitable<std::expected<ipc::Json, CoreError>> list(Engine engine, ipc::ListVolumeParams params,
                                                         async::CancellationToken token) {
  auto listed = co_await fetch_json(std::move(engine), list_request(params), std::move(token));
  if (!listed) co_return listed;
  ipc::Json volumes = ipc::Json::array();
  // An error from fetch_json was returned unchanged above, since it is already a CoreError.
  if (listed->is_object()) {
    if (auto found = listed->find("Volumes"); found != listed->end() && found->is_array()) {
      for (auto& entry : *found) volumes.push_back(volume_record(std::move(entry)));
    }
  }
  co_return volumes;
}

asio::awaitable<std::expected<ipc::Json, CoreError>> inspect(Engine engine, ipc::InspectVolumeParams params,
                                                            async::CancellationToken token) {
  auto inspected = co_await fetch_json(std::move(engine), inspect_request(params), std::move(token));
  if (!inspected) co_return inspected;
  co_return volume_record(std::move(*inspected));
}

asio::awaitable<std::expected<ipc::Json, CoreError>> create(Engine engine, ipc::CreateVolumeParams params,
                                                           async::CancellationToken token) {
  auto created = co_await fetch_json(std::move(engine), create_request(params), std::move(token));
  if (!created) co_return created;
  co_return volume_record(std::move(*created));
}

// Only success or failure of the call is looked at; no answer body is read.
asio::awaitable<std::expected<void, CoreError>> remove(Engine engine, ipc::RemoveVolumeParams params,
                                                      async::CancellationToken token) {
  auto removed = co_await engine->call(remove_request(params), std::move(token));
  if (!removed) co_return std::unexpected(docker::to_core_error(removed.error()));
  co_return std::expected<void, CoreError>{};
}

asio::awaitable<std::expected<PruneVolumesResponse, CoreError>> prune(Engine engine, ipc::PruneVolumeParams params,
                                                                     async::CancellationToken token) {
  auto pruned = co_await fetch_json(std::move(engine), prune_request(params), std::move(token));
  // The error is moved out of the expected because the value types differ (ipc::Json against
  // PruneVolumesResponse).
  if (!pruned) co_return std::unexpected(std::move(pruned).error());
  co_return prune_response(*pruned);
}

}  // namespace kestrelyn::volume
