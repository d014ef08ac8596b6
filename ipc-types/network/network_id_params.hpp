#pragma once
// Inspect and remove name the network and nothing else; two records of one shape so that each
// procedure publishes a schema under its own name.

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct InspectNetworkParams {
  std::string id{};  // identifier or name
  friend bool operator==(const InspectNetworkParams&, const InspectNetworkParams&) = default;
};

struct RemoveNetworkParams {
  std::string id{};
  friend bool operator==(const RemoveNetworkParams&, const RemoveNetworkParams&) = default;
};

template <>
struct RecordDecl<InspectNetworkParams> {
  static constexpr std::string_view name = "InspectNetworkParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("id", &InspectNetworkParams::id));
  }
};

template <>
struct RecordDecl<RemoveNetworkParams> {
  static constexpr std::string_view name = "RemoveNetworkParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("id", &RemoveNetworkParams::id));
  }
};

}  // namespace kestrelyn::ipc
