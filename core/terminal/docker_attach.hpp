#pragma once
// An interactive exec in a container, set up before the client's connection is switched to
// WebSocket so that every failure up to here is an ordinary HTTP error.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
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
  // What ending the session's processes needs: the container, the user they run as, and the
  // mark in their environment that tells them from every other process there.
  std::string container_id;
  std::optional<std::string> user;
  std::string session_mark;
};

// Creates the exec (the shell as one command word, a terminal, every stream attached, the user
// when given), starts it attached and gives it its first size. Failures are Other with the text
// "{code}: {detail}", the code being container_not_found, exec_create_failed or
// exec_start_failed.
boost::asio::awaitable<std::expected<DockerTerminalAttach, error::CoreError>> open_docker_terminal(
    std::shared_ptr<docker::DockerClient> engine, ipc::OpenTerminalSessionParams params,
    async::CancellationToken token);

// Ends the processes of a session whose exec is still running, as a terminal that hangs up
// would: SIGHUP to every process in the container that carries the session's mark, sent by a
// short exec of its own. The engine API has no way to signal an exec, and the exec's process id
// it reports belongs to the engine's host, not to the container, so the mark is what finds
// them, over any engine connection. Waits for the engine to start that exec, at most `limit`;
// fails when the engine refused or did not answer in time (a container without a shell, a
// stopped container, an engine gone away).
boost::asio::awaitable<std::expected<void, error::CoreError>> end_terminal_processes(
    DockerTerminalAttach attach, std::chrono::steady_clock::duration limit);

// container_not_found with the engine's own message for a 404 to the exec creation,
// exec_create_failed with the client's text for anything else.
error::CoreError map_create_exec_error(docker::DockerError error);

// "{code}: {the client's text}".
error::CoreError map_stage_error(TerminalSessionErrorCode code, docker::DockerError error);

}  // namespace kestrelyn::terminal
