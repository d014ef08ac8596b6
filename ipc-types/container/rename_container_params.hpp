/*
 * Parameters for renaming a container: the current name and the new one, both required, the new
 * one sent under the camelCase key newName.
 */
#pragma once

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct RenameContainerParams {
  std::string name{};
  std::string new_name{};
  friend bool operator==(const RenameContainerParams&, const RenameContainerParams&) = default;
};

template <>
struct RecordDecl<RenameContainerParams> {
  static constexpr std::string_view name = "RenameContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &RenameContainerParams::name),
                           required("newName", &RenameContainerParams::new_name));
  }
};

}  // namespace kestrelyn::ipc
