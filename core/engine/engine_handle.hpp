#pragma once
// The engine behind a resolved host: a Docker Engine API client (Docker or Podman), or Apple's
// `container` tool. Every engine verb branches on it.

#include <memory>
#include <variant>

#include "core/apple_container/cli.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::engine {

struct EngineHandle {
  // Shared by every request to the same endpoint.
  using Docker = std::shared_ptr<docker::DockerClient>;
  using AppleContainer = apple_container::cli::AppleContainerCli;

  std::variant<Docker, AppleContainer> value;
};

}  // namespace kestrelyn::engine
