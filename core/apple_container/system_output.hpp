#pragma once
// What the tool prints about itself (`container --version`, `container system df --format
// json`) and the system information an Apple host answers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/apple_container/error.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::apple_container::system {

struct AcDiskCategory {
  std::uint64_t active{0};
  std::uint64_t reclaimable{0};
  std::uint64_t size_in_bytes{0};
  std::uint64_t total{0};
};

struct AcDiskUsage {
  AcDiskCategory containers;
  AcDiskCategory images;
  AcDiskCategory volumes;
};

std::expected<AcDiskUsage, error::AppleContainerError> read_disk_usage(std::string_view output);

// The first word that, without its leading "v"s, starts with a digit and holds a "."; else the
// whole text trimmed.
std::string clean_version(std::string_view text);

// The Engine API SystemInfo of an Apple host; ServerVersion only when the tool told it.
ipc::Json info_record(const std::optional<std::string>& version_output);

}  // namespace kestrelyn::apple_container::system

namespace kestrelyn::ipc {

template <>
struct RecordDecl<apple_container::system::AcDiskCategory> {
  using R = apple_container::system::AcDiskCategory;
  static constexpr std::string_view name = "AcDiskCategory";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("active", &R::active), defaulted("reclaimable", &R::reclaimable),
                           defaulted("sizeInBytes", &R::size_in_bytes), defaulted("total", &R::total));
  }
};

template <>
struct RecordDecl<apple_container::system::AcDiskUsage> {
  using R = apple_container::system::AcDiskUsage;
  static constexpr std::string_view name = "AcDiskUsage";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("containers", &R::containers), defaulted("images", &R::images),
                           defaulted("volumes", &R::volumes));
  }
};

}  // namespace kestrelyn::ipc
