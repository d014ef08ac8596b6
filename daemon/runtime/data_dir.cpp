/*
 * Finds the daemon's data directory from three environment variables, creates it owner-only, and
 * names the database, lock and discovery files inside it.
 */
#include "daemon/runtime/data_dir.hpp"

#include <string>

#include "base/fs/home_directory.hpp"
#include "base/fs/private_directory.hpp"
#include "daemon/runtime/environment.hpp"

namespace kestrelyn::runtime {

std::expected<std::filesystem::path, RunError> app_data_dir_from(const DataDirEnvironment& env) {
  if (env.app_data_dir) return std::filesystem::path(*env.app_data_dir);
  // An empty or relative XDG_CONFIG_HOME is ignored: with XDG_CONFIG_HOME=cfg and HOME=/home/u the
  // result is /home/u/.config/app.kestrelyn.
  if (env.xdg_config_home && !env.xdg_config_home->empty() &&
      std::filesystem::path(*env.xdg_config_home).is_absolute())
    return std::filesystem::path(*env.xdg_config_home) / "app.kestrelyn";
  auto home = base::fs::home_directory_from(env.home);
  // No cause is attached, since there is no underlying error to report.
  if (!home) return std::unexpected(RunError{"data_dir missing", {}});
  return *home / ".config" / "app.kestrelyn";
}

std::expected<std::filesystem::path, RunError> app_data_dir_from_env() {
  return app_data_dir_from(
      {environment_variable("KESTRELYN_APP_DATA_DIR"), environment_variable("XDG_CONFIG_HOME"), environment_variable("HOME")});
}

std::expected<void, RunError> ensure_app_data_dir(const std::filesystem::path& dir) {
  auto created = base::fs::create_private_directories(dir);
  if (!created)
    return std::unexpected(
        caused_by("failed to create app data dir " + dir.string(), created.error().message()));
  return {};
}

// These only join names; nothing on disk is checked or created.
std::filesystem::path database_path(const std::filesystem::path& dir) { return dir / "kestrelyn.db"; }

std::filesystem::path runtime_lock_path(const std::filesystem::path& dir) {
  return dir / "daemon.lock";
}

std::filesystem::path discovery_path(const std::filesystem::path& dir) {
  return dir / "daemon-ipc.json";
}

}  // namespace kestrelyn::runtime
