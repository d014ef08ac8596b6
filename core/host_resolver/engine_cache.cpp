/*
 * Hands out engine clients from a map keyed by endpoint id, guarded by one mutex that is held only
 * for a lookup, insert or erase and never across a co_await. The state sits behind a shared_ptr
 * that each call of get_engine_from copies, so a suspended call keeps the map and its options
 * alive even if the cache itself is destroyed meanwhile. A cached client is reused without a ping
 * while its recent answer vouches for it; otherwise it is pinged under ping_limit and evicted on
 * failure. A new client enters the map only after its first ping succeeds, and Apple container
 * endpoints bypass the map entirely.
 */
#include "core/host_resolver/engine_cache.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/sync/adaptive_mutex.hpp"
#include "core/async/deadline.hpp"

namespace kestrelyn::host_resolver {

// std::less<> allows lookup by string_view, as clear and contains do, without building a
// std::string.
struct EngineClientCache::State {
  EngineCacheOptions options;
  mutable base::sync::AdaptiveMutex mutex;
  std::map<std::string, std::shared_ptr<docker::DockerClient>, std::less<>> clients;
};

namespace {

using State = EngineClientCache::State;

constexpr std::string_view kConnectionTimeout = "docker connection timeout";

// A copy of the shared_ptr is returned, so the caller can use the client after the lock is
// released, even if it is evicted meanwhile.
std::shared_ptr<docker::DockerClient> cached(State& state, const std::string& key) {
  std::lock_guard lock(state.mutex);
  auto found = state.clients.find(key);
  return found == state.clients.end() ? nullptr : found->second;
}

// Drops the entry only while it still holds this client: a concurrent caller may already have
// put a fresh one there.
void evict(State& state, const std::string& key, const std::shared_ptr<docker::DockerClient>& client) {
  std::lock_guard lock(state.mutex);
  auto found = state.clients.find(key);
  if (found != state.clients.end() && found->second == client) state.clients.erase(found);
}

// The engine answered this client within the moment its answers vouch for, and nothing since
// says it went away.
bool answered_lately(State& state, docker::DockerClient& client) {
  auto answered = client.last_answer();
  if (!answered) return false;
  // With answer_vouches_for at 1s, an answer 0.4s ago skips the ping if the connections are
  // intact, while one exactly 1s ago is pinged, because the comparison is >=.
  if (state.options.clock->steady_now() - *answered >= state.options.answer_vouches_for) return false;
  return client.connections_intact();
}

std::string local_default_socket() {
  const char* docker_host = std::getenv("DOCKER_HOST");
  if (docker_host != nullptr) {
    std::string_view value(docker_host);
    if (value.starts_with("unix://")) return std::string(value.substr(7));
  }
  return "/var/run/docker.sock";
}

std::expected<std::shared_ptr<docker::DockerClient>, docker::DockerError> open_client(
    const state::DockerClient& endpoint, const docker::ClientOptions& options) {
  if (const auto* local = std::get_if<state::DockerClient::Local>(&endpoint.value)) {
    return docker::DockerClient::open_unix(local->socket_path.value_or(local_default_socket()), options);
  }
  if (const auto* remote = std::get_if<state::DockerClient::Remote>(&endpoint.value)) {
    // An SSH forward's local end is an owner-only Unix socket.
    if (remote->address.starts_with("unix://")) return docker::DockerClient::open_unix(remote->address.substr(7), options);
    return docker::DockerClient::open_http(remote->address, options);
  }
  // Any endpoint reaching here must hold Tcp, or std::get throws std::bad_variant_access.
  const auto& tcp = std::get<state::DockerClient::Tcp>(endpoint.value);
  return docker::DockerClient::open_http(tcp.url, options);
}

enum class Check { UnlessAnsweredLately, Always };

boost::asio::awaitable<std::expected<engine::EngineHandle, HostResolveError>> get_engine_from(
    std::shared_ptr<State> state, state::DockerClient endpoint, Check check, async::CancellationToken token) {
  // Apple's tool is looked up on every call and never cached: there is no connection to keep.
  if (std::holds_alternative<state::DockerClient::AppleContainer>(endpoint.value)) {
    auto tool = apple_container::cli::AppleContainerCli::discover();
    if (!tool) co_return std::unexpected(HostResolveError::docker(apple_container::error::describe(tool.error())));
    co_return engine::EngineHandle{std::move(*tool)};
  }

  // clear_host and clear_wsl match on this key's text, so the shape of the id decides which
  // clients they drop.
  auto key = endpoint.id();
  auto limit = state->options.ping_limit;
  if (auto client = cached(*state, key)) {
    if (check == Check::UnlessAnsweredLately && answered_lately(*state, *client)) {
      co_return engine::EngineHandle{std::move(client)};
    }
    // An empty result means ping_limit passed first; otherwise it holds the ping's own result.
    auto pinged = co_await async::with_deadline(client->ping(token), limit);
    if (pinged && *pinged) co_return engine::EngineHandle{std::move(client)};
    // A caller that gave up says nothing about the engine: the entry stays.
    if (pinged && pinged->error().kind == docker::DockerErrorKind::Cancelled) {
      co_return std::unexpected(HostResolveError::docker(docker::describe(pinged->error())));
    }
    // A timeout or any other ping failure drops the entry and reports the generic timeout text,
    // whatever the cause.
    evict(*state, key, client);
    co_return std::unexpected(HostResolveError::docker(std::string(kConnectionTimeout)));
  }

  auto opened = open_client(endpoint, state->options.client);
  if (!opened) co_return std::unexpected(HostResolveError::docker(docker::describe(opened.error())));
  auto client = std::move(*opened);
  auto pinged = co_await async::with_deadline(client->ping(token), limit);
  // A new client that fails is never stored, so the next call opens a fresh one.
  if (!pinged) co_return std::unexpected(HostResolveError::docker(std::string(kConnectionTimeout)));
  if (!*pinged) co_return std::unexpected(HostResolveError::docker(docker::describe(pinged->error())));
  {
    std::lock_guard lock(state->mutex);
    // If a concurrent call stored a client for this key meanwhile, this one replaces it.
    state->clients.insert_or_assign(key, client);
  }
  co_return engine::EngineHandle{std::move(client)};
}

}  // namespace

EngineClientCache::EngineClientCache(EngineCacheOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  // The clients are made to share the cache's clock, so their answer stamps and answered_lately's
  // now are read from the same clock.
  state_->options.client.clock = state_->options.clock;
}

boost::asio::awaitable<std::expected<engine::EngineHandle, HostResolveError>> EngineClientCache::get_engine(
    state::DockerClient endpoint, async::CancellationToken token) {
  return get_engine_from(state_, std::move(endpoint), Check::UnlessAnsweredLately, std::move(token));
}

boost::asio::awaitable<std::expected<engine::EngineHandle, HostResolveError>> EngineClientCache::checked_engine(
    state::DockerClient endpoint, async::CancellationToken token) {
  return get_engine_from(state_, std::move(endpoint), Check::Always, std::move(token));
}

void EngineClientCache::clear(std::string_view key) {
  std::lock_guard lock(state_->mutex);
  // Clearing a key that is not present does nothing.
  if (auto found = state_->clients.find(key); found != state_->clients.end()) state_->clients.erase(found);
}

void EngineClientCache::clear_host(std::string_view host_id) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->clients, [host_id](const auto& entry) {
    const std::string& key = entry.first;
    // For host "abc", the keys "abc" and "abc:x" are dropped, while "abcd:x" is kept because the
    // character after the prefix must be ':'.
    return key == host_id || (key.starts_with(host_id) && key.size() > host_id.size() && key[host_id.size()] == ':');
  });
}

void EngineClientCache::clear_wsl() {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->clients, [](const auto& entry) {
    // Any key containing ":wsl2:" anywhere is dropped.
    return entry.first.find(":wsl2:") != std::string::npos;
  });
}

bool EngineClientCache::contains(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  return state_->clients.find(key) != state_->clients.end();
}

}  // namespace kestrelyn::host_resolver
