/*
 * Has the fields of the host parameters minus credential, plus id and created_at. Its optional
 * keys use plain optional_null rather than the defaulted form the parameters use.
 * runtimePreference is a required string here, even though the parameters carry it as optional.
 */
#pragma once
// One saved host as the host procedures return it. The secret is never part of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/host/host_kinds.hpp"

namespace kestrelyn::ipc {

struct HostSummary {
  std::string id;
  std::string label;
  std::string icon;
  HostConnectionType connection_type{};
  std::string address;
  std::uint16_t port{};
  // May be null, as authType may, for hosts that have no SSH user.
  std::optional<std::string> username;
  std::optional<HostAuthType> auth_type;
  std::optional<std::string> socket_path;
  // A plain string, unlike in the request bodies, so this key is required in every summary.
  std::string runtime_preference;
  std::optional<std::string> host_key_algorithm;
  std::optional<std::string> host_key_fingerprint;
  // Optional, so a host with no recorded creation time still decodes.
  std::optional<std::string> created_at;

  friend bool operator==(const HostSummary&, const HostSummary&) = default;
};

template <>
struct RecordDecl<HostSummary> {
  static constexpr std::string_view name = "HostSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = HostSummary;
    return std::make_tuple(required("id", &T::id),
                           required("label", &T::label),
                           required("icon", &T::icon),
                           required("connectionType", &T::connection_type),
                           required("address", &T::address),
                           required("port", &T::port),
                           optional_null("username", &T::username),
                           optional_null("authType", &T::auth_type),
                           optional_null("socketPath", &T::socket_path),
                           required("runtimePreference", &T::runtime_preference),
                           optional_null("hostKeyAlgorithm", &T::host_key_algorithm),
                           optional_null("hostKeyFingerprint", &T::host_key_fingerprint),
                           optional_null("createdAt", &T::created_at));
  }
};

}  // namespace kestrelyn::ipc
