#pragma once
// wsl-state.json in the app data directory: the last successful start of the WSL engine, for
// readers outside the daemon. Nothing in the daemon reads it back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::wsl {

struct WslStateFile {
  std::uint16_t port{};
  std::string state;       // the daemon state's wire form; only "running" is ever written
  std::string started_at;  // RFC 3339, UTC written "+00:00"
  std::uint32_t restart_count{};
};

std::filesystem::path state_file_path(const std::filesystem::path& app_data_dir);

// Written beside the target and renamed over it, so a reader never sees half a record. Creates
// the directory when missing.
std::expected<void, error::CoreError> save_wsl_state(const std::filesystem::path& app_data_dir, std::uint16_t port,
                                                     std::string_view state, std::uint32_t restart_count);

// A missing file is already cleared.
std::expected<void, error::CoreError> clear_wsl_state(const std::filesystem::path& app_data_dir);

}  // namespace kestrelyn::wsl

namespace kestrelyn::ipc {

template <>
struct RecordDecl<wsl::WslStateFile> {
  static constexpr std::string_view name = "WslStateFile";
  static constexpr std::string_view doc = "The last successful start of the managed WSL2 engine.";
  static constexpr auto fields() {
    using T = wsl::WslStateFile;
    return std::make_tuple(required("port", &T::port), required("state", &T::state),
                           required("startedAt", &T::started_at), required("restartCount", &T::restart_count));
  }
};

}  // namespace kestrelyn::ipc
