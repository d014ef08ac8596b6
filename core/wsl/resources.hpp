#pragma once
// The distribution's resource report: memory, the root file system and the processes using the
// most memory, as `free -m`, `df -h /` and `ps` print them.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/wsl/runtime.hpp"
#include "ipc-types/wsl/wsl_resources.hpp"

namespace kestrelyn::wsl {

boost::asio::awaitable<Result<ipc::WslResourceUsage>> resource_usage(WslRuntime runtime);

// Never fails: what the report lacks keeps its default (0, "0", "0%", no processes).
ipc::WslResourceUsage parse_resource_usage(std::string_view report);

}  // namespace kestrelyn::wsl
