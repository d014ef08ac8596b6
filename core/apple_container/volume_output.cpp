/*
 * Decodes the tool's volume JSON into AcVolume records and maps each one into an Engine API volume
 * object. It also reads the tool's prune text into the daemon's prune response. parse_list chains
 * read_volumes and map_volume, and a decode failure passes through unchanged. Scope is always
 * written as "local", and UsageData appears only when the tool reports a size.
 */
#include "core/apple_container/volume_output.hpp"

#include <limits>

#include "base/text/unicode_space.hpp"
#include "core/apple_container/tool_json.hpp"
#include "core/system/size_text.hpp"

namespace kestrelyn::apple_container::volume {

using ipc::Json;

std::string default_driver() { return "local"; }

std::expected<std::vector<AcVolume>, error::AppleContainerError> read_volumes(std::string_view output) {
  return read_tool_json<std::vector<AcVolume>>(output);
}

Json map_volume(const AcVolume& volume) {
  const auto& config = volume.configuration;
  Json record = Json::object();
  record["Name"] = config.name;
  record["Driver"] = config.driver;
  record["Mountpoint"] = config.source;
  record["Labels"] = Json(config.labels);
  record["Scope"] = "local";
  record["Options"] = Json(config.options);
  // With no reported size, UsageData is left out rather than given a zero.
  if (config.size_in_bytes) {
    // The engine's size is signed; a count past its range says "at least that much".
    const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // For example, 18446744073709551615 clamps to 9223372036854775807.
    const auto size = static_cast<std::int64_t>(*config.size_in_bytes > largest ? largest : *config.size_in_bytes);
    record["UsageData"] = Json{{"Size", size}, {"RefCount", -1}};
  }
  return record;
}

std::expected<Json, error::AppleContainerError> parse_list(std::string_view output) {
  auto volumes = read_volumes(output);
  // The first decode failure ends the call, so no partial list is returned.
  if (!volumes) return std::unexpected(std::move(volumes).error());
  Json list = Json::array();
  for (const auto& volume : *volumes) list.push_back(map_volume(volume));
  return list;
}

kestrelyn::volume::PruneVolumesResponse parse_prune_output(std::string_view text) {
  constexpr std::string_view kHead = "Reclaimed";
  constexpr std::string_view kTail = "in disk space";
  kestrelyn::volume::PruneVolumesResponse response;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // A final line without a newline is still read, and an empty text gives an empty response.
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::text::trim_unicode_space(line);
    if (line.empty()) continue;
    // The length guard keeps the middle's length, line.size() minus 22, from wrapping. For
    // "Reclaimed 1.5 GB in disk space" the middle is " 1.5 GB ", which is trimmed before it is
    // parsed.
    if (line.size() >= kHead.size() + kTail.size() && line.starts_with(kHead) && line.ends_with(kTail)) {
      auto size = line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
      response.space_reclaimed = kestrelyn::system::parse_docker_size_bytes(base::text::trim_unicode_space(size)).value_or(0);
      continue;
    }
    // Any other nonblank line, even one that is not a name, is counted as a deleted volume.
    response.volumes_deleted.emplace_back(line);
  }
  return response;
}

}  // namespace kestrelyn::apple_container::volume
