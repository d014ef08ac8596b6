#include "core/terminal/docker_attach.hpp"

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"

namespace kestrelyn::terminal {

namespace asio = boost::asio;
using error::CoreError;

namespace {

nlohmann::json exec_spec(const ipc::OpenTerminalSessionParams& params) {
  // The shell text is one command word: "bash -l" runs a program of that name, it is never split.
  nlohmann::json spec = {{"AttachStdin", true},
                         {"AttachStdout", true},
                         {"AttachStderr", true},
                         {"Tty", true},
                         {"Cmd", nlohmann::json::array({params.shell})}};
  if (params.user) spec["User"] = *params.user;
  return spec;
}

nlohmann::json attached_start() { return {{"Detach", false}, {"Tty", true}}; }

}  // namespace

CoreError map_create_exec_error(docker::DockerError error) {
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
  create.with_json(exec_spec(params));
  auto created = co_await engine->call_json(std::move(create), token);
  if (!created) co_return std::unexpected(map_create_exec_error(std::move(created).error()));
  auto id = created->find("Id");
  if (id == created->end() || !id->is_string()) {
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
  auto connection = std::make_shared<docker::UpgradedConnection>(std::move(*started));

  auto resize = docker::Request::post({"exec", exec_id, "resize"});
  resize.with_query("h", std::to_string(params.rows));
  resize.with_query("w", std::to_string(params.cols));
  auto resized = co_await engine->call(std::move(resize), token);
  if (!resized) {
    co_return std::unexpected(
        map_stage_error(TerminalSessionErrorCode::ExecStartFailed, std::move(resized).error()));
  }
  co_return DockerTerminalAttach{std::move(exec_id), std::move(connection), std::move(engine)};
}

}  // namespace kestrelyn::terminal
