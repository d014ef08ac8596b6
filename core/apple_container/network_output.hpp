/*
 * Network records as the tool prints them, with the codec declarations and the functions that read
 * and map them. Reading goes through the shared tool JSON reader, so unlisted keys are skipped,
 * and a single record is also accepted where an array is expected.
 */
#pragma once
// What the tool prints for networks (`container network list --format json`, `container network
// inspect`) and the Engine API Network an Apple host answers in its place.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/apple_container/error.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::apple_container::network {

// mode and plugin are optional so map_network can tell absent from present; labels and options
// default to empty maps, so Labels and Options are always objects.
struct AcNetworkConfiguration {
  std::string name;
  std::optional<std::string> mode;
  std::optional<std::string> plugin;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> options;
};

// Only configuration is read; any other key the tool prints is skipped.
struct AcNetwork {
  AcNetworkConfiguration configuration;
};

// The error carries the reader's parse message; an empty array is a success.
std::expected<std::vector<AcNetwork>, error::AppleContainerError> read_networks(std::string_view output);
ipc::Json map_network(const AcNetwork& network);
std::expected<ipc::Json, error::AppleContainerError> parse_list(std::string_view output);

}  // namespace kestrelyn::apple_container::network

namespace kestrelyn::ipc {

template <>
struct RecordDecl<apple_container::network::AcNetworkConfiguration> {
  using R = apple_container::network::AcNetworkConfiguration;
  static constexpr std::string_view name = "AcNetworkConfiguration";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("name", &R::name), optional_defaulted_null("mode", &R::mode),
                           optional_defaulted_null("plugin", &R::plugin), defaulted("labels", &R::labels),
                           defaulted("options", &R::options));
  }
};

template <>
struct RecordDecl<apple_container::network::AcNetwork> {
  using R = apple_container::network::AcNetwork;
  static constexpr std::string_view name = "AcNetwork";
  static constexpr std::string_view doc = "";
  // configuration is required, so one entry without it fails the whole read.
  static constexpr auto fields() { return std::make_tuple(required("configuration", &R::configuration)); }
};

}  // namespace kestrelyn::ipc
