#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// The two timeouts are both 64-bit but of different wire types: the schema says "int64" for
// stop and "int" for restart, and range errors name "i64" and "isize" respectively.
struct StopContainerParams {
  std::string name{};
  std::optional<std::int64_t> timeout{};  // seconds before the engine kills the container
  friend bool operator==(const StopContainerParams&, const StopContainerParams&) = default;
};

struct RestartContainerParams {
  std::string name{};
  std::optional<Isize> timeout{};  // seconds
  friend bool operator==(const RestartContainerParams&, const RestartContainerParams&) = default;
};

template <>
struct RecordDecl<StopContainerParams> {
  static constexpr std::string_view name = "StopContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &StopContainerParams::name),
                           optional_null("timeout", &StopContainerParams::timeout));
  }
};

template <>
struct RecordDecl<RestartContainerParams> {
  static constexpr std::string_view name = "RestartContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &RestartContainerParams::name),
                           optional_null("timeout", &RestartContainerParams::timeout));
  }
};

}  // namespace kestrelyn::ipc
