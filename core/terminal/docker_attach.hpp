#pragma once
// An interactive exec in a container, set up before the client's connection is switched to
// WebSocket so that every failure up to here is an ordinary HTTP error.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/docker/error.hpp"
#include "core/error/core_error.hpp"
#include "core/terminal/session_error.hpp"
#include "ipc-types/terminal/open_terminal_session_params.hpp"

namespace kestrelyn::docker {
class DockerClient;
class UpgradedConnection;
}  // namespace kestrelyn::docker

namespace kestrelyn::terminal {

// The running exec the session bridges. The hijacked connection carries both directions: the
// exec's terminal output as it reads, its input as it writes; dropping it closes the attach.
struct DockerTerminalAttach {
  std::string exec_id;
  std::shared_ptr<docker::UpgradedConnection> connection;
  std::shared_ptr<docker::DockerClient> docker;  // for resizes and the exit code
};

// Creates the exec (the shell as one command word, a terminal, every stream attached, the user
// when given), starts it attached and gives it its first size. Failures are Other with the text
// "{code}: {detail}", the code being container_not_found, exec_create_failed or
// exec_start_failed.
boost::asio::awaitable<std::expected<DockerTerminalAttach, error::CoreError>> open_docker_terminal(
    std::shared_ptr<docker::DockerClient> engine, ipc::OpenTerminalSessionParams params,
    async::CancellationToken token);

// container_not_found with the engine's own message for a 404 to the exec creation,
// exec_create_failed with the client's text for anything else.
error::CoreError map_create_exec_error(docker::DockerError error);

// "{code}: {the client's text}".
error::CoreError map_stage_error(TerminalSessionErrorCode code, docker::DockerError error);

}  // namespace kestrelyn::terminal
