/*
 * Writes and removes wsl-state.json below the app data directory. save_wsl_state stamps the
 * current UTC time, serializes the record in pretty form and replaces the file atomically with
 * mode 0644. clear_wsl_state deletes the file.
 */
#include "core/wsl/state_file.hpp"

#include <chrono>
#include <system_error>

#include "base/fs/atomic_file.hpp"
#include "core/time/rfc3339.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::wsl {

std::filesystem::path state_file_path(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "wsl-state.json";
}

std::expected<void, error::CoreError> save_wsl_state(const std::filesystem::path& app_data_dir, std::uint16_t port,
                                                     std::string_view state, std::uint32_t restart_count) {
  const auto target = state_file_path(app_data_dir);
  std::error_code ec;
  // An existing directory is not an error; only a real failure to create it is returned as Io.
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(error::CoreError::io(ec));
  WslStateFile record{port, std::string(state), time::rfc3339_utc(std::chrono::system_clock::now()), restart_count};
  auto written = base::fs::replace_file_atomically(target, ipc::to_pretty(record), 0644);
  if (!written) return std::unexpected(error::CoreError::io(written.error()));
  return {};
}

std::expected<void, error::CoreError> clear_wsl_state(const std::filesystem::path& app_data_dir) {
  std::error_code ec;
  // Removing a missing file reports no error, so clearing twice succeeds.
  std::filesystem::remove(state_file_path(app_data_dir), ec);
  if (ec) return std::unexpected(error::CoreError::io(ec));
  return {};
}

}  // namespace kestrelyn::wsl
