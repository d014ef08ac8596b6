#pragma once
// Parameters of `list_compose_projects`: no keys; any object or the empty array is accepted.

#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct ListComposeProjectsParams {
  friend bool operator==(const ListComposeProjectsParams&, const ListComposeProjectsParams&) = default;
};

template <>
struct RecordDecl<ListComposeProjectsParams> {
  static constexpr std::string_view name = "ListComposeProjectsParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(); }
};

}  // namespace kestrelyn::ipc
