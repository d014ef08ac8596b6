/*
 * Parameters for removing a container: a required name and an options record that may be left out
 * entirely or sent as null. Inside options, v and force are plain bools with required keys, so any
 * sent options object must carry both, even when they are false.
 */
#pragma once

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct RemoveContainerOptions {
  bool v{};  // also remove anonymous volumes
  bool force{};
  std::optional<bool> link{};  // `name` names a link, and the link is removed instead
  friend bool operator==(const RemoveContainerOptions&, const RemoveContainerOptions&) = default;
};

struct RemoveContainerParams {
  std::string name{};
  std::optional<RemoveContainerOptions> options{};  // absent: the handler chooses
  friend bool operator==(const RemoveContainerParams&, const RemoveContainerParams&) = default;
};

template <>
struct RecordDecl<RemoveContainerOptions> {
  static constexpr std::string_view name = "RemoveContainerOptions";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // Only link may be omitted here, so {"v": true} alone fails on the missing force key.
    return std::make_tuple(required("v", &RemoveContainerOptions::v),
                           required("force", &RemoveContainerOptions::force),
                           optional_null("link", &RemoveContainerOptions::link));
  }
};

template <>
struct RecordDecl<RemoveContainerParams> {
  static constexpr std::string_view name = "RemoveContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &RemoveContainerParams::name),
                           optional_null("options", &RemoveContainerParams::options));
  }
};

}  // namespace kestrelyn::ipc
