#pragma once
// One live engine client per endpoint key, checked with a short ping when it is handed out and
// dropped when that check fails, so the next request connects afresh. A client whose engine
// answered it a moment ago, over connections that are all still open, is handed out without
// the ping: an engine that went away has closed them, and one that froze is found by the
// check once the moment has passed.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/docker/client.hpp"
#include "core/engine/engine_handle.hpp"
#include "core/host_resolver/error.hpp"
#include "core/state/engine_endpoint.hpp"
#include "base/time/clock.hpp"

namespace kestrelyn::host_resolver {

struct EngineCacheOptions {
  std::chrono::milliseconds ping_limit{std::chrono::seconds(2)};
  // How long an answer of the engine stands in for the ping.
  std::chrono::milliseconds answer_vouches_for{std::chrono::seconds(1)};
  // Read for that moment; the clients made here stamp their answers with it too.
  std::shared_ptr<const base::time::Clock> clock{base::time::system_clock()};
  docker::ClientOptions client;
};

class EngineClientCache {
 public:
  explicit EngineClientCache(EngineCacheOptions options = {});

  // A client that answered its ping within the limit, or a moment ago. Failures are of the Docker kind:
  // "docker connection timeout" for a cached client that stopped answering (its entry is
  // dropped) and for a new one that does not answer in time, the client's own text otherwise.
  boost::asio::awaitable<std::expected<engine::EngineHandle, HostResolveError>> get_engine(
      state::DockerClient endpoint, async::CancellationToken token);

  // As get_engine, always with the ping: a forward's tunnel can die while the connections
  // through it still look open for a while.
  boost::asio::awaitable<std::expected<engine::EngineHandle, HostResolveError>> checked_engine(
      state::DockerClient endpoint, async::CancellationToken token);

  void clear(std::string_view key);
  // Drops every client of one saved host, whatever its address: the host was changed or removed.
  void clear_host(std::string_view host_id);
  // Drops every WSL engine's client.
  void clear_wsl();
  bool contains(std::string_view key) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrelyn::host_resolver
