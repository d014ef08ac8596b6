#pragma once
// The compose pull stream: `docker compose pull` run as a child process, every line it writes
// on either output relayed as one record as soon as it arrives. When the stream is cancelled
// (its client went away) the tool and everything it started are killed, and reaped.

#include <expected>
#include <filesystem>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "core/process/child_process.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/engine_endpoint.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/compose/compose_pull_progress.hpp"
#include "ipc-types/compose/compose_service_params.hpp"

namespace kestrelyn::compose::progress {

// Starts the pull on `executor`. Engines the compose tool cannot drive, a docker tool that
// cannot be found and option values that could pass for options fail here, before any frame;
// every later failure (the tool cannot start, an output cannot be read, a non-zero exit) is the
// stream's error frame, after the lines that came before it.
std::expected<streaming::ConsumerStream<ipc::ComposePullProgress>, error::CoreError> pull(
    boost::asio::any_io_executor executor, state::DockerClient endpoint, runtime::RuntimeContext runtime,
    ipc::ComposePullParams params, async::CancellationToken token, streaming::StreamConfig config = {},
    std::optional<std::filesystem::path> docker = std::nullopt);

// "docker compose pull exited with status {code}", or "... exited unsuccessfully" after a signal.
error::CoreError non_zero_exit_error(process::ExitStatus status);

}  // namespace kestrelyn::compose::progress
