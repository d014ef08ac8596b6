#pragma once
// Which published ports of a container a quick tunnel can serve. cloudflared runs on the
// daemon's machine and reaches the port over loopback, so the engine must publish ports here,
// the container must run, and the port must be TCP on a loopback or wildcard address. Pure
// functions over records the caller fetched.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/state/engine_endpoint.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/tunnel_params.hpp"
#include "ipc-types/container/tunnel_target.hpp"

namespace kestrelyn::tunnel {

// None when the host's engine publishes ports on this machine; RemoteDockerHost for SSH and
// Apple hosts, NonLoopbackTcpDockerHost for a TCP engine elsewhere.
std::optional<ipc::TunnelIneligibleReason> host_is_daemon_local(const state::DockerClient& endpoint);

// Every port of the engine's inspect record, each marked eligible or with its reason. The port
// map is NetworkSettings.Ports when present (even empty), else HostConfig.PortBindings.
// `host_reason` none means the host can carry tunnels.
std::vector<ipc::TunnelTarget> targets_from_inspect(std::string host_id,
                                                    std::optional<ipc::TunnelIneligibleReason> host_reason,
                                                    const ipc::Json& inspect);

// The address cloudflared connects to for a bind address: "localhost" for the wildcard and empty
// text, "[::1]" for IPv6, the address itself for IPv4 loopback; InvalidParam otherwise.
std::expected<std::string, error::CoreError> bind_address_for_host_ip(std::string_view host_ip);

// InvalidParam for the network modes "host" and "container:…", whose ports are not the container's own.
std::expected<void, error::CoreError> reject_unsupported_network_mode(const ipc::Json& inspect);

// The one target a selector means; when several match, the one eligible among them.
std::expected<const ipc::TunnelTarget*, error::CoreError> select_target(const std::vector<ipc::TunnelTarget>& targets,
                                                                        const ipc::TunnelTargetSelector& selector);

// The creation's checks of a container already inspected: its mode, then each selector's target,
// which must be eligible. The picked targets in selector order.
std::expected<std::vector<ipc::TunnelTarget>, error::CoreError> pick_targets(
    const std::string& host_id, const ipc::Json& inspect, const std::vector<ipc::TunnelTargetSelector>& selectors);

}  // namespace kestrelyn::tunnel
