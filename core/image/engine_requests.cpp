/*
 * Builds the Engine API requests of the image procedures from their parameter records, without
 * sending them. The catalogue requests sit in the image namespace, while pull, push and build,
 * whose answers are progress streams, sit in the progress namespace. Booleans travel as the texts
 * "true" and "false" through flag, and JSON-valued queries as one-line JSON through compact. The
 * two requests that carry archives, import and build, get a one-hour time-out in place of the
 * ordinary one.
 */
#include "core/image/engine_requests.hpp"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/image/image.hpp"
#include "core/image/registry_auth.hpp"

namespace kestrelyn::image {

namespace {

// Every boolean query of this file is spelled through here, so the engine only ever sees "true" or
// "false".
std::string flag(bool value) { return value ? "true" : "false"; }

// Loading and building move whole archives before the engine answers: their answer's head may
// come long after the request time-out of ordinary calls.
constexpr std::chrono::milliseconds kArchiveUploadLimit = std::chrono::hours(1);

// Texts from callers may hold bytes that are not UTF-8; they travel replaced, never throw.
std::string compact(const nlohmann::json& value) {
  // No indentation keeps the JSON on one line for a query value; the replace handler swaps invalid
  // UTF-8 bytes for U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

using docker::Request;

Request list_request() { return Request::get({"images", "json"}); }

Request inspect_request(const ipc::InspectImageParams& params) {
  return Request::get({"images", params.image, "json"});
}

Request remove_request(const ipc::RemoveImageParams& params) {
  auto request = Request::del({"images", params.image});
  // Both queries are sent only when an options record exists, and then an unset member is sent as
  // "false"; with no record at all the engine's defaults apply.
  if (params.options) {
    request.with_query("force", flag(params.options->force.value_or(false)));
    request.with_query("noprune", flag(params.options->noprune.value_or(false)));
  }
  return request;
}

Request tag_request(const ipc::TagImageParams& params) {
  auto request = Request::post({"images", params.image, "tag"});
  request.with_query("repo", params.repo);
  // Repo "app" with no tag gives repo=app and tag=latest.
  request.with_query("tag", params.tag.value_or("latest"));
  return request;
}

Request history_request(const ipc::ImageHistoryParams& params) {
  return Request::get({"images", params.image, "history"});
}

Request search_request(const ipc::SearchImagesParams& params) {
  auto request = Request::get({"images", "search"});
  request.with_query("term", params.term);
  // The search always sends an empty filter object.
  request.with_query("filters", "{}");
  return request;
}

Request prune_request(const ipc::PruneImagesParams& params) {
  auto request = Request::post({"images", "prune"});
  // Without options no filters query goes out; options with no filters send "{}"; a filter
  // {"dangling": ["true"]} travels as that one-line JSON.
  if (params.options) {
    nlohmann::json filters = nlohmann::json::object();
    if (params.options->filters) {
      for (const auto& [name, values] : *params.options->filters) filters[name] = values;
    }
    request.with_query("filters", compact(filters));
  }
  return request;
}

Request export_request(const ipc::ExportImageParams& params) {
  return Request::get({"images", params.image, "get"});
}

Request import_request(const ipc::ImportImageParams& params) {
  // The archive itself is not part of the request here; the caller supplies it as the upload body.
  auto request = Request::post({"images", "load"});
  request.with_query("quiet", flag(params.quiet.value_or(false)));
  request.content_type = "application/x-tar";
  request.timeout = kArchiveUploadLimit;
  return request;
}

}  // namespace kestrelyn::image

namespace kestrelyn::image::progress {

std::string pull_reference(const ipc::PullImageParams& params) {
  const std::string& image = params.image;
  // A digest reference ("app@sha256:…") is used as given.
  if (image.find('@') != std::string::npos) return image;
  const auto colon = image.rfind(':');
  const auto slash = image.rfind('/');
  // A colon after the last slash is a tag; one before it belongs to a registry's port.
  if (colon != std::string::npos && (slash == std::string::npos || slash < colon)) return image;
  std::string tag = "latest";
  // The option's tag is used only when the image names neither tag nor digest; a tag written in
  // the image wins.
  if (params.options && params.options->tag) tag = *params.options->tag;
  return image + ":" + tag;
}

Request pull_request(const ipc::PullImageParams& params) {
  auto request = Request::post({"images", "create"});
  request.with_query("fromImage", pull_reference(params));
  // The tag already travels inside fromImage, so the separate tag query stays empty, as do the
  // other queries.
  request.with_query("fromSrc", "");
  request.with_query("repo", "");
  request.with_query("tag", "");
  request.with_query("platform", "");
  auto auth = map_registry_credentials(params.credentials);
  // The header is sent even without usable credentials, then with an empty value.
  request.with_header("X-Registry-Auth", auth ? registry_auth_header(*auth) : std::string());
  return request;
}

Request push_request(const ipc::PushImageParams& params) {
  auto request = Request::post({"images", params.image, "push"});
  // The tag query is present only when a tag was given.
  if (params.tag) request.with_query("tag", *params.tag);
  request.with_header("Content-Type", "application/json");
  // Without credentials the engine still gets a configuration: one whose members are all null.
  auto auth = map_registry_credentials(params.credentials).value_or(EngineAuthConfig{});
  request.with_header("X-Registry-Auth", registry_auth_header(auth));
  return request;
}

std::vector<std::pair<std::string, std::string>> build_image_options(
    const ipc::BuildImageParams& params) {
  std::vector<std::pair<std::string, std::string>> query;
  auto add = [&query](std::string key, std::string value) {
    query.emplace_back(std::move(key), std::move(value));
  };
  // Numeric options are optional: an absent one adds no query at all, so memory=1024 appears only
  // when memory was set.
  auto add_number = [&add](std::string key, const auto& value) {
    if (value) add(std::move(key), std::to_string(*value));
  };
  add("dockerfile", params.dockerfile);
  add("t", params.t);
  if (params.extrahosts) add("extrahosts", *params.extrahosts);
  add("remote", params.remote);
  add("q", flag(params.q));
  add("nocache", flag(params.nocache));
  // The cache sources go as a JSON array, "[]" when there are none.
  add("cachefrom", compact(nlohmann::json(params.cachefrom)));
  add("pull", flag(params.pull));
  add("rm", flag(params.rm));
  add("forcerm", flag(params.forcerm));
  add_number("memory", params.memory);
  add_number("memswap", params.memswap);
  add_number("cpushares", params.cpushares);
  add("cpusetcpus", params.cpusetcpus);
  add_number("cpuperiod", params.cpuperiod);
  add_number("cpuquota", params.cpuquota);
  nlohmann::json buildargs = nlohmann::json::object();
  // Build arguments and labels go as JSON objects, "{}" when empty.
  for (const auto& [key, value] : params.buildargs) buildargs[key] = value;
  add("buildargs", compact(buildargs));
  add_number("shmsize", params.shmsize);
  add("squash", flag(params.squash));
  nlohmann::json labels = nlohmann::json::object();
  for (const auto& [key, value] : params.labels) labels[key] = value;
  add("labels", compact(labels));
  add("networkmode", params.networkmode);
  add("platform", params.platform);
  add("target", params.target);
  add("version", "1");
  return query;
}

Request build_request(const ipc::BuildImageParams& params, std::string context_archive) {
  auto request = Request::post({"build"});
  // The whole query is replaced by the build options, in their order.
  request.query = build_image_options(params);
  request.with_header("X-Registry-Config", "");
  // The packed context is moved in as the tar body, so it is not copied.
  request.with_body(std::move(context_archive), "application/x-tar");
  request.timeout = kArchiveUploadLimit;
  return request;
}

}  // namespace kestrelyn::image::progress
