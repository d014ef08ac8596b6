#pragma once

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct CloudflaredStatus {
  bool installed{};
  std::string binary_path{};  // where the managed binary is, or would be installed
  std::optional<std::string> version{};
  std::string platform_asset{};  // release asset the installer picks for this platform
  friend bool operator==(const CloudflaredStatus&, const CloudflaredStatus&) = default;
};

template <>
struct RecordDecl<CloudflaredStatus> {
  static constexpr std::string_view name = "CloudflaredStatus";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("installed", &CloudflaredStatus::installed),
                           required("binaryPath", &CloudflaredStatus::binary_path),
                           optional_null("version", &CloudflaredStatus::version),
                           required("platformAsset", &CloudflaredStatus::platform_asset));
  }
};

}  // namespace kestrelyn::ipc
