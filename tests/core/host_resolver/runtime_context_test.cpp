/*
 * Tests how a resolved host's endpoint becomes the text that runtime detection falls back on, and
 * that an Apple container host is refused before any engine request.
 */
#include "core/host_resolver/runtime_context.hpp"

#include <gtest/gtest.h>

#include "tests/support/await.hpp"

namespace kestrelyn::host_resolver {
namespace {

using state::DockerClient;

TEST(RuntimeContextOfHost, TheEndpointTextDetectionFallsBackOn) {
  // A Local endpoint without a path falls back to /var/run/docker.sock; any other path or URL
  // comes back unchanged.
  std::pair<DockerClient, std::string> cases[] = {
      {{DockerClient::Local{"LOCALHOST", std::nullopt}}, "/var/run/docker.sock"},
      {{DockerClient::Local{"LOCALHOST", "/run/podman/podman.sock"}}, "/run/podman/podman.sock"},
      {{DockerClient::Remote{"r", "http://127.0.0.1:5000"}}, "http://127.0.0.1:5000"},
      {{DockerClient::Tcp{"TCP", "http://h:2375"}}, "http://h:2375"},
  };
  for (const auto& [endpoint, text] : cases) {
    auto found = endpoint_text(endpoint);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, text);
  }
}

TEST(RuntimeContextOfHost, AnAppleContainerHostFailsBeforeAnyEngineRequest) {
  // No engine client at all: a request would have nothing to go through.
  auto host = std::make_shared<ResolvedHostContext>(
      ResolvedHostContext{{DockerClient::AppleContainer{"LOCALHOST"}}, "LOCALHOST", {engine::EngineHandle::Docker{}}});
  // The handle holds an empty Docker pointer, and detection must fail with a HostResolve error
  // naming the need for a Docker engine.
  auto detected = test::run_awaitable(detect_runtime_context(host, async::CancellationToken{}));
  ASSERT_FALSE(detected.has_value());
  EXPECT_EQ(detected.error().kind, error::CoreErrorKind::HostResolve);
  EXPECT_EQ(error::describe(detected.error()), "this operation requires a Docker engine");
}

}  // namespace
}  // namespace kestrelyn::host_resolver
