#pragma once
// Parameters of `image_history`. Same shape as InspectImageParams, but its own record with its
// own schema name, so the two procedures stay apart in the schema document.

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct ImageHistoryParams {
  std::string image;
  friend bool operator==(const ImageHistoryParams&, const ImageHistoryParams&) = default;
};

template <>
struct RecordDecl<ImageHistoryParams> {
  static constexpr std::string_view name = "ImageHistoryParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("image", &ImageHistoryParams::image));
  }
};

}  // namespace kestrelyn::ipc
