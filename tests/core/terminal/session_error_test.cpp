/*
 * Checks how terminal session errors are encoded: each code's wire string in the error frame and
 * its core error text. Also checks how Docker failures at exec creation and at later stages are
 * mapped to those codes.
 */
#include <gtest/gtest.h>

#include "core/terminal/docker_attach.hpp"
#include "core/terminal/session_error.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::terminal {
namespace {

TEST(TerminalSessionError, CodesTravelAsTheirWireStrings) {
  struct Case {
    TerminalSessionError error;
    const char* wire;
    const char* core_text;
  };
  // Each error sent to the client is a JSON object with type, code and message, and becomes a
  // CoreError of kind Other described as code, colon, message.
  const Case cases[] = {
      {{"gone", TerminalSessionErrorCode::ContainerNotFound}, R"({"type":"error","code":"container_not_found","message":"gone"})",
       "container_not_found: gone"},
      {{"x", TerminalSessionErrorCode::ExecCreateFailed}, R"({"type":"error","code":"exec_create_failed","message":"x"})",
       "exec_create_failed: x"},
      {{"y", TerminalSessionErrorCode::ExecStartFailed}, R"({"type":"error","code":"exec_start_failed","message":"y"})",
       "exec_start_failed: y"},
      {session_io_error("binary websocket frames are not supported"),
       R"({"type":"error","code":"session_io_error","message":"binary websocket frames are not supported"})",
       "session_io_error: binary websocket frames are not supported"},
      {map_timeout_error(),
       R"({"type":"error","code":"session_liveness_timeout","message":"terminal session liveness timeout"})",
       "session_liveness_timeout: terminal session liveness timeout"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ipc::to_compact(c.error.to_server_message()), c.wire);
    auto core = c.error.to_core_error();
    EXPECT_EQ(core.kind, error::CoreErrorKind::Other);
    EXPECT_EQ(describe(core), c.core_text);
  }
}

TEST(TerminalSetupErrors, CreateFailuresTellAMissingContainerFromTheRest) {
  struct Case {
    docker::DockerError error;
    const char* text;
  };
  // A 404 on exec creation becomes container_not_found with the engine's message alone. Any other
  // failure becomes exec_create_failed, with a prefix naming its kind: the status code, a decode
  // failure or a connect failure.
  const Case cases[] = {
      {docker::status_error(404, "No such container: web"), "container_not_found: No such container: web"},
      {docker::status_error(409, "Container abc is not running"),
       "exec_create_failed: Docker responded with status code 409: Container abc is not running"},
      {docker::DockerError{docker::DockerErrorKind::Decode, "exec create answer without Id"},
       "exec_create_failed: invalid engine response: exec create answer without Id"},
      {docker::DockerError{docker::DockerErrorKind::Connect, "Connection refused"},
       "exec_create_failed: error trying to connect: Connection refused"},
  };
  for (const auto& c : cases) {
    auto mapped = map_create_exec_error(c.error);
    EXPECT_EQ(mapped.kind, error::CoreErrorKind::Other);
    EXPECT_EQ(describe(mapped), c.text);
  }
  // map_stage_error keeps the stage's code even for a 404, so a 404 at exec start stays
  // exec_start_failed instead of becoming container_not_found.
  EXPECT_EQ(describe(map_stage_error(TerminalSessionErrorCode::ExecStartFailed, docker::status_error(404, "no such exec"))),
            "exec_start_failed: Docker responded with status code 404: no such exec");
}

}  // namespace
}  // namespace kestrelyn::terminal
