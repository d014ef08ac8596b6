#include "daemon/runtime/data_dir.hpp"

#include <string>

#include <pwd.h>
#include <unistd.h>

#include "base/fs/private_directory.hpp"
#include "daemon/runtime/environment.hpp"

namespace kestrelyn::runtime {

namespace {

std::optional<std::filesystem::path> home_directory(std::optional<std::string_view> home) {
  if (home && !home->empty()) return std::filesystem::path(*home);
  // No HOME: ask the user database, as the shell would.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, RunError> app_data_dir_from(const DataDirEnvironment& env) {
  if (env.app_data_dir) return std::filesystem::path(*env.app_data_dir);
  if (env.xdg_config_home && !env.xdg_config_home->empty() &&
      std::filesystem::path(*env.xdg_config_home).is_absolute())
    return std::filesystem::path(*env.xdg_config_home) / "app.kestrelyn";
  auto home = home_directory(env.home);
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

std::filesystem::path database_path(const std::filesystem::path& dir) { return dir / "kestrelyn.db"; }

std::filesystem::path runtime_lock_path(const std::filesystem::path& dir) {
  return dir / "daemon.lock";
}

std::filesystem::path discovery_path(const std::filesystem::path& dir) {
  return dir / "daemon-ipc.json";
}

}  // namespace kestrelyn::runtime
