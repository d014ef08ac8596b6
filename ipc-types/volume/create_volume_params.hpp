/*
 * Declares the create-volume request and registers it with the codec. The name field is required,
 * while driver, driverOpts and labels are optional_null fields backed by std::optional.
 */
#pragma once

#include <map>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Not given stays apart from empty; the volume handler supplies driver "local" and empty maps.
struct CreateVolumeParams {
  std::string name{};
  std::optional<std::string> driver{};
  std::optional<std::map<std::string, std::string>> driver_opts{};
  std::optional<std::map<std::string, std::string>> labels{};
  friend bool operator==(const CreateVolumeParams&, const CreateVolumeParams&) = default;
};

template <>
struct RecordDecl<CreateVolumeParams> {
  static constexpr std::string_view name = "CreateVolumeParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // The driver_opts member travels under the key driverOpts. Both maps hold string keys and
    // string values only.
    return std::make_tuple(required("name", &CreateVolumeParams::name),
                           optional_null("driver", &CreateVolumeParams::driver),
                           optional_null("driverOpts", &CreateVolumeParams::driver_opts),
                           optional_null("labels", &CreateVolumeParams::labels));
  }
};

}  // namespace kestrelyn::ipc
