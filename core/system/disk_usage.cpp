/*
 * Turns the engine's GET /system/df answer into a SystemDfResponse. disk_usage sends the request
 * through the Docker client, maps a failed call to a CoreError, and hands the JSON to
 * df_from_engine. That function walks the Images, Containers, Volumes and BuildCache arrays in the
 * engine's order and builds one row per element, using one helper for each kind. Every member is
 * read leniently through engine_values, so a missing or mistyped field gives a default value
 * instead of a failure.
 */
#include "core/system/disk_usage.hpp"

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/system/engine_values.hpp"

namespace kestrelyn::system {

namespace asio = boost::asio;
using namespace types;

namespace {

// The result is a reference, so the fallback must outlive the call. A function-local static empty
// array is returned when the answer is not an object, or when the member is absent or not an
// array; the caller's loop then runs zero times.
const ipc::Json& list_of(const ipc::Json& answer, const char* key) {
  static const ipc::Json empty = ipc::Json::array();
  if (!answer.is_object()) return empty;
  auto found = answer.find(key);
  return found != answer.end() && found->is_array() ? *found : empty;
}

DfImageSummary image_row(const ipc::Json& image) {
  DfImageSummary row;
  row.id = text_or_empty(image, "Id");
  row.repository = "<none>";
  row.tag = "<none>";
  if (auto tags = image.find("RepoTags"); tags != image.end() && tags->is_array() && !tags->empty() &&
                                          (*tags)[0].is_string()) {
    // The last colon: a registry's port stays with the repository.
    auto first = (*tags)[0].get<std::string>();
    // For example, "registry:5000/app:1.2" gives repository "registry:5000/app" and tag "1.2". A
    // string with no colon becomes the repository, with an empty tag.
    auto colon = first.rfind(':');
    row.repository = colon == std::string::npos ? first : first.substr(0, colon);
    row.tag = colon == std::string::npos ? std::string() : first.substr(colon + 1);
  }
  row.size = integer_or(image, "Size", 0);
  row.shared_size = integer_or(image, "SharedSize", 0);
  // Derived from the two values above. Size 300 and SharedSize 120 give 180, and a missing
  // SharedSize counts as 0, which makes the whole size unique.
  row.unique_size = row.size - row.shared_size;
  row.containers = integer_or(image, "Containers", 0);
  return row;
}

DfContainerSummary container_row(const ipc::Json& container) {
  DfContainerSummary row;
  row.id = text_or_empty(container, "Id");
  // Names that are not strings are skipped, so the row can hold fewer names than the engine
  // listed.
  if (auto names = container.find("Names"); names != container.end() && names->is_array()) {
    for (const auto& name : *names) {
      if (name.is_string()) row.names.push_back(name.get<std::string>());
    }
  }
  row.image = text_or_empty(container, "Image");
  row.size_rw = integer_or(container, "SizeRw", 0);
  row.size_root_fs = integer_or(container, "SizeRootFs", 0);
  row.state = text_or_empty(container, "State");
  return row;
}

DfVolumeSummary volume_row(const ipc::Json& volume) {
  DfVolumeSummary row;
  row.name = text_or_empty(volume, "Name");
  row.driver = text_or_empty(volume, "Driver");
  // Without a UsageData object, size and ref_count keep the DfVolumeSummary defaults. Inside it, a
  // missing or non-integer Size or RefCount becomes -1.
  if (auto usage = volume.find("UsageData"); usage != volume.end() && usage->is_object()) {
    row.size = integer_or(*usage, "Size", -1);
    row.ref_count = integer_or(*usage, "RefCount", -1);
  }
  return row;
}

DfBuildCacheSummary build_cache_row(const ipc::Json& record) {
  DfBuildCacheSummary row;
  row.id = text_or_empty(record, "ID");
  row.type = text_or_empty(record, "Type");
  row.size = integer_or(record, "Size", 0);
  row.in_use = flag_or_false(record, "InUse");
  row.shared = flag_or_false(record, "Shared");
  row.created_at = text_or_empty(record, "CreatedAt");
  return row;
}

}  // namespace

SystemDfResponse df_from_engine(const ipc::Json& answer) {
  SystemDfResponse response;
  for (const auto& image : list_of(answer, "Images")) response.images.push_back(image_row(image));
  for (const auto& container : list_of(answer, "Containers")) response.containers.push_back(container_row(container));
  for (const auto& volume : list_of(answer, "Volumes")) response.volumes.push_back(volume_row(volume));
  for (const auto& record : list_of(answer, "BuildCache")) response.build_cache.push_back(build_cache_row(record));
  if (answer.is_object()) {
    // layers_size is written only for an integer LayersSize. An absent or non-integer value leaves
    // the response's default in place instead of storing 0.
    if (auto layers = answer.find("LayersSize"); layers != answer.end() && layers->is_number_integer()) {
      response.layers_size = integer_or(answer, "LayersSize", 0);
    }
  }
  return response;
}

asio::awaitable<std::expected<SystemDfResponse, error::CoreError>> disk_usage(Engine engine,
                                                                              async::CancellationToken token) {
  auto request = docker::Request::get({"system", "df"});
  auto answer = co_await engine->call_json(std::move(request), std::move(token));
  // A failed call to the engine ends here, before any parsing happens.
  if (!answer) co_return std::unexpected(docker::to_core_error(answer.error()));
  co_return df_from_engine(*answer);
}

}  // namespace kestrelyn::system
