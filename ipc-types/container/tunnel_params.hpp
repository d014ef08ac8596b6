#pragma once
// Parameters of the tunnel procedures. Nothing here has a default: `installIfMissing` and
// `allHosts` decide whether a tool is downloaded and which hosts are listed, so a caller says so.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// One published port of the container.
struct TunnelTargetSelector {
  std::optional<std::string> host_ip{};  // absent: match on the host port alone
  std::uint16_t host_port{};
  friend bool operator==(const TunnelTargetSelector&, const TunnelTargetSelector&) = default;
};

struct TunnelCreateParams {
  std::string container_id{};
  std::vector<TunnelTargetSelector> targets{};  // the tunnel manager refuses an empty list
  bool install_if_missing{};
  friend bool operator==(const TunnelCreateParams&, const TunnelCreateParams&) = default;
};

struct TunnelCloseParams {
  std::string container_id{};
  std::optional<std::string> host_ip{};
  std::uint16_t host_port{};
  friend bool operator==(const TunnelCloseParams&, const TunnelCloseParams&) = default;
};

struct TunnelCloseContainerParams {
  std::string container_id{};
  friend bool operator==(const TunnelCloseContainerParams&,
                         const TunnelCloseContainerParams&) = default;
};

struct TunnelTargetsParams {
  std::string container_id{};
  friend bool operator==(const TunnelTargetsParams&, const TunnelTargetsParams&) = default;
};

struct TunnelListParams {
  bool all_hosts{};  // true needs a request without a host selection
  friend bool operator==(const TunnelListParams&, const TunnelListParams&) = default;
};

// The installer and the status probe work on the daemon's own tool directory and take nothing;
// their records have an empty field list so that any object reads.
struct TunnelInstallParams {
  friend bool operator==(const TunnelInstallParams&, const TunnelInstallParams&) = default;
};

struct TunnelStatusParams {
  friend bool operator==(const TunnelStatusParams&, const TunnelStatusParams&) = default;
};

template <>
struct RecordDecl<TunnelTargetSelector> {
  static constexpr std::string_view name = "TunnelTargetSelector";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("hostIp", &TunnelTargetSelector::host_ip),
                           required("hostPort", &TunnelTargetSelector::host_port));
  }
};

template <>
struct RecordDecl<TunnelCreateParams> {
  static constexpr std::string_view name = "TunnelCreateParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("containerId", &TunnelCreateParams::container_id),
                           required("targets", &TunnelCreateParams::targets),
                           required("installIfMissing", &TunnelCreateParams::install_if_missing));
  }
};

template <>
struct RecordDecl<TunnelCloseParams> {
  static constexpr std::string_view name = "TunnelCloseParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("containerId", &TunnelCloseParams::container_id),
                           optional_null("hostIp", &TunnelCloseParams::host_ip),
                           required("hostPort", &TunnelCloseParams::host_port));
  }
};

template <>
struct RecordDecl<TunnelCloseContainerParams> {
  static constexpr std::string_view name = "TunnelCloseContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("containerId", &TunnelCloseContainerParams::container_id));
  }
};

template <>
struct RecordDecl<TunnelTargetsParams> {
  static constexpr std::string_view name = "TunnelTargetsParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("containerId", &TunnelTargetsParams::container_id));
  }
};

template <>
struct RecordDecl<TunnelListParams> {
  static constexpr std::string_view name = "TunnelListParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("allHosts", &TunnelListParams::all_hosts));
  }
};

template <>
struct RecordDecl<TunnelInstallParams> {
  static constexpr std::string_view name = "TunnelInstallParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TunnelStatusParams> {
  static constexpr std::string_view name = "TunnelStatusParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

}  // namespace kestrelyn::ipc
