#pragma once
// Parameters of `compose_up`: the compose options at the top level, then "detach".

#include <optional>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/compose/compose_global_options.hpp"

namespace kestrelyn::ipc {

struct ComposeUpParams {
  ComposeGlobalOptions options;
  std::optional<bool> detach;  // absent counts as true: only an explicit false runs attached
  friend bool operator==(const ComposeUpParams&, const ComposeUpParams&) = default;
};

template <>
struct RecordDecl<ComposeUpParams> {
  static constexpr std::string_view name = "ComposeUpParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(flatten(&ComposeUpParams::options),
                           optional_null("detach", &ComposeUpParams::detach));
  }
};

}  // namespace kestrelyn::ipc
