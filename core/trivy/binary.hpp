#pragma once
// The daemon's own copy of trivy: where it lives below the data directory, how the installer
// finds and checks it, and the install, update, status and removal built on the generic
// installer.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/managed_binary/manager.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/trivy/trivy_install_progress.hpp"
#include "ipc-types/trivy/trivy_status.hpp"

namespace kestrelyn::trivy {

struct TrivyBinaryConfig {
  std::filesystem::path base_dir;  // the application data directory
  managed_binary::ReleaseHttpClient client;
};

// <base>/trivy: the executable "trivy", "version.json" and the scan cache "cache".
std::filesystem::path trivy_install_dir(const std::filesystem::path& base_dir);
std::filesystem::path trivy_binary_path(const std::filesystem::path& base_dir);

// The "Version:" line of `trivy --version`, trimmed; VersionParse with the whole text otherwise.
std::expected<std::string, managed_binary::BinaryError> parse_trivy_version(std::string_view probe_output);

// The release asset's name template for a platform; "TRIVY_UNSUPPORTED_PLATFORM" for a platform
// without one.
std::string_view trivy_asset_for_platform(const managed_binary::AssetPlatform& platform);

managed_binary::BinaryDescriptor trivy_descriptor();
managed_binary::BinaryManager manager(const TrivyBinaryConfig& config);

ipc::TrivyInstallProgress adapt_install_progress(managed_binary::progress::BinaryInstallProgress item);

using InstallStream = streaming::ConsumerStream<ipc::TrivyInstallProgress>;

// Installs the given release (none: the latest). The install runs at once; cancelling `token`
// stops it.
InstallStream install_trivy(boost::asio::any_io_executor executor, TrivyBinaryConfig config,
                            std::optional<std::string> version, async::CancellationToken token,
                            streaming::StreamConfig stream = {});

// Installs the latest release over the present one, which keeps working until the new one is
// verified and in place.
InstallStream update_trivy(boost::asio::any_io_executor executor, TrivyBinaryConfig config,
                           async::CancellationToken token, streaming::StreamConfig stream = {});

boost::asio::awaitable<ipc::TrivyStatus> status_trivy(TrivyBinaryConfig config);
boost::asio::awaitable<std::expected<void, managed_binary::BinaryError>> remove_trivy(TrivyBinaryConfig config);

}  // namespace kestrelyn::trivy
