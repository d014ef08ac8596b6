/*
 * Turns a saved SSH host into what the forward library needs: a remote client built from the
 * host's fields and its decoded credential, and a host-key policy built from the stored key.
 * build_remote_client copies each field across and maps the runtime preference through
 * forward_preference. host_key_policy_for_host chooses between trusting one stored key and
 * trusting none.
 */
#include "daemon/adapters/ssh_remote_client.hpp"

namespace kestrelyn::adapters {

namespace {

using forward::remote::Authentication;
using host_resolver::HostResolveError;
using host_resolver::RemoteTarget;

forward::remote::RuntimePreference forward_preference(runtime::RuntimePreference preference) {
  switch (preference) {
    case runtime::RuntimePreference::Auto: return forward::remote::RuntimePreference::Auto;
    case runtime::RuntimePreference::Docker: return forward::remote::RuntimePreference::Docker;
    case runtime::RuntimePreference::Podman: return forward::remote::RuntimePreference::Podman;
  }
  // Reached only for a value outside the three listed preferences; such a value falls back to
  // Auto.
  return forward::remote::RuntimePreference::Auto;
}

}  // namespace

std::expected<forward::remote::RemoteClient, HostResolveError> build_remote_client(const RemoteTarget& target) {
  auto auth = host_resolver::decode_remote_auth(target);
  if (!auth) return std::unexpected(std::move(auth).error());

  forward::remote::RemoteClientConfig config;
  config.username = target.username;
  config.address = target.address;
  config.port = target.port;
  // Any kind other than Key sends the secret as a password.
  if (auth->kind == host_resolver::RemoteAuthKind::Key) {
    config.auth = Authentication{Authentication::PublicKey{std::move(auth->secret)}};
  } else {
    config.auth = Authentication{Authentication::Password{std::move(auth->secret)}};
  }
  // A stored path is the user's choice and is used without probing; a blank one is tidied
  // away into the default when the client is made.
  config.socket_path = target.socket_path;
  config.socket_path_explicit = true;
  config.runtime_preference = forward_preference(target.runtime_preference);
  return forward::remote::RemoteClient::from_config(std::move(config));
}

forward::host_key::HostKeyPolicy host_key_policy_for_host(const RemoteTarget& target) {
  // Both parts must be present; an algorithm without a fingerprint, or a fingerprint without an
  // algorithm, still means untrusted.
  if (!target.host_key_algorithm || !target.host_key_fingerprint) return forward::host_key::HostKeyPolicy::untrusted();
  return forward::host_key::HostKeyPolicy::expect(*target.host_key_algorithm, *target.host_key_fingerprint);
}

}  // namespace kestrelyn::adapters
