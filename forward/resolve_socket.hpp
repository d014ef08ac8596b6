#pragma once
// Where the container engine's socket lies on an SSH host, found over a short-lived probe
// session of its own.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "forward/error.hpp"
#include "forward/host_key/host_key.hpp"
#include "forward/remote/remote_client.hpp"
#include "forward/ssh/limits.hpp"

namespace kestrelyn::forward {

// Opens the probe session (host key checked, authenticated), runs the probes one after the
// other and drops the session. The session lives on a thread of its own; the caller's
// executor only waits. Failures of the session are those of connect_authenticated, unchanged.
boost::asio::awaitable<std::expected<std::string, error::ForwardError>> resolve_remote_socket_path_with_policy(
    remote::RemoteClient client, host_key::HostKeyPolicy policy, ssh::SessionLimits limits = {});

}  // namespace kestrelyn::forward
