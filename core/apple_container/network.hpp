#pragma once
// The network procedures on an Apple host: argument vectors built here, the tool's output
// mapped into the engine's Network records, failures as core errors.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/apple_container/cli.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/network/create_network_params.hpp"

namespace kestrelyn::apple_container::network {

using kestrelyn::error::CoreError;
using Tool = cli::AppleContainerCli;

// Filters are not applied: every network the tool knows.
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> list(Tool tool);
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> inspect(Tool tool, std::string id);
// Only the name, the labels and `internal` mean something to the tool. {"Id": name, "Warning": ""}.
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> create(Tool tool, ipc::CreateNetworkParams params);
boost::asio::awaitable<std::expected<void, CoreError>> remove(Tool tool, std::string id);

}  // namespace kestrelyn::apple_container::network
