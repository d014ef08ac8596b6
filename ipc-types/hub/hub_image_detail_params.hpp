/*
 * Declares the two required keys that name one repository.
 */
#pragma once
// Parameters of `hub_image_detail`: one repository of the public registry.

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct HubImageDetailParams {
  // The trailing underscore is there because namespace is a C++ keyword; the wire key is still
  // "namespace".
  std::string namespace_;
  std::string name;
  friend bool operator==(const HubImageDetailParams&, const HubImageDetailParams&) = default;
};

template <>
struct RecordDecl<HubImageDetailParams> {
  static constexpr std::string_view name = "HubImageDetailParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("namespace", &HubImageDetailParams::namespace_),
                           required("name", &HubImageDetailParams::name));
  }
};

}  // namespace kestrelyn::ipc
