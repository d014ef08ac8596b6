/*
 * Probes and prepares the WSL side for the engine. detect_status fills a WslEngineStatus in
 * stages, each probe running only when the stage before found its prerequisite: WSL installed,
 * distribution listed, distribution running, dockerd and socat processes, then the docker version.
 * Health is checked whenever the runtime snapshot holds a port. ensure_prerequisites turns a
 * missing WSL or virtual machine platform into an error. import_distro registers the root
 * filesystem archive as the distribution, install_missing_packages returns the installer script's
 * output lines, and package_install_phase maps one line to a setup phase.
 */
#include "core/wsl/detect.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "core/wsl/health.hpp"

namespace kestrelyn::wsl {

namespace {

using error::CoreError;
using namespace std::chrono_literals;

// apk is skipped when dockerd, socat and docker compose are all present; otherwise up to three
// attempts run, 3 seconds apart. The final check looks only at dockerd and socat. The subshell's
// stderr joins stdout, so INSTALL_FAILED appears in the captured text, and exit 1 marks the
// failure.
constexpr std::string_view kInstallerScript =
    "(\n"
    "if command -v dockerd >/dev/null 2>&1 && command -v socat >/dev/null 2>&1 && docker compose version >/dev/null "
    "2>&1; then\n"
    "  echo \"Docker, compose, and socat already installed, skipping...\"\n"
    "else\n"
    "  for i in 1 2 3; do\n"
    "    echo \"Installation attempt $i/3...\"\n"
    "    if apk update && apk add docker docker-cli-compose socat; then break; fi\n"
    "    [ \"$i\" -lt 3 ] && echo \"Retrying in 3 seconds...\" && sleep 3\n"
    "  done\n"
    "fi\n"
    "if command -v dockerd >/dev/null 2>&1 && command -v socat >/dev/null 2>&1; then\n"
    "  echo \"INSTALL_SUCCESS\"\n"
    "else\n"
    "  echo \"INSTALL_FAILED\" >&2; exit 1\n"
    "fi\n"
    ") 2>&1";

bool (*const kQuietParser)(std::string_view, std::string_view) = &parse_distro_list_quiet;

// A wsl -l run that ends with a failure status reads as not listed (false). Only a runner error
// propagates.
boost::asio::awaitable<Result<bool>> listed(WslRuntime runtime, std::string flag,
                                            bool (*parse)(std::string_view, std::string_view)) {
  CommandSpec command{"wsl", {"-l", std::move(flag)}};
  auto output = co_await runtime.command_output(std::move(command), kHostProbeTimeout);
  if (!output) co_return std::unexpected(std::move(output).error());
  if (!output->success) co_return false;
  co_return parse(output->out, kDistroName);
}

// Whether a command inside the distribution printed anything at all (it succeeded).
boost::asio::awaitable<Result<bool>> answered(WslRuntime runtime, std::vector<std::string> args) {
  auto output = co_await runtime.wsl_exec_with_timeout(std::move(args), kDistroCommandTimeout);
  if (!output) co_return std::unexpected(std::move(output).error());
  co_return output->has_value();
}

bool contains_folded(std::string_view folded, std::string_view word) { return folded.find(word) != std::string_view::npos; }

}  // namespace

std::string_view installer_script() { return kInstallerScript; }

boost::asio::awaitable<Result<bool>> distro_exists(WslRuntime runtime) {
  return listed(std::move(runtime), "-q", kQuietParser);
}

boost::asio::awaitable<Result<bool>> distro_running(WslRuntime runtime) {
  return listed(std::move(runtime), "-v", &parse_distro_running_verbose);
}

boost::asio::awaitable<Result<ipc::WslEngineStatus>> detect_status(WslRuntime runtime) {
  // The snapshot supplies the last known port and daemon state; everything else is probed now.
  const auto known = runtime.snapshot();
  ipc::WslEngineStatus status;
  status.port = known.port;
  status.daemon_state = known.state;
  CommandSpec wsl_status{"wsl", {"--status"}};
  status.wsl_installed = co_await runtime.command_success(std::move(wsl_status), kHostProbeTimeout);
  CommandSpec vm_query{"sc", {"query", "vmcompute"}};
  status.vm_platform_enabled = co_await runtime.command_success(std::move(vm_query), kHostProbeTimeout);
  // Without WSL, distro_exists keeps its default, so every later stage is skipped as well.
  if (status.wsl_installed) {
    auto exists = co_await distro_exists(runtime);
    if (!exists) co_return std::unexpected(std::move(exists).error());
    status.distro_exists = *exists;
  }
  if (status.distro_exists) {
    auto running = co_await distro_running(runtime);
    if (!running) co_return std::unexpected(std::move(running).error());
    status.distro_running = *running;
  }
  if (status.distro_running) {
    std::vector<std::string> dockerd_probe{"pgrep", "-x", "dockerd"};
    auto dockerd = co_await answered(runtime, std::move(dockerd_probe));
    if (!dockerd) co_return std::unexpected(std::move(dockerd).error());
    status.dockerd_running = *dockerd;
    std::vector<std::string> socat_probe{"pgrep", "-x", "socat"};
    auto socat = co_await answered(runtime, std::move(socat_probe));
    if (!socat) co_return std::unexpected(std::move(socat).error());
    status.socat_running = *socat;
  }
  if (status.dockerd_running) {
    std::vector<std::string> args{"docker", "version", "--format", "{{.Server.Version}}"};
    auto version = co_await runtime.wsl_exec_with_timeout(std::move(args), kDistroCommandTimeout);
    if (!version) co_return std::unexpected(std::move(version).error());
    // The exec's answer is stored as it came, so an empty answer leaves docker_version empty.
    status.docker_version = std::move(*version);
  }
  // With no known port, the status is reported unhealthy with PingFailed and no probe is made.
  if (known.port) {
    auto health = co_await check_daemon_health(runtime, *known.port);
    status.healthy = health.healthy;
    status.health_reason = health.reason;
  } else {
    status.healthy = false;
    status.health_reason = ipc::WslHealthReason::PingFailed;
  }
  co_return status;
}

// Keywords are checked in order, so a line naming both compose and socat gives InstallingCompose.
// For example, "Docker, compose, and socat already installed" gives InstallingCompose, and
// "Installation attempt 1/3..." gives InstallingDocker.
ipc::WslSetupPhase package_install_phase(std::string_view line) {
  std::string folded(line);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (contains_folded(folded, "compose")) return ipc::WslSetupPhase::InstallingCompose;
  if (contains_folded(folded, "socat")) return ipc::WslSetupPhase::InstallingSocat;
  if (contains_folded(folded, "daemon") || contains_folded(folded, "config")) return ipc::WslSetupPhase::ConfiguringDaemon;
  return ipc::WslSetupPhase::InstallingDocker;
}

// WSL is checked before the virtual machine platform, so with both absent only the WSL message is
// returned.
boost::asio::awaitable<Result<ipc::WslEngineStatus>> ensure_prerequisites(WslRuntime runtime) {
  auto status = co_await detect_status(runtime);
  if (!status) co_return status;
  if (!status->wsl_installed) co_return std::unexpected(CoreError::other("unsupported_platform: WSL is not installed"));
  if (!status->vm_platform_enabled) {
    co_return std::unexpected(CoreError::other("unsupported_platform: Virtual Machine Platform is not available"));
  }
  co_return status;
}

boost::asio::awaitable<Result<void>> import_distro(WslRuntime runtime) {
  const auto& archive = runtime.settings().rootfs_archive;
  const auto install_dir = runtime.settings().app_data_dir / "distro";
  std::error_code ec;
  const auto found = std::filesystem::status(archive, ec);
  // A status error and a path that does not exist both become not_found, and in that case no
  // install directory is created.
  if (ec || !std::filesystem::exists(found)) {
    co_return std::unexpected(CoreError::not_found(fmt::format("root filesystem not found at {}", archive.string())));
  }
  std::filesystem::create_directories(install_dir, ec);
  if (ec) co_return std::unexpected(CoreError::io(ec));
  CommandSpec command{"wsl", {"--import",
                                std::string(kDistroName),
                                base::text::utf8_lossy(install_dir.string()),
                                base::text::utf8_lossy(archive.string()),
                                "--version",
                                "2"}};
  // The import gets 120 seconds. On a failure status, its stderr and then its stdout go into the
  // message.
  auto imported = co_await runtime.command_output(std::move(command), 120s);
  if (!imported) co_return std::unexpected(std::move(imported).error());
  if (!imported->success) {
    co_return std::unexpected(CoreError::other(fmt::format("wsl --import failed: {} {}", imported->err, imported->out)));
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<std::vector<std::string>>> install_missing_packages(WslRuntime runtime) {
  std::vector<std::string> args{"sh", "-c", std::string(kInstallerScript)};
  auto installed = co_await runtime.wsl_exec_with_timeout(std::move(args), 300s);
  if (!installed) co_return std::unexpected(std::move(installed).error());
  // An empty answer from the exec reads as a failed setup.
  if (!*installed) co_return std::unexpected(CoreError::other("Docker Engine setup failed"));
  std::vector<std::string> lines;
  // Each view points into the exec's output, which ends with this frame, so every line is copied
  // into an owned string.
  for (auto line : split_output_lines(**installed)) lines.emplace_back(line);
  co_return lines;
}

}  // namespace kestrelyn::wsl
