/*
 * Opens an interactive shell in a container through the engine's exec API, and ends it again.
 * Opening creates a tty exec that carries a random session mark in its environment, starts it over
 * an upgraded connection and then sets its size. The returned DockerTerminalAttach holds what a
 * later hang-up needs. Ending runs a second, detached exec under a time limit, which sends SIGHUP
 * to every process whose environment holds the mark. Failures become CoreError text that begins
 * with a TerminalSessionErrorCode's wire string.
 */
#include "core/terminal/docker_attach.hpp"

#include <string_view>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include "core/async/deadline.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"

namespace kestrelyn::terminal {

namespace asio = boost::asio;
using error::CoreError;

namespace {

constexpr std::string_view kSessionMarkName = "KESTRELYN_TERMINAL_SESSION";

// Gives "KESTRELYN_TERMINAL_SESSION=<mark>". The same text serves as the shell's environment entry
// and as what the hang-up searches for.
std::string session_mark_setting(const std::string& mark) { return std::string(kSessionMarkName) + "=" + mark; }

nlohmann::json exec_spec(const ipc::OpenTerminalSessionParams& params, const std::string& mark) {
  // The shell text is one command word: "bash -l" runs a program of that name, it is never split.
  nlohmann::json spec = {{"AttachStdin", true},
                         {"AttachStdout", true},
                         {"AttachStderr", true},
                         {"Tty", true},
                         {"Cmd", nlohmann::json::array({params.shell})},
                         {"Env", nlohmann::json::array({session_mark_setting(mark)})}};
  // Set only when the caller named a user.
  if (params.user) spec["User"] = *params.user;
  return spec;
}

std::string new_session_mark() {
  // A random UUID, so the marks of different sessions differ and hanging up one session leaves the
  // processes of the others alone.
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

// Every process whose environment holds the mark, found through /proc since nothing else in a
// container lists environments; `$(cat ...)` drops the separating NULs, which the random mark
// survives. The loop's own processes never carry the mark.
nlohmann::json hang_up_spec(const DockerTerminalAttach& attach) {
  const std::string script =
      "for p in /proc/[0-9]*; do case \"$(cat \"$p/environ\" 2>/dev/null)\" in *\"$1\"*) "
      "kill -HUP \"${p#/proc/}\" 2>/dev/null;; esac; done";
  // "sh" follows the script as $0, so the mark setting arrives as $1. It is matched quoted, as
  // literal text, never parsed as shell code.
  nlohmann::json spec = {{"AttachStdin", false},
                         {"AttachStdout", false},
                         {"AttachStderr", false},
                         {"Tty", false},
                         {"Cmd", nlohmann::json::array({"sh", "-c", script, "sh", session_mark_setting(attach.session_mark)})}};
  // As the session's own user, who may read and signal its processes.
  if (attach.user) spec["User"] = *attach.user;
  return spec;
}

asio::awaitable<std::expected<void, CoreError>> hang_up(DockerTerminalAttach attach) {
  // A fresh token, so the hang-up is not tied to the session's cancellation. Its time bound comes
  // from the deadline in end_terminal_processes.
  async::CancellationToken unbounded;
  auto create = docker::Request::post({"containers", attach.container_id, "exec"});
  create.with_json(hang_up_spec(attach));
  auto created = co_await attach.docker->call_json(std::move(create), unbounded);
  if (!created) co_return std::unexpected(docker::to_core_error(std::move(created).error()));
  auto id = created->find("Id");
  if (id == created->end() || !id->is_string()) {
    co_return std::unexpected(CoreError::other("exec create answer without Id"));
  }
  auto start = docker::Request::post({"exec", id->get<std::string>(), "start"});
  // Detached and without a tty, so the engine answers once the process starts. Plain call is
  // enough here, and no stream is read.
  start.with_json({{"Detach", true}, {"Tty", false}});
  auto started = co_await attach.docker->call(std::move(start), unbounded);
  if (!started) co_return std::unexpected(docker::to_core_error(std::move(started).error()));
  co_return std::expected<void, CoreError>{};
}

// Attached with a tty, so the engine answers the start by upgrading the connection into the
// shell's raw stream.
nlohmann::json attached_start() { return {{"Detach", false}, {"Tty", true}}; }

}  // namespace

CoreError map_create_exec_error(docker::DockerError error) {
  // Only a 404 status at creation is reported as ContainerNotFound, with the engine's own detail.
  // Every other failure is reported as ExecCreateFailed with the described error.
  if (error.kind == docker::DockerErrorKind::Status && error.number == 404) {
    return CoreError::other(std::string(wire_string(TerminalSessionErrorCode::ContainerNotFound)) + ": " +
                            error.detail);
  }
  return CoreError::other(std::string(wire_string(TerminalSessionErrorCode::ExecCreateFailed)) + ": " +
                          docker::describe(error));
}

CoreError map_stage_error(TerminalSessionErrorCode code, docker::DockerError error) {
  return CoreError::other(std::string(wire_string(code)) + ": " + docker::describe(error));
}

asio::awaitable<std::expected<DockerTerminalAttach, CoreError>> open_docker_terminal(
    std::shared_ptr<docker::DockerClient> engine, ipc::OpenTerminalSessionParams params,
    async::CancellationToken token) {
  auto create = docker::Request::post({"containers", params.container_id, "exec"});
  auto mark = new_session_mark();
  create.with_json(exec_spec(params, mark));
  auto created = co_await engine->call_json(std::move(create), token);
  if (!created) co_return std::unexpected(map_create_exec_error(std::move(created).error()));
  auto id = created->find("Id");
  if (id == created->end() || !id->is_string()) {
    // A missing Id is turned into a Decode error, which is not a Status error, so it is reported
    // as ExecCreateFailed.
    co_return std::unexpected(map_create_exec_error(
        docker::DockerError{docker::DockerErrorKind::Decode, "exec create answer without Id"}));
  }
  std::string exec_id = id->get<std::string>();

  auto start = docker::Request::post({"exec", exec_id, "start"});
  start.with_json(attached_start());
  auto started = co_await engine->upgrade(std::move(start), token);
  if (!started) {
    co_return std::unexpected(
        map_stage_error(TerminalSessionErrorCode::ExecStartFailed, std::move(started).error()));
  }
  // An engine that hands over no stream (204) started the exec detached: nothing to bridge.
  if (started->status() != 101 && started->status() != 200) {
    co_return std::unexpected(CoreError::other(
        std::string(wire_string(TerminalSessionErrorCode::ExecStartFailed)) +
        ": detached exec attach is unsupported"));
  }
  // Held through a shared pointer, so every copy of the returned attach refers to the same
  // connection.
  auto connection = std::make_shared<docker::UpgradedConnection>(std::move(*started));

  // The size is set only after the start, on the started exec, with h taken from rows and w from
  // cols.
  auto resize = docker::Request::post({"exec", exec_id, "resize"});
  resize.with_query("h", std::to_string(params.rows));
  resize.with_query("w", std::to_string(params.cols));
  auto resized = co_await engine->call(std::move(resize), token);
  // A resize failure fails the whole open and is reported as ExecStartFailed.
  if (!resized) {
    co_return std::unexpected(
        map_stage_error(TerminalSessionErrorCode::ExecStartFailed, std::move(resized).error()));
  }
  // The container id, user and mark are kept so that end_terminal_processes can run its exec in
  // the same container, as the same user, looking for the same mark.
  co_return DockerTerminalAttach{std::move(exec_id),        std::move(connection), std::move(engine),
                                 std::move(params.container_id), std::move(params.user), std::move(mark)};
}

asio::awaitable<std::expected<void, CoreError>> end_terminal_processes(DockerTerminalAttach attach,
                                                                     std::chrono::steady_clock::duration limit) {
  auto ending = hang_up(std::move(attach));
  // A missed deadline gives its own error. Within the deadline, hang_up's result passes through; a
  // started hang-up counts as success even before the signals arrive.
  auto ended = co_await async::with_deadline(std::move(ending), limit);
  if (!ended) co_return std::unexpected(CoreError::other("the engine did not start the hang-up in time"));
  co_return std::move(*ended);
}

}  // namespace kestrelyn::terminal
