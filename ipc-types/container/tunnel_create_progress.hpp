/*
 * Six record types, one per frame kind, are wrapped in a std::variant and encoded with an inner
 * "type" tag, so each frame is a single object with the tag beside its fields, e.g.
 * {"type":"completed","activeCount":2}. Active and AlreadyActive both embed a full TunnelInfo
 * whose encoding comes from that record's own declaration. The field-less InstallingCloudflared
 * frame encodes as the tag alone.
 */
#pragma once
// Progress of a tunnel creation, one value per stream frame.

#include <cstdint>
#include <string>
#include <variant>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/tunnel_info.hpp"

namespace kestrelyn::ipc {

struct TunnelCreateResolvingTargets {
  std::uint32_t count{};  // targets requested
  friend bool operator==(const TunnelCreateResolvingTargets&,
                         const TunnelCreateResolvingTargets&) = default;
};

struct TunnelCreateInstallingCloudflared {
  friend bool operator==(const TunnelCreateInstallingCloudflared&,
                         const TunnelCreateInstallingCloudflared&) = default;
};

struct TunnelCreateStarting {
  std::string host_id{};
  std::string host_ip{};
  // Both ports are 16-bit unsigned, so these fields cannot hold a negative port or one above
  // 65535.
  std::uint16_t host_port{};
  std::uint16_t container_port{};
  friend bool operator==(const TunnelCreateStarting&, const TunnelCreateStarting&) = default;
};

struct TunnelCreateActive {
  TunnelInfo tunnel{};
  friend bool operator==(const TunnelCreateActive&, const TunnelCreateActive&) = default;
};

// Same shape as TunnelCreateActive but a separate type, so the variant index, and with it the tag,
// tells a reader whether the tunnel is new or was already active.
struct TunnelCreateAlreadyActive {
  TunnelInfo tunnel{};
  friend bool operator==(const TunnelCreateAlreadyActive&,
                         const TunnelCreateAlreadyActive&) = default;
};

// Since activeCount counts new and already active tunnels alike, a run over 3 targets where 1 was
// already active and 2 were started ends with activeCount 3.
struct TunnelCreateCompleted {
  std::uint32_t active_count{};  // targets with a tunnel now, new or already active
  friend bool operator==(const TunnelCreateCompleted&, const TunnelCreateCompleted&) = default;
};

// A default-constructed frame holds ResolvingTargets with count 0, the first alternative.
struct TunnelCreateProgress {
  std::variant<TunnelCreateResolvingTargets, TunnelCreateInstallingCloudflared,
               TunnelCreateStarting, TunnelCreateActive, TunnelCreateAlreadyActive,
               TunnelCreateCompleted>
      value{};
  friend bool operator==(const TunnelCreateProgress&, const TunnelCreateProgress&) = default;
};

template <>
struct RecordDecl<TunnelCreateResolvingTargets> {
  static constexpr std::string_view name = "TunnelCreateResolvingTargets";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("count", &TunnelCreateResolvingTargets::count));
  }
};

template <>
struct RecordDecl<TunnelCreateInstallingCloudflared> {
  static constexpr std::string_view name = "TunnelCreateInstallingCloudflared";
  static constexpr std::string_view doc = "";
  // With no fields, this frame encodes as just {"type":"installingCloudflared"}.
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TunnelCreateStarting> {
  static constexpr std::string_view name = "TunnelCreateStarting";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("hostId", &TunnelCreateStarting::host_id),
                           required("hostIp", &TunnelCreateStarting::host_ip),
                           required("hostPort", &TunnelCreateStarting::host_port),
                           required("containerPort", &TunnelCreateStarting::container_port));
  }
};

template <>
struct RecordDecl<TunnelCreateActive> {
  static constexpr std::string_view name = "TunnelCreateActive";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("tunnel", &TunnelCreateActive::tunnel));
  }
};

template <>
struct RecordDecl<TunnelCreateAlreadyActive> {
  static constexpr std::string_view name = "TunnelCreateAlreadyActive";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("tunnel", &TunnelCreateAlreadyActive::tunnel));
  }
};

template <>
struct RecordDecl<TunnelCreateCompleted> {
  static constexpr std::string_view name = "TunnelCreateCompleted";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("activeCount", &TunnelCreateCompleted::active_count));
  }
};

template <>
struct UnionDecl<TunnelCreateProgress> {
  static constexpr std::string_view name = "TunnelCreateProgress";
  static constexpr std::string_view doc = "";
  static constexpr UnionStyle style = UnionStyle::InnerTag;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "";
  // VariantName holds no type, so these entries match the variant's alternatives by position; a
  // new frame kind must go in at the same index in both lists.
  static constexpr std::array variants = {
      VariantName{"resolvingTargets", "ResolvingTargets"},
      VariantName{"installingCloudflared", "InstallingCloudflared"},
      VariantName{"starting", "Starting"},
      VariantName{"active", "Active"},
      VariantName{"alreadyActive", "AlreadyActive"},
      VariantName{"completed", "Completed"},
  };
};

}  // namespace kestrelyn::ipc
