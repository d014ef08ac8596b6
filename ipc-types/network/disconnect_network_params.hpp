/*
 * Declares the request for detaching a container from a network: DisconnectNetworkParams names the
 * network and nests a DisconnectNetworkConfig holding the required container and an optional force
 * flag.
 */
#pragma once

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct DisconnectNetworkConfig {
  // Required, and it names the container to detach.
  std::string container{};
  std::optional<bool> force{};  // not given: the handler sends false
  friend bool operator==(const DisconnectNetworkConfig&, const DisconnectNetworkConfig&) = default;
};

struct DisconnectNetworkParams {
  std::string id{};  // the network
  DisconnectNetworkConfig config{};
  friend bool operator==(const DisconnectNetworkParams&, const DisconnectNetworkParams&) = default;
};

template <>
struct RecordDecl<DisconnectNetworkConfig> {
  static constexpr std::string_view name = "DisconnectNetworkConfig";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("container", &DisconnectNetworkConfig::container),
                           optional_null("force", &DisconnectNetworkConfig::force));
  }
};

template <>
struct RecordDecl<DisconnectNetworkParams> {
  static constexpr std::string_view name = "DisconnectNetworkParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // Both keys are required, so `config` must be sent even when only its container is set.
    return std::make_tuple(required("id", &DisconnectNetworkParams::id),
                           required("config", &DisconnectNetworkParams::config));
  }
};

}  // namespace kestrelyn::ipc
