#pragma once
// Parameters of `docker_info`: no keys; any object or the empty array is accepted.

#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct DockerInfoParams {
  friend bool operator==(const DockerInfoParams&, const DockerInfoParams&) = default;
};

template <>
struct RecordDecl<DockerInfoParams> {
  static constexpr std::string_view name = "DockerInfoParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(); }
};

}  // namespace kestrelyn::ipc
