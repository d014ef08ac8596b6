#pragma once
// What the sampler and the alert engine ask of the daemon's hosts: a live engine for a host
// target, and the compose project of each container of a host. Both go through the adapter
// object's shared host resolution and connection caches, like the procedures do.

#include <memory>
#include <string>

#include "core/alerts/threshold_handler.hpp"
#include "core/time_series/host_resolver.hpp"

namespace kestrelyn::adapters {
class DaemonAdapters;
}

namespace kestrelyn::runtime {

class DaemonSampleHostResolver final : public time_series::TimeSeriesHostResolver {
 public:
  explicit DaemonSampleHostResolver(std::shared_ptr<adapters::DaemonAdapters> adapters)
      : adapters_(std::move(adapters)) {}

  boost::asio::awaitable<std::expected<host_resolver::ResolvedHostContext, host_resolver::HostResolveError>>
  resolve_host_context(host_resolver::HostResolutionTarget target, async::CancellationToken token) override;

 private:
  std::shared_ptr<adapters::DaemonAdapters> adapters_;
};

// Lists every container of the host that carries the compose project label, running or not.
class DaemonComposeResolver final : public alerts::ComposeProjectResolver {
 public:
  explicit DaemonComposeResolver(std::shared_ptr<adapters::DaemonAdapters> adapters)
      : adapters_(std::move(adapters)) {}

  // A host that cannot be resolved, or has no Docker engine, is a HostResolve error; a failing
  // or unreadable container list a DockerEvents error.
  boost::asio::awaitable<std::expected<alerts::ComposeProjects, alerts::AlertError>> lookup(
      std::string host_id, async::CancellationToken token) override;

 private:
  std::shared_ptr<adapters::DaemonAdapters> adapters_;
};

}  // namespace kestrelyn::runtime
