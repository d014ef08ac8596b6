/*
 * Declares the inspect-volume request, whose only field, the volume name, is required on the wire.
 */
#pragma once

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct InspectVolumeParams {
  // Starts as an empty string when the struct is constructed without a value.
  std::string name{};
  friend bool operator==(const InspectVolumeParams&, const InspectVolumeParams&) = default;
};

template <>
struct RecordDecl<InspectVolumeParams> {
  static constexpr std::string_view name = "InspectVolumeParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &InspectVolumeParams::name));
  }
};

}  // namespace kestrelyn::ipc
