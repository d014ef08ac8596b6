/*
 * Lists the reasons a published port can be refused and gives each reason two names: a diagnostic
 * name for messages and a camelCase wire string. It also declares the per-port record, which pairs
 * an eligibility flag with an optional reason. The same eight enumerators appear in the enum, in
 * the switch and in the values array, so a new reason must be added in all three places. The two
 * names differ only in the case of the first letter, e.g. RemoteDockerHost and "remoteDockerHost".
 */
#pragma once
// A published port of a container and whether a quick tunnel can serve it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

enum class TunnelIneligibleReason {
  Udp,
  MissingHostPort,
  NonLoopbackBindIp,
  RemoteDockerHost,
  NonLoopbackTcpDockerHost,
  WslUnsupportedInDaemon,
  WslPortUnreachable,
  ContainerNotRunning,
};

// The enumerator's own name ("RemoteDockerHost"), which refusal messages show instead of the
// wire string.
constexpr std::string_view diagnostic_name(TunnelIneligibleReason reason) {
  // Every enumerator has a case, so the trailing return is reached only for a value outside the
  // enum, such as one cast from an integer. That value gets an empty name.
  switch (reason) {
    case TunnelIneligibleReason::Udp: return "Udp";
    case TunnelIneligibleReason::MissingHostPort: return "MissingHostPort";
    case TunnelIneligibleReason::NonLoopbackBindIp: return "NonLoopbackBindIp";
    case TunnelIneligibleReason::RemoteDockerHost: return "RemoteDockerHost";
    case TunnelIneligibleReason::NonLoopbackTcpDockerHost: return "NonLoopbackTcpDockerHost";
    case TunnelIneligibleReason::WslUnsupportedInDaemon: return "WslUnsupportedInDaemon";
    case TunnelIneligibleReason::WslPortUnreachable: return "WslPortUnreachable";
    case TunnelIneligibleReason::ContainerNotRunning: return "ContainerNotRunning";
  }
  return "";
}

struct TunnelTarget {
  std::string host_id{};
  std::string container_id{};
  std::optional<std::string> container_name{};
  std::string host_ip{};
  // An unsigned 16-bit field, so any port from 0 to 65535 fits.
  std::uint16_t host_port{};
  std::uint16_t container_port{};
  std::string protocol{};  // as the engine reports it
  // The record does not tie eligible to ineligible_reason, since both are separate fields, so
  // whoever fills a target keeps the two consistent.
  bool eligible{};
  std::optional<TunnelIneligibleReason> ineligible_reason{};  // absent when eligible
  friend bool operator==(const TunnelTarget&, const TunnelTarget&) = default;
};

template <>
struct EnumDecl<TunnelIneligibleReason> {
  static constexpr std::string_view name = "TunnelIneligibleReason";
  static constexpr std::string_view doc = "";
  // Each pair names its enumerator explicitly, so an entry's meaning does not depend on its
  // position in the array.
  static constexpr std::array values = {
      std::pair{TunnelIneligibleReason::Udp, std::string_view{"udp"}},
      std::pair{TunnelIneligibleReason::MissingHostPort, std::string_view{"missingHostPort"}},
      std::pair{TunnelIneligibleReason::NonLoopbackBindIp, std::string_view{"nonLoopbackBindIp"}},
      std::pair{TunnelIneligibleReason::RemoteDockerHost, std::string_view{"remoteDockerHost"}},
      std::pair{TunnelIneligibleReason::NonLoopbackTcpDockerHost,
                std::string_view{"nonLoopbackTcpDockerHost"}},
      std::pair{TunnelIneligibleReason::WslUnsupportedInDaemon,
                std::string_view{"wslUnsupportedInDaemon"}},
      std::pair{TunnelIneligibleReason::WslPortUnreachable, std::string_view{"wslPortUnreachable"}},
      std::pair{TunnelIneligibleReason::ContainerNotRunning,
                std::string_view{"containerNotRunning"}},
  };
};

template <>
struct RecordDecl<TunnelTarget> {
  static constexpr std::string_view name = "TunnelTarget";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // Only containerName and ineligibleReason may be null; all other keys are required.
    return std::make_tuple(required("hostId", &TunnelTarget::host_id),
                           required("containerId", &TunnelTarget::container_id),
                           optional_null("containerName", &TunnelTarget::container_name),
                           required("hostIp", &TunnelTarget::host_ip),
                           required("hostPort", &TunnelTarget::host_port),
                           required("containerPort", &TunnelTarget::container_port),
                           required("protocol", &TunnelTarget::protocol),
                           required("eligible", &TunnelTarget::eligible),
                           optional_null("ineligibleReason", &TunnelTarget::ineligible_reason));
  }
};

}  // namespace kestrelyn::ipc
