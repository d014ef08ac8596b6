#pragma once
// The volume procedures on an Apple host: argument vectors built here, the tool's output mapped
// into the engine's Volume and the daemon's prune result, failures as core errors.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/apple_container/cli.hpp"
#include "core/error/core_error.hpp"
#include "core/volume/types.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/volume/create_volume_params.hpp"
#include "ipc-types/volume/remove_volume_params.hpp"

namespace kestrelyn::apple_container::volume {

using kestrelyn::error::CoreError;
using Tool = cli::AppleContainerCli;

// Filters are not applied: every volume the tool knows.
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> list(Tool tool);
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> inspect(Tool tool, std::string name);
// The driver is ignored; the answer is the volume read back.
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> create(Tool tool, ipc::CreateVolumeParams params);
boost::asio::awaitable<std::expected<void, CoreError>> remove(Tool tool, ipc::RemoveVolumeParams params);
boost::asio::awaitable<std::expected<kestrelyn::volume::PruneVolumesResponse, CoreError>> prune(Tool tool);

}  // namespace kestrelyn::apple_container::volume
