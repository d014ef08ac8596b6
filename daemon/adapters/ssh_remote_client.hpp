#pragma once
// A saved SSH host as the forward library wants it: its remote client and the host key its
// server must present.

#include <expected>

#include "core/host_resolver/error.hpp"
#include "core/host_resolver/target.hpp"
#include "forward/host_key/host_key.hpp"
#include "forward/remote/remote_client.hpp"

namespace kestrelyn::adapters {

// The credential decoded and used as its auth type says; a blank socket path leaves the
// forward library's default, a set one is used without probing.
std::expected<forward::remote::RemoteClient, host_resolver::HostResolveError> build_remote_client(
    const host_resolver::RemoteTarget& target);

// The stored key when both its algorithm and its fingerprint are stored (an empty text counts
// as stored); otherwise no key is trusted, and every session to the host fails as untrusted.
forward::host_key::HostKeyPolicy host_key_policy_for_host(const host_resolver::RemoteTarget& target);

}  // namespace kestrelyn::adapters
