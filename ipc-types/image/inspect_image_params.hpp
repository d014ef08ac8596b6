/*
 * Declares the one-field inspect_image request and a RecordDecl that lists image as a required key
 * of the same name.
 */
#pragma once
// Parameters of `inspect_image`.

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct InspectImageParams {
  std::string image;  // by name, reference or id
  friend bool operator==(const InspectImageParams&, const InspectImageParams&) = default;
};

template <>
struct RecordDecl<InspectImageParams> {
  static constexpr std::string_view name = "InspectImageParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("image", &InspectImageParams::image));
  }
};

}  // namespace kestrelyn::ipc
