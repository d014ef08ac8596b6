#pragma once
// The one directory that holds everything the daemon keeps on disk.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "daemon/runtime/run_error.hpp"

namespace kestrelyn::runtime {

struct DataDirEnvironment {
  std::optional<std::string_view> app_data_dir;     // KESTRELYN_APP_DATA_DIR
  std::optional<std::string_view> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string_view> home;             // HOME
};

// KESTRELYN_APP_DATA_DIR exactly as given (even empty), else the per-user configuration
// directory plus "app.kestrelyn": $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
// The client computes the same path, which is how the two meet.
std::expected<std::filesystem::path, RunError> app_data_dir_from(const DataDirEnvironment& env);
std::expected<std::filesystem::path, RunError> app_data_dir_from_env();

// Creates the directory (and missing parents) owner-only; an existing one is fine.
std::expected<void, RunError> ensure_app_data_dir(const std::filesystem::path& dir);

std::filesystem::path database_path(const std::filesystem::path& dir);
std::filesystem::path runtime_lock_path(const std::filesystem::path& dir);
std::filesystem::path discovery_path(const std::filesystem::path& dir);

}  // namespace kestrelyn::runtime
