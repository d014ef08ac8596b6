#pragma once
// What the tool prints for volumes (`container volume list --format json`, `container volume
// inspect`, `container volume prune`) and the engine records an Apple host answers in their
// place: the Engine API's Volume and the daemon's prune result.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/apple_container/error.hpp"
#include "core/volume/types.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::apple_container::volume {

// The driver a volume has when the tool names none.
std::string default_driver();

struct AcVolumeConfiguration {
  std::string name;
  std::string driver = default_driver();
  std::string source;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> options;
  std::optional<std::uint64_t> size_in_bytes;
};

struct AcVolume {
  AcVolumeConfiguration configuration;
};

std::expected<std::vector<AcVolume>, error::AppleContainerError> read_volumes(std::string_view output);
ipc::Json map_volume(const AcVolume& volume);
std::expected<ipc::Json, error::AppleContainerError> parse_list(std::string_view output);

// Every line names a removed volume, except "Reclaimed <size> in disk space", which gives the
// bytes freed (0 when the size does not read; a later such line wins).
kestrelyn::volume::PruneVolumesResponse parse_prune_output(std::string_view text);

}  // namespace kestrelyn::apple_container::volume

namespace kestrelyn::ipc {

template <>
struct RecordDecl<apple_container::volume::AcVolumeConfiguration> {
  using R = apple_container::volume::AcVolumeConfiguration;
  static constexpr std::string_view name = "AcVolumeConfiguration";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("name", &R::name),
                           defaulted("driver", &R::driver, "", apple_container::volume::default_driver),
                           defaulted("source", &R::source), defaulted("labels", &R::labels),
                           defaulted("options", &R::options),
                           optional_defaulted_null("sizeInBytes", &R::size_in_bytes));
  }
};

template <>
struct RecordDecl<apple_container::volume::AcVolume> {
  using R = apple_container::volume::AcVolume;
  static constexpr std::string_view name = "AcVolume";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(required("configuration", &R::configuration)); }
};

}  // namespace kestrelyn::ipc
