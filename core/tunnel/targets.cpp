/*
 * Turns a container's inspect record into tunnel targets and picks the ones a request names.
 * targets_from_inspect reads the port map through member and text_member, which treat a missing
 * key, a JSON null and a non-object alike, and gives each port binding the first reason that
 * applies: the host's reason or a stopped container, then protocol, host port and bind address.
 * select_target narrows those targets by host port and optional host IP, preferring the single
 * eligible candidate. pick_targets chains the network-mode check, target building and one
 * selection per selector, stopping at the first failure.
 */
#include "core/tunnel/targets.hpp"

#include <boost/url/parse.hpp>

#include "base/text/ascii.hpp"

namespace kestrelyn::tunnel {

using error::CoreError;
using ipc::TunnelIneligibleReason;
using ipc::TunnelTarget;

namespace {

// Digits with one optional leading "+", at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // The "+" is dropped before the length check, so "+8080" gives 8080 and a lone "+" is empty and
  // refused. Five digits keep the sum far inside unsigned; "65536" passes the length check but
  // fails the range check, and "00080" gives 80.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Null for a non-object, an absent key or a JSON null, so callers can chain lookups level by level
// without checking types; the pointer points into `object`.
const ipc::Json* member(const ipc::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// An absent or non-string value reads as "", so an Id or HostIp of another JSON type becomes empty
// text.
std::string text_member(const ipc::Json& object, const char* key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Inspect names carry leading slashes, and all of them are stripped: "/web" gives "web", while a
// name made only of slashes gives none.
std::optional<std::string> container_name(const ipc::Json& inspect) {
  const auto* name = member(inspect, "Name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  std::string_view text = name->get_ref<const std::string&>();
  while (text.starts_with('/')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Only a State.Running that is literally boolean true counts; a missing State, a missing Running
// or a non-boolean value means not running.
bool is_running(const ipc::Json& inspect) {
  const auto* state = member(inspect, "State");
  if (state == nullptr) return false;
  const auto* running = member(*state, "Running");
  return running != nullptr && running->is_boolean() && running->get<bool>();
}

// NetworkSettings.Ports wins whenever it is present and not null, even as an empty object, so
// HostConfig.PortBindings is read only when Ports is absent or null.
const ipc::Json* port_map(const ipc::Json& inspect) {
  if (const auto* settings = member(inspect, "NetworkSettings")) {
    if (const auto* ports = member(*settings, "Ports")) return ports;
  }
  if (const auto* config = member(inspect, "HostConfig")) {
    if (const auto* bindings = member(*config, "PortBindings")) return bindings;
  }
  return nullptr;
}

// Keeps the two fields in step: eligible exactly when there is no reason.
TunnelTarget with_reason(TunnelTarget target, std::optional<TunnelIneligibleReason> reason) {
  target.ineligible_reason = reason;
  target.eligible = !reason.has_value();
  return target;
}

}  // namespace

std::optional<TunnelIneligibleReason> host_is_daemon_local(const state::DockerClient& endpoint) {
  if (std::holds_alternative<state::DockerClient::Local>(endpoint.value)) return std::nullopt;
  const auto* tcp = std::get_if<state::DockerClient::Tcp>(&endpoint.value);
  if (tcp == nullptr) return TunnelIneligibleReason::RemoteDockerHost;
  const auto url = state::normalize_tcp_address(tcp->url);
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return TunnelIneligibleReason::NonLoopbackTcpDockerHost;
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
      if (parsed->host_ipv4_address().is_loopback()) return std::nullopt;
      break;
    case boost::urls::host_type::ipv6:
      if (parsed->host_ipv6_address().is_loopback()) return std::nullopt;
      break;
    case boost::urls::host_type::name:
      if (text::lower_ascii(parsed->host()) == "localhost") return std::nullopt;
      break;
    default: break;
  }
  return TunnelIneligibleReason::NonLoopbackTcpDockerHost;
}

std::vector<TunnelTarget> targets_from_inspect(std::string host_id, std::optional<TunnelIneligibleReason> host_reason,
                                               const ipc::Json& inspect) {
  std::vector<TunnelTarget> targets;
  const auto* ports = port_map(inspect);
  // A missing or non-object port map yields no targets rather than an error.
  if (ports == nullptr || !ports->is_object()) return targets;
  TunnelTarget common;
  common.host_id = std::move(host_id);
  common.container_id = text_member(inspect, "Id");
  common.container_name = container_name(inspect);
  // A stopped container's reason replaces the host's. `usable` then gates the per-port checks, so
  // each target records only the first reason that applies.
  const std::optional<TunnelIneligibleReason> base_reason =
      is_running(inspect) ? host_reason : std::optional(TunnelIneligibleReason::ContainerNotRunning);
  const bool usable = !base_reason.has_value();

  for (const auto& [key, bindings] : ports->items()) {
    // Keys look like "80/tcp": the port comes before the slash and the protocol after it,
    // lowercased. An unparseable port gives container_port 0, and a key without a slash gets an
    // empty protocol, which is not "tcp".
    const auto slash = key.find('/');
    TunnelTarget target = common;
    target.container_port = parse_port(std::string_view(key).substr(0, slash)).value_or(0);
    target.protocol = slash == std::string::npos ? std::string() : text::lower_ascii(key.substr(slash + 1));
    const bool tcp = target.protocol == "tcp";
    // A port that is exposed but not published (null or empty bindings) still yields one target,
    // so listings show it. On a usable container it gets MissingHostPort for TCP and Udp for any
    // other protocol.
    if (!bindings.is_array() || bindings.empty()) {
      std::optional<TunnelIneligibleReason> reason = base_reason;
      if (usable) reason = tcp ? TunnelIneligibleReason::MissingHostPort : TunnelIneligibleReason::Udp;
      targets.push_back(with_reason(std::move(target), reason));
      continue;
    }
    for (const auto& binding : bindings) {
      TunnelTarget one = target;
      one.host_ip = text_member(binding, "HostIp");
      const auto* port_text = member(binding, "HostPort");
      std::optional<std::uint16_t> port;
      // HostPort is text in inspect records. A non-string or unparseable value leaves host_port 0,
      // which TCP reports as MissingHostPort.
      if (port_text != nullptr && port_text->is_string()) port = parse_port(port_text->get_ref<const std::string&>());
      one.host_port = port.value_or(0);
      std::optional<TunnelIneligibleReason> reason = base_reason;
      if (usable) {
        if (!tcp) {
          reason = TunnelIneligibleReason::Udp;
        } else if (!port) {
          reason = TunnelIneligibleReason::MissingHostPort;
        } else if (!bind_address_for_host_ip(one.host_ip)) {
          reason = TunnelIneligibleReason::NonLoopbackBindIp;
        }
      }
      targets.push_back(with_reason(std::move(one), reason));
    }
  }
  return targets;
}

std::expected<std::string, CoreError> bind_address_for_host_ip(std::string_view host_ip) {
  if (host_ip.empty() || host_ip == "0.0.0.0") return std::string("localhost");
  if (host_ip == "::" || host_ip == "::1") return std::string("[::1]");
  if (host_ip.starts_with("127.")) return std::string(host_ip);
  return std::unexpected(CoreError::invalid_param("port bind IP is not loopback: " + std::string(host_ip)));
}

std::expected<void, CoreError> reject_unsupported_network_mode(const ipc::Json& inspect) {
  const auto* config = member(inspect, "HostConfig");
  // No HostConfig, or a missing or non-string NetworkMode (read as ""), passes the check.
  if (config == nullptr) return {};
  const auto mode = text_member(*config, "NetworkMode");
  if (mode == "host" || mode.starts_with("container:")) {
    return std::unexpected(CoreError::invalid_param("tunnel targets do not support Docker network mode: " + mode));
  }
  return {};
}

std::expected<const TunnelTarget*, CoreError> select_target(const std::vector<TunnelTarget>& targets,
                                                            const ipc::TunnelTargetSelector& selector) {
  // Matches on host port and, when one is given, on exact host IP text. Container port and
  // protocol are ignored, so a port published for both tcp and udp matches twice.
  std::vector<const TunnelTarget*> candidates;
  for (const auto& target : targets) {
    if (target.host_port != selector.host_port) continue;
    if (selector.host_ip && target.host_ip != *selector.host_ip) continue;
    candidates.push_back(&target);
  }
  const auto port = std::to_string(selector.host_port);
  if (candidates.empty()) return std::unexpected(CoreError::invalid_param("no tunnel target found for host port " + port));
  // A sole candidate is returned even when it is ineligible; pick_targets then reports its reason.
  if (candidates.size() == 1) return candidates.front();
  std::vector<const TunnelTarget*> eligible;
  for (const auto* candidate : candidates) {
    if (candidate->eligible) eligible.push_back(candidate);
  }
  if (eligible.size() == 1) return eligible.front();
  if (selector.host_ip) {
    return std::unexpected(
        CoreError::invalid_param("host port " + port + " and host IP " + *selector.host_ip + " matched multiple targets"));
  }
  if (eligible.empty()) {
    return std::unexpected(
        CoreError::invalid_param("host port " + port + " matches multiple bind IPs or protocols; specify hostIp"));
  }
  return std::unexpected(CoreError::invalid_param("host port " + port + " matches multiple bind IPs; specify hostIp"));
}

std::expected<std::vector<TunnelTarget>, CoreError> pick_targets(const std::string& host_id, const ipc::Json& inspect,
                                                                 const std::vector<ipc::TunnelTargetSelector>& selectors) {
  // The network mode is refused before any target is built.
  if (auto mode = reject_unsupported_network_mode(inspect); !mode) return std::unexpected(std::move(mode).error());
  // With no host reason, only the container's state and the ports decide eligibility here.
  const auto targets = targets_from_inspect(host_id, std::nullopt, inspect);
  std::vector<TunnelTarget> picked;
  // Each selector is resolved against the same targets, so two selectors naming one target both
  // pick it. The first failing selector fails the whole call and no partial list is returned.
  for (const auto& selector : selectors) {
    auto target = select_target(targets, selector);
    if (!target) return std::unexpected(std::move(target).error());
    const auto& chosen = **target;
    if (!chosen.eligible) {
      std::string_view reason = chosen.ineligible_reason ? ipc::diagnostic_name(*chosen.ineligible_reason) : "";
      return std::unexpected(CoreError::invalid_param("tunnel target " + chosen.host_ip + ":" +
                                                      std::to_string(chosen.host_port) + " is not eligible: " +
                                                      std::string(reason)));
    }
    picked.push_back(chosen);
  }
  return picked;
}

}  // namespace kestrelyn::tunnel
