/*
 * Finds out which runtime a resolved host runs by asking its engine's version endpoint and
 * combining the reply with the endpoint's address or socket path. Only socket, remote and TCP
 * endpoints have such text, and the host must also yield a Docker client before the request is
 * sent.
 */
#include "core/host_resolver/runtime_context.hpp"

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"

namespace kestrelyn::host_resolver {

std::expected<std::string, error::CoreError> endpoint_text(const state::DockerClient& endpoint) {
  if (const auto* local = std::get_if<state::DockerClient::Local>(&endpoint.value)) {
    // A local endpoint without a socket path falls back to the default Docker socket.
    return local->socket_path.value_or(std::string(runtime::kDockerSocket));
  }
  if (const auto* remote = std::get_if<state::DockerClient::Remote>(&endpoint.value)) return remote->address;
  if (const auto* tcp = std::get_if<state::DockerClient::Tcp>(&endpoint.value)) return tcp->url;
  // Other endpoint kinds, such as Apple's container tool, cannot be detected this way.
  return std::unexpected(error::CoreError::host_resolve("this operation requires a Docker engine"));
}

boost::asio::awaitable<std::expected<runtime::RuntimeContext, error::CoreError>> detect_runtime_context(
    std::shared_ptr<ResolvedHostContext> host, async::CancellationToken token) {
  auto text = endpoint_text(host->client);
  if (!text) co_return std::unexpected(text.error());
  auto client = host->docker();
  if (!client) co_return std::unexpected(client.error());
  auto request = docker::Request::get({"version"});
  auto answer = co_await (*client)->call_json(std::move(request), std::move(token));
  // Engine failures become Docker core errors carrying the client's description.
  if (!answer) co_return std::unexpected(error::CoreError::docker(docker::describe(answer.error())));
  co_return runtime::runtime_context_from_endpoint(*text, &*answer);
}

}  // namespace kestrelyn::host_resolver
