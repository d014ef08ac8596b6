/*
 * Builds the SSH forwarding client configuration for a remote host as JSON, from its fields and
 * its decoded credential, and parses it with read_remote_client. It also chooses the host-key
 * policy from the saved key data.
 */
#include "core/host_resolver/ssh_remote_client.hpp"

#include <nlohmann/json.hpp>

#include "core/text/unicode_space.hpp"

namespace kestrelyn::host_resolver {

namespace {

std::string_view preference_text(runtime::RuntimePreference preference) {
  switch (preference) {
    case runtime::RuntimePreference::Auto: return "auto";
    case runtime::RuntimePreference::Docker: return "docker";
    case runtime::RuntimePreference::Podman: return "podman";
  }
  // Values outside the three listed cases read as "auto".
  return "auto";
}

}  // namespace

std::expected<forward::remote::RemoteClient, HostResolveError> build_remote_client(const RemoteTarget& target) {
  auto auth = decode_remote_auth(target);
  // A credential that cannot be decoded fails before any configuration is built.
  if (!auth) return std::unexpected(std::move(auth).error());

  nlohmann::json config = {
      {"username", target.username},
      {"address", target.address},
      {"port", target.port},
      {"auth", {{auth->kind == RemoteAuthKind::Key ? "publicKey" : "password", std::move(auth->secret)}}},
      {"runtimePreference", preference_text(target.runtime_preference)},
  };
  std::string_view socket_path;
  if (target.socket_path) socket_path = text::trim_unicode_space(*target.socket_path);
  // A missing or whitespace-only socket path becomes null with socketPathExplicit false.
  config["socketPath"] = socket_path.empty() ? nlohmann::json(nullptr) : nlohmann::json(socket_path);
  config["socketPathExplicit"] = !socket_path.empty();

  auto client = forward::remote::read_remote_client(config);
  if (!client) return std::unexpected(HostResolveError::other("build remote client: " + client.error()));
  return std::move(*client);
}

forward::host_key::HostKeyPolicy host_key_policy_for_host(const RemoteTarget& target) {
  // A pinned key needs both the algorithm and the fingerprint; if either is missing, the host is
  // untrusted.
  if (!target.host_key_algorithm || !target.host_key_fingerprint) return forward::host_key::HostKeyPolicy::untrusted();
  return forward::host_key::HostKeyPolicy::expect(*target.host_key_algorithm, *target.host_key_fingerprint);
}

}  // namespace kestrelyn::host_resolver
