/*
 * Asks the tool for its disk use and its version. disk_usage turns run and parse failures into
 * core errors. info cannot fail: the version output is passed straight to info_record, so a failed
 * query only drops ServerVersion.
 */
#include "core/apple_container/system.hpp"

#include <utility>

namespace kestrelyn::apple_container::system {

namespace asio = boost::asio;
using kestrelyn::error::CoreError;

asio::awaitable<std::expected<AcDiskUsage, CoreError>> disk_usage(cli::AppleContainerCli tool) {
  cli::Args args{"system", "df", "--format", "json"};
  auto ran = co_await tool.run_bytes(std::move(args));
  if (!ran) co_return std::unexpected(error::to_core_error(ran.error()));
  auto usage = read_disk_usage(*ran);
  if (!usage) co_return std::unexpected(error::to_core_error(usage.error()));
  co_return std::move(*usage);
}

asio::awaitable<ipc::Json> info(cli::AppleContainerCli tool) {
  auto version = co_await tool.version_output();
  co_return info_record(version);
}

}  // namespace kestrelyn::apple_container::system
