/*
 * Locates, describes and installs cloudflared through the generic installer, and probes an
 * executable already on disk. install_source picks the path. If an executable is already present,
 * it is only probed with --version in a task of its own, which feeds a small channel one Completed
 * record or an error. Otherwise a fresh install runs, and InstallSource turns its steps into
 * tunnel records, making a failure the stream's error. cloudflared_status reports the local
 * installation together with the asset name this platform would download.
 */
#include "core/tunnel/binary.hpp"

#include <sys/stat.h>

#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"
#include "core/async/blocking.hpp"
#include "core/async/deadline.hpp"
#include "core/async/task.hpp"
#include "core/managed_binary/origin.hpp"
#include "core/process/child_process.hpp"
#include "core/streaming/item_channel.hpp"

namespace kestrelyn::tunnel {

namespace asio = boost::asio;
namespace mb = managed_binary;
using error::CoreError;

namespace {

// Cap on the captured output of the version probe, passed to process::run.
constexpr std::size_t kProbeOutput = 64 * 1024;

// The first line of `text` that is not blank, trimmed.
std::optional<std::string> first_line(std::string_view text) {
  // Skips blank lines, so "\n  abc\r\nxyz" gives "abc", and output of only white space gives
  // nullopt. Unlike trivy's parser, this cuts a trailing carriage return from the last line too.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::text::trim_unicode_space(line);
    if (!line.empty()) return std::string(line);
    // Stops at the last line, since remove_prefix(npos + 1) would remove nothing.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

using Item = streaming::ChannelItem<ipc::TunnelInstallProgress>;

// The installer's items one for one as the tunnel's install records; a failure becomes the
// stream's error.
class InstallSource final : public streaming::StreamSource<ipc::TunnelInstallProgress> {
 public:
  explicit InstallSource(mb::ProgressSource inner) : inner_(std::move(inner)) {}

  // An ended inner source ends this one, and an inner error passes through unchanged.
  asio::awaitable<std::optional<Item>> next() override {
    namespace p = mb::progress;
    auto item = co_await inner_->next();
    if (!item) co_return std::nullopt;
    if (!*item) co_return Item(std::unexpected(std::move(*item).error()));
    auto& step = **item;
    // A Failed step becomes a stream error carrying "code: message", not a record.
    if (auto* failed = std::get_if<p::Failed>(&step)) {
      co_return Item(std::unexpected(CoreError::other(failed->code + ": " + failed->message)));
    }
    ipc::TunnelInstallProgress out;
    // Several installer steps share one tunnel record: the checksum download reports as resolving,
    // and installing reports as extracting.
    if (std::holds_alternative<p::ResolvingRelease>(step) || std::holds_alternative<p::DownloadingChecksum>(step)) {
      out.value = ipc::TunnelInstallResolvingRelease{};
    } else if (auto* downloading = std::get_if<p::Downloading>(&step)) {
      out.value = ipc::TunnelInstallDownloading{downloading->bytes, downloading->total};
    } else if (std::holds_alternative<p::Verifying>(step)) {
      out.value = ipc::TunnelInstallVerifying{};
    } else if (std::holds_alternative<p::Extracting>(step) || std::holds_alternative<p::Installing>(step)) {
      out.value = ipc::TunnelInstallExtracting{};
    } else if (auto* completed = std::get_if<p::Completed>(&step)) {
      out.value = ipc::TunnelInstallCompleted{base::text::utf8_lossy(completed->path.native()), completed->version};
    }
    co_return Item(std::move(out));
  }

 private:
  mb::ProgressSource inner_;
};

// Sends one item: either the probe's error, or a Completed record with the executable's path and
// the probed version.
asio::awaitable<void> probe_existing(std::filesystem::path executable,
                                     streaming::ChannelSender<ipc::TunnelInstallProgress> sender) {
  auto probed = co_await probe_version(executable);
  if (!probed) {
    auto sent = co_await sender.send_error(std::move(probed).error());
    (void)sent;
    co_return;
  }
  ipc::TunnelInstallProgress completed{
      ipc::TunnelInstallCompleted{base::text::utf8_lossy(executable.native()), std::move(*probed)}};
  auto sent = co_await sender.send(std::move(completed));
  (void)sent;
}

// True for anything stat can reach, a directory included.
bool present(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::filesystem::path cloudflared_path(const std::filesystem::path& directory) { return directory / "cloudflared"; }

// The macOS assets are archives, while the Linux and Windows ones are bare executables. Any other
// os and arch pair has none.
std::optional<std::string_view> cloudflared_asset_for(std::string_view os, std::string_view arch) {
  if (os == "macos" && arch == "x86_64") return "cloudflared-darwin-amd64.tgz";
  if (os == "macos" && arch == "aarch64") return "cloudflared-darwin-arm64.tgz";
  if (os == "linux" && arch == "x86_64") return "cloudflared-linux-amd64";
  if (os == "linux" && arch == "aarch64") return "cloudflared-linux-arm64";
  if (os == "windows" && arch == "x86_64") return "cloudflared-windows-amd64.exe";
  return std::nullopt;
}

std::string_view pick_cloudflared_asset(const mb::AssetPlatform& platform) {
  // A platform without an asset gives the name "unsupported" instead of failing here.
  return cloudflared_asset_for(platform.os, platform.arch).value_or("unsupported");
}

// The whole first non-blank line is taken as the version, not just a number in it. Output with no
// such line fails with the full text.
std::expected<std::string, mb::BinaryError> parse_cloudflared_version(std::string_view probe_output) {
  if (auto line = first_line(probe_output)) return std::move(*line);
  return std::unexpected(mb::BinaryError::version_parse(std::string(probe_output)));
}

std::string platform_asset_for_status() { return std::string(pick_cloudflared_asset(mb::this_platform())); }

mb::BinaryDescriptor cloudflared_descriptor() {
  mb::BinaryDescriptor descriptor;
  descriptor.binary_name = "cloudflared";
  descriptor.repo = "cloudflare/cloudflared";
  descriptor.display_name = "cloudflared";
  descriptor.version_args = {"--version"};
  descriptor.parse_version = &parse_cloudflared_version;
  descriptor.allowed_hosts = mb::release_service_hosts();
  descriptor.asset_resolver.value = &pick_cloudflared_asset;
  // No checksum list: the digest comes with the asset's record or from the release notes.
  descriptor.checksums_asset = std::nullopt;
  return descriptor;
}

mb::BinaryManager cloudflared_manager(const CloudflaredBinaryConfig& config) {
  return mb::BinaryManager(config.directory, cloudflared_descriptor(), config.client);
}

// Runs the executable with --version under the deadline and an output cap. Each failure becomes a
// CoreError: a time-out, an I/O error, an unsuccessful exit, or no output at all.
asio::awaitable<std::expected<std::string, CoreError>> probe_version(std::filesystem::path executable,
                                                                     std::chrono::steady_clock::duration limit) {
  process::Command command;
  command.program = std::move(executable);
  command.args = {"--version"};
  auto running = process::run(std::move(command), kProbeOutput);
  auto ran = co_await async::with_deadline(std::move(running), limit);
  if (!ran) {
    // The limit prints in whole seconds, truncated, so 1500 ms reads as "1s".
    co_return std::unexpected(CoreError::other("cloudflared --version timed out after " +
                                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s"));
  }
  if (!*ran) co_return std::unexpected(CoreError::io(ran->error()));
  const auto& captured = **ran;
  if (!captured.status.success()) {
    co_return std::unexpected(CoreError::other("cloudflared --version exited with " + process::describe(captured.status)));
  }
  // The first non-blank line of stdout wins; stderr is read only when stdout is blank.
  if (auto line = first_line(base::text::utf8_lossy(captured.out))) co_return std::move(*line);
  if (auto line = first_line(base::text::utf8_lossy(captured.err))) co_return std::move(*line);
  co_return std::unexpected(CoreError::other("cloudflared --version returned no output"));
}

asio::awaitable<ipc::CloudflaredStatus> cloudflared_status(CloudflaredBinaryConfig config) {
  auto installer = cloudflared_manager(config);
  auto local = co_await installer.status_local_only();
  ipc::CloudflaredStatus status;
  status.installed = local.installed;
  // Unlike trivy's status, the path is filled in even when nothing is installed.
  status.binary_path = base::text::utf8_lossy(local.path.native());
  status.version = std::move(local.version);
  status.platform_asset = platform_asset_for_status();
  co_return status;
}

std::unique_ptr<streaming::StreamSource<ipc::TunnelInstallProgress>> install_source(asio::any_io_executor executor,
                                                                                    CloudflaredBinaryConfig config,
                                                                                    async::CancellationToken token) {
  // An executable already present, whatever its version, is never replaced: the install turns into
  // a probe with no download.
  auto installer = cloudflared_manager(config);
  const auto executable = installer.binary_path();
  if (present(executable)) {
    // Capacity 2 is enough for the single item probe_existing sends.
    auto [sender, source] = streaming::make_item_channel<ipc::TunnelInstallProgress>(executor, 2);
    // The probe task gets a child of the token, so cancelling the install stops it.
    async::spawn_task(executor, "tunnel.probe_cloudflared", token.child(),
                      probe_existing(executable, std::move(sender)));
    return std::move(source);
  }
  auto progress = installer.start_install(executor, std::nullopt, std::move(token));
  return std::make_unique<InstallSource>(std::move(progress));
}

InstallStream install_cloudflared(asio::any_io_executor executor, CloudflaredBinaryConfig config,
                                  async::CancellationToken token, streaming::StreamConfig stream) {
  // token is copied into the source before it is moved into the runner.
  auto source = install_source(executor, std::move(config), token);
  return streaming::run_stream<ipc::TunnelInstallProgress>(executor, std::move(source), stream, std::move(token));
}

}  // namespace kestrelyn::tunnel
