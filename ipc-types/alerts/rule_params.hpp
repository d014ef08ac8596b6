#pragma once
// The kind-specific parameters that the alert engine reads out of a rule's `params` value. Which
// metrics, operators and ranges are acceptable is the alert engine's rule, checked on save.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct ResourceThresholdParams {
  std::string metric;
  std::string comparison;  // ">" or ">="
  double threshold{};
  std::int64_t duration_seconds{};

  friend bool operator==(const ResourceThresholdParams&, const ResourceThresholdParams&) = default;
};

struct RestartBurstParams {
  std::int64_t count{};
  std::int64_t window_seconds{};

  friend bool operator==(const RestartBurstParams&, const RestartBurstParams&) = default;
};

template <>
struct RecordDecl<ResourceThresholdParams> {
  static constexpr std::string_view name = "ResourceThresholdParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ResourceThresholdParams;
    return std::make_tuple(required("metric", &T::metric),
                           required("operator", &T::comparison),
                           required("threshold", &T::threshold),
                           required("durationSeconds", &T::duration_seconds));
  }
};

template <>
struct RecordDecl<RestartBurstParams> {
  static constexpr std::string_view name = "RestartBurstParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = RestartBurstParams;
    return std::make_tuple(required("count", &T::count),
                           required("windowSeconds", &T::window_seconds));
  }
};

}  // namespace kestrelyn::ipc
