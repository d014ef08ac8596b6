#pragma once
// The daemon's SSH forwards, one per saved SSH host and configuration. A host's forward is
// reused while it serves and its engine answers, and rebuilt when not; a changed host (another
// socket path, credential or host key) gets a new one, and updating or deleting the host drops
// it. Resolutions of one host that overlap share one build, so nobody is handed a forward that
// is about to be replaced.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/host_resolver/engine_cache.hpp"
#include "core/host_resolver/error.hpp"
#include "core/host_resolver/target.hpp"
#include "core/state/engine_endpoint.hpp"
#include "forward/ssh/limits.hpp"

namespace kestrelyn::adapters {

struct RemoteForwardOptions {
  // Where the forwards' sockets live: inside the owner-only data directory.
  std::filesystem::path socket_dir;
  forward::ssh::SessionLimits limits;
};

class RemoteForwards {
 public:
  // `engines` is the cache the forwards' engine clients live in; it is shared, not copied.
  RemoteForwards(RemoteForwardOptions options, host_resolver::EngineClientCache engines);

  // The `Remote` endpoint (the host's id and the forward's "unix://" address) of a forward that
  // serves the host's engine. Failures are of the Docker kind ("docker: resolve remote socket
  // path: ...", "docker: remote forward: ..."), or Other for a host whose client cannot be built.
  boost::asio::awaitable<std::expected<state::DockerClient, host_resolver::HostResolveError>> ensure(
      host_resolver::RemoteTarget target, async::CancellationToken token);

  // Closes the host's forward, if any, and forgets it: the host was changed or deleted.
  void drop_host(std::string_view host_id);

  // The number of hosts with a forward.
  std::size_t size() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrelyn::adapters
