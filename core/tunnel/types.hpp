#pragma once
// A tunnel's identity and its row in the tunnel list, the two values every part of the tunnel
// module passes around.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::tunnel {

// At most one open tunnel per key. Ordered host, container, address, then port (texts by their
// bytes), which is the order of every listing.
struct TunnelKey {
  std::string host_id;
  std::string container_id;
  std::string host_ip;
  std::uint16_t host_port{};
  friend bool operator==(const TunnelKey&, const TunnelKey&) = default;
  friend auto operator<=>(const TunnelKey&, const TunnelKey&) = default;
};

// "hostId:containerId:hostIp:hostPort", also the id of the tunnel on the wire.
std::string display(const TunnelKey& key);

// One open tunnel as the tunnel list stores it.
struct TunnelStoreEntry {
  std::string host_id;
  std::string container_id;
  std::optional<std::string> container_name;
  std::string host_ip;
  std::uint16_t host_port{};
  std::uint16_t container_port{};
  std::string url;
  std::uint32_t pid{};
  std::string cloudflared_path;
  std::string created_at;  // RFC 3339 UTC with a "+00:00" offset; "" for rows older than the field
  friend bool operator==(const TunnelStoreEntry&, const TunnelStoreEntry&) = default;
};

TunnelKey key_from_entry(const TunnelStoreEntry& entry);

}  // namespace kestrelyn::tunnel

namespace kestrelyn::ipc {

template <>
struct RecordDecl<tunnel::TunnelStoreEntry> {
  static constexpr std::string_view name = "TunnelStoreEntry";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = tunnel::TunnelStoreEntry;
    return std::make_tuple(required("hostId", &T::host_id), required("containerId", &T::container_id),
                           optional_null("containerName", &T::container_name), required("hostIp", &T::host_ip),
                           required("hostPort", &T::host_port), required("containerPort", &T::container_port),
                           required("url", &T::url), required("pid", &T::pid),
                           required("cloudflaredPath", &T::cloudflared_path), required("createdAt", &T::created_at));
  }
};

}  // namespace kestrelyn::ipc
