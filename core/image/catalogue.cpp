/*
 * Runs the Docker engine's image procedures. Each builds its request with the request helpers and
 * sends it through fetch_json when the answer is wanted or perform when only success matters. An
 * engine failure becomes a CoreError through docker::to_core_error, and an answer passes through
 * engine::engine_object with a key list per procedure. Prune answers are reshaped into
 * PruneImagesResponse, and remove answers are dropped. Engine handles and tokens are taken by
 * value and moved into the calls.
 */
#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/engine/engine_object.hpp"
#include "core/image/engine_requests.hpp"
#include "core/image/image.hpp"

namespace kestrelyn::image {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// A list answer is handled element by element with the same keys and stays a list. Any other
// answer is handled as one object.
ipc::Json each_object(ipc::Json answer, std::initializer_list<std::string_view> keys) {
  if (!answer.is_array()) return engine::engine_object(std::move(answer), keys);
  for (auto& element : answer) element = engine::engine_object(std::move(element), keys);
  return answer;
}

asio::awaitable<JsonResult> fetch_json(Engine engine, docker::Request request,
                                       async::CancellationToken token) {
  auto answered = co_await engine->call_json(std::move(request), std::move(token));
  // Only the error is converted to core terms here. A success returns the engine's JSON untouched.
  if (!answered) co_return std::unexpected(docker::to_core_error(answered.error()));
  co_return std::move(*answered);
}

asio::awaitable<UnitResult> perform(Engine engine, docker::Request request,
                                    async::CancellationToken token) {
  // call is used rather than call_json, so any answer body is ignored and only success or failure
  // counts.
  auto answered = co_await engine->call(std::move(request), std::move(token));
  if (!answered) co_return std::unexpected(docker::to_core_error(answered.error()));
  co_return UnitResult{};
}

}  // namespace

// A missing tag defaults to latest: ("nginx", nullopt) gives "nginx:latest", and ("nginx", "edge")
// gives "nginx:edge".
std::string tag_target(const std::string& repo, const std::optional<std::string>& tag) {
  return repo + ":" + tag.value_or("latest");
}

// A non-object answer yields a default-constructed response instead of an error.
PruneImagesResponse prune_response(const ipc::Json& engine_answer) {
  PruneImagesResponse response;
  if (!engine_answer.is_object()) return response;
  auto deleted = engine_answer.find("ImagesDeleted");
  if (deleted != engine_answer.end() && deleted->is_array()) {
    for (const auto& entry : *deleted) {
      std::string id;
      if (entry.is_object()) {
        auto found = entry.find("Deleted");
        if (found != entry.end() && found->is_string()) id = found->get<std::string>();
      }
      // An entry without a string "Deleted", such as an untag record, still adds an empty id, so
      // the list keeps one slot per engine entry.
      response.images_deleted.push_back(std::move(id));
    }
  }
  auto space = engine_answer.find("SpaceReclaimed");
  // A missing or non-integer SpaceReclaimed leaves the response's default value.
  if (space != engine_answer.end() && space->is_number_integer()) {
    response.space_reclaimed = space->get<std::int64_t>();
  }
  return response;
}

asio::awaitable<JsonResult> list_images(Engine engine, async::CancellationToken token) {
  auto listed = co_await fetch_json(std::move(engine), list_request(), std::move(token));
  if (!listed) co_return listed;
  co_return each_object(std::move(*listed), {"Id", "ParentId", "RepoTags", "RepoDigests", "Created", "Size",
                                                "SharedSize", "VirtualSize", "Labels", "Containers",
                                                "Manifests"});
}

asio::awaitable<JsonResult> inspect_image(Engine engine, ipc::InspectImageParams params,
                                          async::CancellationToken token) {
  auto request = inspect_request(params);
  auto inspected = co_await fetch_json(std::move(engine), std::move(request), std::move(token));
  if (!inspected) co_return inspected;
  co_return engine::engine_object(std::move(*inspected), {"Id", "RepoTags", "RepoDigests", "Parent", "Comment", "Created",
                                "DockerVersion", "Author", "Config", "Architecture", "Variant",
                                "Os", "OsVersion", "Size", "VirtualSize", "GraphDriver", "RootFS",
                                "Metadata"});
}

asio::awaitable<UnitResult> remove_image(Engine engine, ipc::RemoveImageParams params,
                                         async::CancellationToken token) {
  // The engine lists what it untagged and deleted; the procedure answers nothing.
  auto request = remove_request(params);
  // fetch_json reads the engine's answer, but its contents are discarded once the call succeeds.
  auto removed = co_await fetch_json(std::move(engine), std::move(request), std::move(token));
  if (!removed) co_return std::unexpected(std::move(removed).error());
  co_return UnitResult{};
}

asio::awaitable<UnitResult> tag_image(Engine engine, ipc::TagImageParams params,
                                      async::CancellationToken token) {
  auto request = tag_request(params);
  auto tagged = co_await perform(std::move(engine), std::move(request), std::move(token));
  co_return tagged;
}

asio::awaitable<JsonResult> image_history(Engine engine, ipc::ImageHistoryParams params,
                                          async::CancellationToken token) {
  auto request = history_request(params);
  auto history = co_await fetch_json(std::move(engine), std::move(request), std::move(token));
  if (!history) co_return history;
  co_return each_object(std::move(*history), {"Id", "Created", "CreatedBy", "Tags", "Size", "Comment"});
}

asio::awaitable<JsonResult> search_images(Engine engine, ipc::SearchImagesParams params,
                                          async::CancellationToken token) {
  auto request = search_request(params);
  auto found = co_await fetch_json(std::move(engine), std::move(request), std::move(token));
  if (!found) co_return found;
  // Search results are filtered by the registry's lower-case field names, unlike the other answers
  // in this file.
  co_return each_object(std::move(*found), {"description", "is_official", "is_automated", "name", "star_count"});
}

asio::awaitable<std::expected<PruneImagesResponse, CoreError>> prune_images(
    Engine engine, ipc::PruneImagesParams params, async::CancellationToken token) {
  auto request = prune_request(params);
  auto pruned = co_await fetch_json(std::move(engine), std::move(request), std::move(token));
  if (!pruned) co_return std::unexpected(std::move(pruned).error());
  // Errors are forwarded as they are, and only a successful answer is reshaped.
  co_return prune_response(*pruned);
}

}  // namespace kestrelyn::image
