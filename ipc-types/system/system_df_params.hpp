#pragma once
// Parameters of `system_df`: no keys; any object or the empty array is accepted.

#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct SystemDfParams {
  friend bool operator==(const SystemDfParams&, const SystemDfParams&) = default;
};

template <>
struct RecordDecl<SystemDfParams> {
  static constexpr std::string_view name = "SystemDfParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(); }
};

}  // namespace kestrelyn::ipc
