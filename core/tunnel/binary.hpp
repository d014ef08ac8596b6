#pragma once
// The daemon's own cloudflared: installed straight into <data dir>/bin by the generic installer,
// its install stream (which installs only when the tool is missing), its version probe and the
// local status the tunnel status procedure answers.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "core/managed_binary/manager.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/container/cloudflared_status.hpp"
#include "ipc-types/container/tunnel_install_progress.hpp"

namespace kestrelyn::tunnel {

struct CloudflaredBinaryConfig {
  std::filesystem::path directory;  // <data dir>/bin, the install directory itself
  managed_binary::ReleaseHttpClient client;
};

// A tool that does not answer "--version" within this time has no version to report.
inline constexpr std::chrono::seconds kProbeLimit{10};

std::filesystem::path cloudflared_path(const std::filesystem::path& directory);

// The release asset for an operating system and architecture; none for a pair without one.
std::optional<std::string_view> cloudflared_asset_for(std::string_view os, std::string_view arch);
// The asset for the platform, or "unsupported".
std::string_view pick_cloudflared_asset(const managed_binary::AssetPlatform& platform);
// The first non-blank line, trimmed, whole; VersionParse with the text otherwise.
std::expected<std::string, managed_binary::BinaryError> parse_cloudflared_version(std::string_view probe_output);
// The asset this build installs.
std::string platform_asset_for_status();

managed_binary::BinaryDescriptor cloudflared_descriptor();
managed_binary::BinaryManager cloudflared_manager(const CloudflaredBinaryConfig& config);

// Runs `executable --version` (at most `limit`): the first non-blank line of standard output,
// else of standard error. Io when it cannot run; Other "cloudflared --version exited with {}",
// "cloudflared --version returned no output" or "cloudflared --version timed out after {}".
boost::asio::awaitable<std::expected<std::string, error::CoreError>> probe_version(
    std::filesystem::path executable, std::chrono::steady_clock::duration limit = kProbeLimit);

// Never fails. The version comes from the version.json the installer wrote; an executable
// without one was not verified by us and is never run: installed, version null.
boost::asio::awaitable<ipc::CloudflaredStatus> cloudflared_status(CloudflaredBinaryConfig config);

using InstallStream = streaming::ConsumerStream<ipc::TunnelInstallProgress>;

// A present cloudflared is only probed: "completed" with its version, or the probe's error.
// A missing one is installed from the latest release; the installer's failure arrives as an
// error frame "{code}: {message}". Cancelling `token` stops the install.
InstallStream install_cloudflared(boost::asio::any_io_executor executor, CloudflaredBinaryConfig config,
                                  async::CancellationToken token, streaming::StreamConfig stream = {});

// The install's progress as the install stream's source items (failures as errors).
std::unique_ptr<streaming::StreamSource<ipc::TunnelInstallProgress>> install_source(
    boost::asio::any_io_executor executor, CloudflaredBinaryConfig config, async::CancellationToken token);

}  // namespace kestrelyn::tunnel
