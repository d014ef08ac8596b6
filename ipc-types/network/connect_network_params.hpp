/*
 * Declares the request record for attaching a container to a network, together with the codec
 * descriptions that give each member its camelCase wire key. ConnectNetworkParams names the
 * network in `id` and nests a ConnectNetworkConfig. That config names the container and may carry
 * one EndpointConfig, which in turn may carry one EndpointIpamConfig. Each RecordDecl
 * specialization lists the fields of one of these levels. Only `id`, `config` and `container` are
 * declared required; every endpoint member is an std::optional, so an absent key stays distinct
 * from an empty string, a zero or an empty list.
 */
#pragma once
// Parameters of connecting a container to a network. The endpoint settings are copied as they
// are into the engine's endpoint settings; keys keep our camelCase (`networkId`, not the
// engine's `NetworkID`), and a key spelled the engine's way is unknown and dropped.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Static address requests for the endpoint, nested in EndpointConfig::ipam_config.
struct EndpointIpamConfig {
  std::optional<std::string> ipv4_address{};
  std::optional<std::string> ipv6_address{};
  std::optional<std::vector<std::string>> link_local_ips{};
  friend bool operator==(const EndpointIpamConfig&, const EndpointIpamConfig&) = default;
};

struct EndpointConfig {
  std::optional<EndpointIpamConfig> ipam_config{};
  std::optional<std::vector<std::string>> links{};
  std::optional<std::vector<std::string>> aliases{};
  std::optional<std::string> network_id{};
  std::optional<std::string> endpoint_id{};
  std::optional<std::string> gateway{};
  std::optional<std::string> ip_address{};
  // Prefix lengths are signed 64-bit integers, so the type alone does not bound them to 0–32 or
  // 0–128.
  std::optional<std::int64_t> ip_prefix_len{};
  std::optional<std::string> ipv6_gateway{};
  std::optional<std::string> global_ipv6_address{};
  std::optional<std::int64_t> global_ipv6_prefix_len{};
  std::optional<std::string> mac_address{};
  // std::map holds each option key at most once and keeps the keys in sorted order.
  std::optional<std::map<std::string, std::string>> driver_opts{};
  friend bool operator==(const EndpointConfig&, const EndpointConfig&) = default;
};

struct ConnectNetworkConfig {
  std::string container{};  // identifier or name
  std::optional<EndpointConfig> endpoint_config{};
  friend bool operator==(const ConnectNetworkConfig&, const ConnectNetworkConfig&) = default;
};

struct ConnectNetworkParams {
  std::string id{};  // the network
  ConnectNetworkConfig config{};
  friend bool operator==(const ConnectNetworkParams&, const ConnectNetworkParams&) = default;
};

// The defaulted equality operators above compare every member, including nested optionals, so two
// records with one absent and one empty field differ.
template <>
struct RecordDecl<EndpointIpamConfig> {
  static constexpr std::string_view name = "EndpointIpamConfig";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("ipv4Address", &EndpointIpamConfig::ipv4_address),
                           optional_null("ipv6Address", &EndpointIpamConfig::ipv6_address),
                           optional_null("linkLocalIps", &EndpointIpamConfig::link_local_ips));
  }
};

template <>
struct RecordDecl<EndpointConfig> {
  static constexpr std::string_view name = "EndpointConfig";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // The list covers all thirteen EndpointConfig members one to one; a member added to the struct
    // must also be listed here to get a wire key.
    return std::make_tuple(
        optional_null("ipamConfig", &EndpointConfig::ipam_config),
        optional_null("links", &EndpointConfig::links),
        optional_null("aliases", &EndpointConfig::aliases),
        optional_null("networkId", &EndpointConfig::network_id),
        optional_null("endpointId", &EndpointConfig::endpoint_id),
        optional_null("gateway", &EndpointConfig::gateway),
        optional_null("ipAddress", &EndpointConfig::ip_address),
        optional_null("ipPrefixLen", &EndpointConfig::ip_prefix_len),
        optional_null("ipv6Gateway", &EndpointConfig::ipv6_gateway),
        optional_null("globalIpv6Address", &EndpointConfig::global_ipv6_address),
        optional_null("globalIpv6PrefixLen", &EndpointConfig::global_ipv6_prefix_len),
        optional_null("macAddress", &EndpointConfig::mac_address),
        optional_null("driverOpts", &EndpointConfig::driver_opts));
  }
};

template <>
struct RecordDecl<ConnectNetworkConfig> {
  static constexpr std::string_view name = "ConnectNetworkConfig";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // `container` is the only required key of the nested config; `endpointConfig` may be left out.
    return std::make_tuple(required("container", &ConnectNetworkConfig::container),
                           optional_null("endpointConfig", &ConnectNetworkConfig::endpoint_config));
  }
};

template <>
struct RecordDecl<ConnectNetworkParams> {
  static constexpr std::string_view name = "ConnectNetworkParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // Both keys are required, so a call must send `config` even when only `container` is set
    // inside it.
    return std::make_tuple(required("id", &ConnectNetworkParams::id),
                           required("config", &ConnectNetworkParams::config));
  }
};

}  // namespace kestrelyn::ipc
