/*
 * Declares the request record for creating a network and its address-management parts, with the
 * codec key lists for each. CreateNetworkParams holds the required name plus an optional driver,
 * flags, options, labels and IpamConfig. IpamConfig holds a pool driver, options and a list of
 * IpamConfigEntry pools. Every member except `name` is an std::optional declared with
 * optional_null, so a caller may leave any of them out.
 */
#pragma once
// Parameters of a network creation. The record keeps "not given" apart from false or empty;
// the network handler supplies the engine's defaults (driver "bridge", flags false).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// One address pool.
struct IpamConfigEntry {
  // Subnet, range and gateway are kept as text; nothing here parses or checks them as addresses.
  std::optional<std::string> subnet{};
  std::optional<std::string> ip_range{};
  std::optional<std::string> gateway{};
  // The engine calls these AuxiliaryAddresses; the wire key stays our own.
  std::optional<std::map<std::string, std::string>> aux_address{};
  friend bool operator==(const IpamConfigEntry&, const IpamConfigEntry&) = default;
};

// Address-management settings for the whole network; `config` lists its pools and `options` goes
// to the pool driver named in `driver`.
struct IpamConfig {
  std::optional<std::string> driver{};
  std::optional<std::vector<IpamConfigEntry>> config{};  // pools, in the order given
  std::optional<std::map<std::string, std::string>> options{};
  friend bool operator==(const IpamConfig&, const IpamConfig&) = default;
};

struct CreateNetworkParams {
  std::string name{};
  std::optional<std::string> driver{};
  // Each flag is optional<bool>, so an omitted `internal` differs from an explicit `"internal":
  // false`.
  std::optional<bool> internal{};
  std::optional<bool> attachable{};
  std::optional<bool> ingress{};
  std::optional<bool> enable_ipv6{};
  std::optional<IpamConfig> ipam{};
  std::optional<std::map<std::string, std::string>> options{};
  // Options and labels are separate maps, so the same key may appear in both.
  std::optional<std::map<std::string, std::string>> labels{};
  friend bool operator==(const CreateNetworkParams&, const CreateNetworkParams&) = default;
};

template <>
struct RecordDecl<IpamConfigEntry> {
  static constexpr std::string_view name = "IpamConfigEntry";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // `aux_address` is published under "auxAddress", a name distinct from its C++ member spelling.
    return std::make_tuple(optional_null("subnet", &IpamConfigEntry::subnet),
                           optional_null("ipRange", &IpamConfigEntry::ip_range),
                           optional_null("gateway", &IpamConfigEntry::gateway),
                           optional_null("auxAddress", &IpamConfigEntry::aux_address));
  }
};

template <>
struct RecordDecl<IpamConfig> {
  static constexpr std::string_view name = "IpamConfig";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("driver", &IpamConfig::driver),
                           optional_null("config", &IpamConfig::config),
                           optional_null("options", &IpamConfig::options));
  }
};

template <>
struct RecordDecl<CreateNetworkParams> {
  static constexpr std::string_view name = "CreateNetworkParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // `name` is the only required key, so `{"name": "x"}` alone is a complete request.
    return std::make_tuple(required("name", &CreateNetworkParams::name),
                           optional_null("driver", &CreateNetworkParams::driver),
                           optional_null("internal", &CreateNetworkParams::internal),
                           optional_null("attachable", &CreateNetworkParams::attachable),
                           optional_null("ingress", &CreateNetworkParams::ingress),
                           optional_null("enableIpv6", &CreateNetworkParams::enable_ipv6),
                           optional_null("ipam", &CreateNetworkParams::ipam),
                           optional_null("options", &CreateNetworkParams::options),
                           optional_null("labels", &CreateNetworkParams::labels));
  }
};

}  // namespace kestrelyn::ipc
