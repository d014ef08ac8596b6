/*
 * Picks the engine endpoint a host target names and obtains a live engine handle for it. Local
 * targets branch on the connection type; socket mode chooses among candidate paths by existence,
 * and LocalSocketLookup remembers that choice as long as a path watch reports no change. Remote
 * targets have their credentials decoded and a forward ensured through HostResolverState before
 * get_engine is asked for the handle.
 */
#include "core/host_resolver/resolve.hpp"

#include <cstdlib>
#include <system_error>

#include "base/fs/home_directory.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::host_resolver {

namespace {

std::optional<std::string> runtime_dir_variable() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  // An unset XDG_RUNTIME_DIR, or one that is not valid UTF-8, is treated as absent.
  if (value == nullptr || base::text::utf8_error(value)) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> local_socket_candidates(runtime::RuntimePreference preference,
                                                 std::optional<std::string_view> configured) {
  auto runtime_dir = runtime_dir_variable();
  std::optional<std::string_view> dir;
  if (runtime_dir) dir = *runtime_dir;
  return runtime::build_local_socket_candidates(preference, configured, dir);
}

// The socket path the settings name, if any: the one candidate then.
std::optional<std::string_view> configured_socket(const PersistedLocalSettings& settings) {
  if (settings.docker_socket_path) return *settings.docker_socket_path;
  return std::nullopt;
}

}  // namespace

std::expected<std::shared_ptr<docker::DockerClient>, error::CoreError> ResolvedHostContext::docker() const {
  // Only the Docker alternative of the engine handle yields a client; any other engine gives a
  // HostResolve error.
  if (const auto* client = std::get_if<engine::EngineHandle::Docker>(&engine.value)) return *client;
  return std::unexpected(error::CoreError::host_resolve("this operation requires a Docker engine"));
}

std::string resolve_local_client_socket_path(runtime::RuntimePreference preference,
                                             std::optional<std::string_view> configured) {
  auto candidates = local_socket_candidates(preference, configured);
  // A single candidate is the answer whether it exists or not.
  if (candidates.size() == 1) return candidates.front();
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // The existence check uses an error code, so a path that cannot be checked counts as missing
    // and the loop moves on.
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  if (!candidates.empty()) return candidates.front();
  // The default Docker socket is used only when the candidate list is empty.
  return std::string(runtime::kDockerSocket);
}

std::string LocalSocketLookup::resolve(const PersistedLocalSettings& settings, base::fs::PathWatch& watch) {
  return first_existing(local_socket_candidates(settings.runtime_preference, configured_socket(settings)), watch);
}

std::string LocalSocketLookup::first_existing(const std::vector<std::string>& candidates,
                                              base::fs::PathWatch& watch) {
  // A single candidate is the answer whether it exists or not.
  if (candidates.size() == 1) return candidates.front();
  // The lock covers the comparison, the existence checks and the store, so concurrent callers
  // never see a half-built answer.
  std::lock_guard lock(mutex_);
  if (last_ && last_->candidates == candidates) {
    bool unchanged = true;
    // Only candidates that were actually looked at are compared. With candidates A, B, C and B
    // found, `looked_at` holds the numbers for A and B, so a change at C keeps the answer.
    for (std::size_t at = 0; at < last_->looked_at.size() && unchanged; ++at) {
      unchanged = watch.version(candidates[at]) == last_->looked_at[at];
    }
    if (unchanged) return last_->socket;
  }
  // Cleared before the look, so an answer that cannot be vouched for leaves no stale entry behind.
  last_.reset();
  Answer answer{candidates, {}, candidates.front()};
  bool vouched = true;
  for (const auto& candidate : candidates) {
    // The number is taken before the existence check, so a change after the look moves it and
    // invalidates the cache.
    auto seen = watch.version(candidate);
    if (seen) {
      answer.looked_at.push_back(*seen);
    } else {
      // A candidate the watch has no number for makes the answer unverifiable; it is still
      // returned but not cached.
      vouched = false;
    }
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) {
      answer.socket = candidate;
      break;
    }
  }
  auto socket = answer.socket;
  if (vouched) last_ = std::move(answer);
  return socket;
}

