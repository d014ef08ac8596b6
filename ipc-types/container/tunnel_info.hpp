#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// One quick tunnel. `managed` is false for a tunnel recovered from an earlier daemon run whose
// cloudflared process this daemon did not start.
struct TunnelInfo {
  std::string id{};  // hostId, containerId, hostIp and hostPort joined by ":"
  std::string host_id{};
  std::string container_id{};
  std::optional<std::string> container_name{};
  std::string host_ip{};
  std::uint16_t host_port{};
  std::uint16_t container_port{};
  std::string url{};  // the public address cloudflared reported
  std::optional<std::uint32_t> pid{};
  std::string created_at{};  // RFC 3339 UTC
  bool managed{};
  friend bool operator==(const TunnelInfo&, const TunnelInfo&) = default;
};

template <>
struct RecordDecl<TunnelInfo> {
  static constexpr std::string_view name = "TunnelInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("id", &TunnelInfo::id),
                           required("hostId", &TunnelInfo::host_id),
                           required("containerId", &TunnelInfo::container_id),
                           optional_null("containerName", &TunnelInfo::container_name),
                           required("hostIp", &TunnelInfo::host_ip),
                           required("hostPort", &TunnelInfo::host_port),
                           required("containerPort", &TunnelInfo::container_port),
                           required("url", &TunnelInfo::url),
                           optional_null("pid", &TunnelInfo::pid),
                           required("createdAt", &TunnelInfo::created_at),
                           required("managed", &TunnelInfo::managed));
  }
};

}  // namespace kestrelyn::ipc
