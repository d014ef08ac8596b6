#pragma once

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct RemoveVolumeConfig {
  std::optional<bool> force{};  // not given inside given options: false
  friend bool operator==(const RemoveVolumeConfig&, const RemoveVolumeConfig&) = default;
};

// Without options the remove request carries no force parameter at all, which is not the same
// request as one with force false.
struct RemoveVolumeParams {
  std::string name{};
  std::optional<RemoveVolumeConfig> options{};
  friend bool operator==(const RemoveVolumeParams&, const RemoveVolumeParams&) = default;
};

template <>
struct RecordDecl<RemoveVolumeConfig> {
  static constexpr std::string_view name = "RemoveVolumeConfig";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("force", &RemoveVolumeConfig::force));
  }
};

template <>
struct RecordDecl<RemoveVolumeParams> {
  static constexpr std::string_view name = "RemoveVolumeParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &RemoveVolumeParams::name),
                           optional_null("options", &RemoveVolumeParams::options));
  }
};

}  // namespace kestrelyn::ipc
