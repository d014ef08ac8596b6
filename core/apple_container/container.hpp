#pragma once
// The container procedures on an Apple host: argument vectors built here, the tool's JSON
// mapped into the engine's records, failures as core errors.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/apple_container/cli.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/container_name_params.hpp"
#include "ipc-types/container/create_container_params.hpp"
#include "ipc-types/container/list_containers_params.hpp"
#include "ipc-types/container/remove_container_params.hpp"
#include "ipc-types/container/stop_restart_params.hpp"

namespace kestrelyn::apple_container::container {

using kestrelyn::error::CoreError;
using Tool = cli::AppleContainerCli;

// Only `all` means something to the tool; limit, size and filters are ignored.
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> list(Tool tool, ipc::ListContainersParams params);
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> inspect(Tool tool,
                                                                    ipc::InspectContainerConfigParams params);
// {"Id", "Warnings": []}; the body is read as the engine path reads it, and nothing runs when it
// does not read or names no image.
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> create(Tool tool, ipc::CreateContainerParams params);
boost::asio::awaitable<std::expected<void, CoreError>> start(Tool tool, ipc::StartContainerParams params);
boost::asio::awaitable<std::expected<void, CoreError>> stop(Tool tool, ipc::StopContainerParams params);
// A stop, then a start only when the stop succeeded.
boost::asio::awaitable<std::expected<void, CoreError>> restart(Tool tool, ipc::RestartContainerParams params);
// Only `force` means something to the tool.
boost::asio::awaitable<std::expected<void, CoreError>> remove(Tool tool, ipc::RemoveContainerParams params);

}  // namespace kestrelyn::apple_container::container
