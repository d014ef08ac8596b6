#pragma once
// The docker command-line tool's `compose` sub-command as the compose procedures run it: which
// engines it may drive, the command line made from the global compose options, the environment
// that points it at the host's engine (and adapts it to Podman), and one run with its output.
//
// Values from a request never become options of the tool: one that starts with "-" is refused
// before anything runs, and none may hold a NUL byte (it would cut the argument short).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/process/child_process.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/engine_endpoint.hpp"
#include "ipc-types/compose/compose_global_options.hpp"
#include "ipc-types/compose/deploy_compose_stack_params.hpp"

namespace kestrelyn::compose {

using process::Command;

// Docker and Podman pass; Apple's tool and unknown engines are refused (Other).
std::expected<void, error::CoreError> compose_cli_allowed(const runtime::RuntimeContext& runtime);

// The invalid parameter "{what} must not start with \"-\"" (or "... must not contain NUL") for a
// value the tool could take for an option or a cut-short argument.
std::expected<void, error::CoreError> check_value(std::string_view what, std::string_view value);

// The pieces of a comma-separated `configFiles`: trimmed, empty ones skipped, in order.
std::vector<std::string> config_file_paths(std::string_view config_files);

// "compose", "-p" and the project, then the global options, for the docker tool at `docker`.
// `daemon_api_version` is the daemon's own DOCKER_API_VERSION, when it has one.
std::expected<Command, error::CoreError> build_compose_command(
    const std::filesystem::path& docker, const state::DockerClient& endpoint, const runtime::RuntimeContext& runtime,
    const ipc::ComposeGlobalOptions& options, std::optional<std::string> daemon_api_version);

// As above with the docker tool located on PATH and the known install folders, and the daemon's
// environment read.
std::expected<Command, error::CoreError> build_compose_command(const state::DockerClient& endpoint,
                                                               const runtime::RuntimeContext& runtime,
                                                               const ipc::ComposeGlobalOptions& options);

// "compose", "-f", the file, "-p", the project, "up", "-d", with the request's variables set
// after DOCKER_HOST and before the Podman settings.
std::expected<Command, error::CoreError> build_deploy_command(
    const std::filesystem::path& docker, const state::DockerClient& endpoint, const runtime::RuntimeContext& runtime,
    const std::string& compose_file, const ipc::DeployComposeStackParams& params,
    std::optional<std::string> daemon_api_version);

// DOCKER_HOST for the endpoint: "unix://{path}" for a local socket path, the URL with its
// scheme made "tcp://" for remote and TCP engines, nothing otherwise.
void apply_docker_host(Command& command, const state::DockerClient& endpoint);

// On Podman: the classic builder, and an API version the tool and the engine both speak unless
// the daemon's environment or the command already chose one. Other engines: nothing.
void apply_engine_env(Command& command, const runtime::RuntimeContext& runtime,
                      std::optional<std::string> daemon_api_version);

void apply_working_dir(Command& command, const std::optional<std::string>& working_dir);

// The version pinned for Podman: the advertised one when it is 1.44 or newer, else "1.44".
std::string pinned_api_version(const std::optional<std::string>& advertised);

// The daemon's own DOCKER_API_VERSION; set but empty counts as set.
std::optional<std::string> daemon_api_version();

// The text a failed run reports: the tool's standard error, behind a hint on Podman.
std::string compose_failure_message(runtime::RuntimeKind kind, std::string_view standard_error);
std::optional<std::string_view> podman_compose_hint(std::string_view standard_error);

// Runs the command to its end with an empty standard input: its standard output as text, the
// Io error of a tool that cannot be started, or Other with the failure message when it does not
// exit with 0. Cancelling the wait leaves the tool running to its end; it is reaped then.
boost::asio::awaitable<std::expected<std::string, error::CoreError>> execute_compose_command(
    Command command, runtime::RuntimeKind kind);

}  // namespace kestrelyn::compose
