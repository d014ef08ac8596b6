/*
 * Describes the daemon's trivy to the generic installer and wraps that installer's install,
 * update, status and removal for the trivy procedures. trivy_descriptor gathers the version probe
 * and its parser, the allowed download hosts, the platform asset name and the checksum list name.
 * manager pairs the descriptor with the install directory and the HTTP client, and each public
 * call builds a fresh manager from its config. Install steps pass through adapt_install_progress
 * into trivy's own records, failures included, before the streaming runner hands them to the
 * reader.
 */
#include "core/trivy/binary.hpp"

#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"
#include "core/managed_binary/origin.hpp"
#include "core/streaming/item_channel.hpp"

namespace kestrelyn::trivy {

namespace mb = managed_binary;

namespace {

std::string_view trim_white(std::string_view text) { return base::text::trim_unicode_space(text); }

}  // namespace

std::filesystem::path trivy_install_dir(const std::filesystem::path& base_dir) { return base_dir / "trivy"; }
// The executable sits inside the install directory under the same name, so a base of <base> gives
// <base>/trivy/trivy.
std::filesystem::path trivy_binary_path(const std::filesystem::path& base_dir) {
  return trivy_install_dir(base_dir) / "trivy";
}

// Finds the first line that starts with "Version:" once trimmed and returns the rest of that line,
// also trimmed, so "  Version:  abc\r\n" gives "abc". A bare "Version:" line yields an empty
// string, not an error. Only output with no such line fails, and the error carries the whole
// output.
std::expected<std::string, mb::BinaryError> parse_trivy_version(std::string_view probe_output) {
  constexpr std::string_view kPrefix = "Version:";
  std::string_view rest = probe_output;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    // A carriage return is cut only from lines that ended in a newline; the last, unterminated
    // line is left to trim_white alone.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white(line);
    if (line.starts_with(kPrefix)) return std::string(trim_white(line.substr(kPrefix.size())));
    // Without this break the last line would repeat forever, because remove_prefix(npos + 1) wraps
    // to remove_prefix(0).
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::unexpected(mb::BinaryError::version_parse(std::string(probe_output)));
}

// The extension field is unused because each name carries its own archive suffix. Any os and arch
// pair outside the five listed, such as windows on aarch64, falls through to the sentinel name.
std::string_view trivy_asset_for_platform(const mb::AssetPlatform& platform) {
  const auto& [os, arch, ext] = platform;
  (void)ext;
  if (os == "macos" && arch == "x86_64") return "trivy_{version}_macOS-64bit.tar.gz";
  if (os == "macos" && arch == "aarch64") return "trivy_{version}_macOS-ARM64.tar.gz";
  if (os == "linux" && arch == "x86_64") return "trivy_{version}_Linux-64bit.tar.gz";
  if (os == "linux" && arch == "aarch64") return "trivy_{version}_Linux-ARM64.tar.gz";
  if (os == "windows" && arch == "x86_64") return "trivy_{version}_Windows-64bit.zip";
  return "TRIVY_UNSUPPORTED_PLATFORM";
}

// The asset resolver and the checksum list name are both templates with a {version} placeholder.
// allowed_hosts limits where downloads may come from.
mb::BinaryDescriptor trivy_descriptor() {
  mb::BinaryDescriptor descriptor;
  descriptor.binary_name = "trivy";
  descriptor.repo = "aquasecurity/trivy";
  descriptor.display_name = "trivy";
  descriptor.version_args = {"--version"};
  descriptor.parse_version = &parse_trivy_version;
  descriptor.allowed_hosts = mb::release_service_hosts();
  descriptor.asset_resolver.value = &trivy_asset_for_platform;
  descriptor.checksums_asset = "trivy_{version}_checksums.txt";
  return descriptor;
}

mb::BinaryManager manager(const TrivyBinaryConfig& config) {
  return mb::BinaryManager(trivy_install_dir(config.base_dir), trivy_descriptor(), config.client);
}

// Maps each installer step one for one to a trivy record. The final branch takes every remaining
// alternative, so an installer failure becomes a TrivyInstallError record inside the stream rather
// than a stream error. The completed path goes through utf8_lossy, so undecodable bytes are
// replaced instead of failing.
ipc::TrivyInstallProgress adapt_install_progress(mb::progress::BinaryInstallProgress item) {
  namespace p = mb::progress;
  return std::visit(
      [](auto&& step) -> ipc::TrivyInstallProgress {
        using S = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<S, p::ResolvingRelease>) {
          return {ipc::TrivyResolvingRelease{}};
        } else if constexpr (std::is_same_v<S, p::DownloadingChecksum>) {
          return {ipc::TrivyDownloadingChecksum{}};
        } else if constexpr (std::is_same_v<S, p::Downloading>) {
          return {ipc::TrivyDownloading{step.bytes, step.total}};
        } else if constexpr (std::is_same_v<S, p::Verifying>) {
          return {ipc::TrivyVerifying{}};
        } else if constexpr (std::is_same_v<S, p::Extracting>) {
          return {ipc::TrivyExtracting{}};
        } else if constexpr (std::is_same_v<S, p::Installing>) {
          return {ipc::TrivyInstalling{}};
        } else if constexpr (std::is_same_v<S, p::Completed>) {
          return {ipc::TrivyInstallCompleted{base::text::utf8_lossy(step.path.native()), step.version}};
        } else {
          return {ipc::TrivyInstallError{std::move(step.code), std::move(step.message), std::move(step.details)}};
        }
      },
      std::move(item));
}

InstallStream install_trivy(boost::asio::any_io_executor executor, TrivyBinaryConfig config,
                            std::optional<std::string> version, async::CancellationToken token,
                            streaming::StreamConfig stream) {
  // The installer starts work at once; the mapped source only reshapes its items. token is copied
  // here before it is moved into the runner, so the install and the stream share one cancellation.
  auto installer = manager(config);
  auto source = installer.start_install(executor, std::move(version), token);
  auto mapped = streaming::map_source<ipc::TrivyInstallProgress>(std::move(source), &adapt_install_progress);
  return streaming::run_stream<ipc::TrivyInstallProgress>(executor, std::move(mapped), stream, std::move(token));
}

InstallStream update_trivy(boost::asio::any_io_executor executor, TrivyBinaryConfig config,
                           async::CancellationToken token, streaming::StreamConfig stream) {
  // No version means the latest release.
  return install_trivy(std::move(executor), std::move(config), std::nullopt, std::move(token), stream);
}

boost::asio::awaitable<ipc::TrivyStatus> status_trivy(TrivyBinaryConfig config) {
  auto installer = manager(config);
  auto local = co_await installer.status_local_only();
  ipc::TrivyStatus status;
  status.installed = local.installed;
  status.current_version = std::move(local.version);
  // Looks only at the local installation; install_path stays unset when nothing is installed.
  if (local.installed) status.install_path = base::text::utf8_lossy(local.path.native());
  co_return status;
}

boost::asio::awaitable<std::expected<void, mb::BinaryError>> remove_trivy(TrivyBinaryConfig config) {
  auto installer = manager(config);
  auto removed = co_await installer.remove();
  co_return removed;
}

}  // namespace kestrelyn::trivy
