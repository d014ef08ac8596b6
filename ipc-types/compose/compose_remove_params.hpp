#pragma once
// Parameters of `compose_remove`. Unlike the other compose records it embeds no options.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct ComposeRemoveParams {
  std::string project_name;
  std::optional<bool> remove_volumes;  // absent or false keeps the containers' volumes
  friend bool operator==(const ComposeRemoveParams&, const ComposeRemoveParams&) = default;
};

template <>
struct RecordDecl<ComposeRemoveParams> {
  static constexpr std::string_view name = "ComposeRemoveParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("projectName", &ComposeRemoveParams::project_name),
                           optional_null("removeVolumes", &ComposeRemoveParams::remove_volumes));
  }
};

}  // namespace kestrelyn::ipc