std::filesystem::path colima_socket_path(const std::filesystem::path& home) {
  return home / ".colima/default/docker.sock";
}

std::filesystem::path podman_machine_socket_path(const std::filesystem::path& home) {
  return home / ".local/share/containers/podman/machine/podman.sock";
}

std::expected<state::DockerClient, HostResolveError> resolve_managed_engine_client(
    const std::function<std::filesystem::path(const std::filesystem::path&)>& socket_path) {
  auto home = base::fs::home_directory();
  // A home directory that cannot be found fails with an Other error before the socket path is
  // built.
  if (!home) return std::unexpected(HostResolveError::other("cannot resolve the home directory"));
  return state::DockerClient{state::DockerClient::Local{std::string(kLocalHostId), socket_path(*home).string()}};
}

state::DockerClient resolve_tcp_docker_client(std::string_view host_id, std::string_view address) {
  return state::DockerClient{state::DockerClient::Tcp{std::string(host_id), state::normalize_tcp_address(address)}};
}

std::expected<state::DockerClient, HostResolveError> local_endpoint(const LocalTarget& target) {
  const auto& settings = target.settings;
  switch (settings.local_connection_type) {
    case LocalConnectionType::Socket: {
      if (target.resolved_socket) {
        return state::DockerClient{state::DockerClient::Local{std::string(kLocalHostId), *target.resolved_socket}};
      }
      return state::DockerClient{state::DockerClient::Local{
          std::string(kLocalHostId),
          resolve_local_client_socket_path(settings.runtime_preference, configured_socket(settings))}};
    }
    case LocalConnectionType::Tcp:
      if (!settings.tcp_address) {
        return std::unexpected(HostResolveError::other("tcpAddress is required for local TCP mode"));
      }
      // Local TCP mode identifies the endpoint as "TCP" rather than kLocalHostId.
      return state::DockerClient{state::DockerClient::Tcp{"TCP", state::normalize_tcp_address(*settings.tcp_address)}};
    case LocalConnectionType::Wsl2:
      return std::unexpected(HostResolveError::other("WSL2 connections are only available on Windows"));
    case LocalConnectionType::AppleContainer:
      return state::DockerClient{state::DockerClient::AppleContainer{std::string(kLocalHostId)}};
    case LocalConnectionType::Colima:
      return resolve_managed_engine_client(colima_socket_path);
    case LocalConnectionType::PodmanMachine:
      return resolve_managed_engine_client(podman_machine_socket_path);
  }
  // Reached only for a value outside the enum's listed cases.
  return std::unexpected(HostResolveError::other("unknown local connection type"));
}

boost::asio::awaitable<std::expected<ResolvedHostContext, HostResolveError>> resolve_host_context_for_target(
    std::shared_ptr<HostResolverState> state, HostResolutionTarget target, async::CancellationToken token) {
  // Placeholder value; every branch below overwrites it.
  std::expected<state::DockerClient, HostResolveError> endpoint =
      std::unexpected(HostResolveError::other("no endpoint"));
  if (const auto* local = std::get_if<LocalTarget>(&target.value)) {
    endpoint = local_endpoint(*local);
  } else if (const auto* tcp = std::get_if<TcpTarget>(&target.value)) {
    endpoint = resolve_tcp_docker_client(tcp->id, tcp->address);
  } else {
    const auto& remote = std::get<RemoteTarget>(target.value);
    // The credential and auth type are checked before any connection is tried.
    auto auth = decode_remote_auth(remote);
    if (!auth) co_return std::unexpected(auth.error());
    endpoint = co_await state->ensure_remote_forward(remote, token);
  }
  if (!endpoint) co_return std::unexpected(endpoint.error());

  // Errors from the forward or from the engine are passed on unchanged; the endpoint moves into
  // the context only once an engine is obtained.
  auto engine = co_await state->get_engine(*endpoint, token);
  if (!engine) co_return std::unexpected(engine.error());
  co_return ResolvedHostContext{std::move(*endpoint), target.id(), std::move(*engine)};
}

}  // namespace kestrelyn::host_resolver
