#pragma once
// The tool's own report on itself: its disk use and the system information of an Apple host.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/apple_container/cli.hpp"
#include "core/apple_container/system_output.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::apple_container::system {

boost::asio::awaitable<std::expected<AcDiskUsage, kestrelyn::error::CoreError>> disk_usage(cli::AppleContainerCli tool);

// Never fails: a tool that cannot tell its version leaves ServerVersion out.
boost::asio::awaitable<ipc::Json> info(cli::AppleContainerCli tool);

}  // namespace kestrelyn::apple_container::system
