#pragma once
// Whether a resolved host's engine is Docker or Podman, and which API version it reports, asked
// of the engine itself on every call.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/runtime/runtime.hpp"

namespace kestrelyn::host_resolver {

// The text detection falls back on: the address, or the socket path.
std::expected<std::string, error::CoreError> endpoint_text(const state::DockerClient& endpoint);

boost::asio::awaitable<std::expected<runtime::RuntimeContext, error::CoreError>> detect_runtime_context(
    std::shared_ptr<ResolvedHostContext> host, async::CancellationToken token);

}  // namespace kestrelyn::host_resolver
