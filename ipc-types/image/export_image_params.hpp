#pragma once
// Parameters of `export_image`.

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct ExportImageParams {
  std::string image;
  std::string save_path;  // archive file to write, on the daemon's machine
  friend bool operator==(const ExportImageParams&, const ExportImageParams&) = default;
};

template <>
struct RecordDecl<ExportImageParams> {
  static constexpr std::string_view name = "ExportImageParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("image", &ExportImageParams::image),
                           required("savePath", &ExportImageParams::save_path));
  }
};

}  // namespace kestrelyn::ipc
