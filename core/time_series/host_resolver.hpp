#pragma once
// How the sampler and the alert engine turn one of their host targets into a live engine: the
// daemon answers with its shared host resolution and connection caches.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/host_resolver/error.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/host_resolver/target.hpp"

namespace kestrelyn::time_series {

class TimeSeriesHostResolver {
 public:
  virtual ~TimeSeriesHostResolver() = default;
  virtual boost::asio::awaitable<std::expected<host_resolver::ResolvedHostContext, host_resolver::HostResolveError>>
  resolve_host_context(host_resolver::HostResolutionTarget target, async::CancellationToken token) = 0;
};

}  // namespace kestrelyn::time_series
