#pragma once
// Parameters of `list_image`: no keys; any object is accepted and its keys are skipped.

#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct ListImagesParams {
  friend bool operator==(const ListImagesParams&, const ListImagesParams&) = default;
};

template <>
struct RecordDecl<ListImagesParams> {
  static constexpr std::string_view name = "ListImagesParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(); }
};

}  // namespace kestrelyn::ipc
