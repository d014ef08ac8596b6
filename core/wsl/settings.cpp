/*
 * Builds the WSL runtime's settings and finds the root filesystem archive by trying three
 * candidates in order and taking the first that exists. daemon_runtime_config reads the override
 * from the environment and the path of the running executable, then passes both to
 * resolve_daemon_rootfs_path. When that search fails, it uses the app data candidate instead, so
 * building the settings never fails.
 */
#include "core/wsl/settings.hpp"

#include <cstdlib>
#include <system_error>

namespace kestrelyn::wsl {

namespace {

std::filesystem::path archive_below(const std::filesystem::path& directory) {
  return directory / "resources" / "alpine-rootfs.tar.gz";
}

// Any error while reading the status, such as a denied permission, counts as absent, so the search
// moves on to the next candidate instead of failing.
bool reachable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto found = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(found);
}

}  // namespace

WslRuntimeConfig WslRuntimeConfig::create(std::filesystem::path app_data_dir, std::filesystem::path rootfs_archive,
                                          bool daemon_owned) {
  WslRuntimeConfig config;
  config.app_data_dir = std::move(app_data_dir);
  config.rootfs_archive = std::move(rootfs_archive);
  config.daemon_owned = daemon_owned;
  return config;
}

std::expected<std::filesystem::path, error::CoreError> resolve_daemon_rootfs_path(
    const std::optional<std::filesystem::path>& override_path, const std::filesystem::path& executable,
    const std::filesystem::path& app_data_dir) {
  // An executable given as a bare name has an empty parent; "." keeps its candidate relative to
  // the working directory.
  auto executable_dir = executable.parent_path();
  if (executable_dir.empty()) executable_dir = ".";
  // First the override, as given. Then the executable's resources. Last the app data's.
  if (override_path && reachable(*override_path)) return *override_path;
  if (auto beside = archive_below(executable_dir); reachable(beside)) return beside;
  if (auto in_data = archive_below(app_data_dir); reachable(in_data)) return in_data;
  return std::unexpected(error::CoreError::not_found(
      "alpine-rootfs.tar.gz was not found in KESTRELYN_WSL_ROOTFS, daemon resources, or app data resources"));
}

WslRuntimeConfig daemon_runtime_config(const std::filesystem::path& app_data_dir) {
  std::optional<std::filesystem::path> override_path;
  if (const char* value = std::getenv("KESTRELYN_WSL_ROOTFS"); value != nullptr) override_path = value;
  std::error_code ec;
  // When the link cannot be read, the executable is taken to sit in the app data directory, so the
  // second candidate becomes the same path as the third.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) executable = app_data_dir / "kestrelyn-daemon.exe";
  auto archive = resolve_daemon_rootfs_path(override_path, executable, app_data_dir);
  // daemon_owned is always true on this path.
  return WslRuntimeConfig::create(app_data_dir, archive ? *archive : archive_below(app_data_dir), true);
}

}  // namespace kestrelyn::wsl
