#pragma once
// The settings of the WSL runtime, fixed once built and shared by all of its clones, and the
// search for the root filesystem archive that setup imports as the distribution.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/error/core_error.hpp"

namespace kestrelyn::wsl {

// Where the runtime may report a failed engine. Nothing reports through it yet: the monitor's
// tick has no check to run.
class WslEventSink {
 public:
  virtual ~WslEventSink() = default;
  virtual void daemon_failed(const error::CoreError& reason) = 0;
  virtual void daemon_recovered() = 0;
};

class NoopWslEventSink final : public WslEventSink {
 public:
  void daemon_failed(const error::CoreError&) override {}
  void daemon_recovered() override {}
};

// The waits of the engine's start, health check and monitor. The defaults are the daemon's;
// tests shorten them instead of sleeping through them.
struct WslTimings {
  std::chrono::milliseconds socket_probe_pause{500};
  std::chrono::milliseconds relay_probe_pause{250};
  std::chrono::milliseconds host_connect_timeout{1000};
  std::chrono::milliseconds host_connect_pause{1000};
  std::chrono::milliseconds health_connect_timeout{2000};
  std::chrono::milliseconds docker_info_deadline{2000};
  std::chrono::milliseconds monitor_period{10000};
};

struct WslRuntimeConfig {
  std::filesystem::path app_data_dir;  // holds wsl-state.json and the distribution's "distro"
  std::filesystem::path rootfs_archive;
  std::shared_ptr<WslEventSink> events = std::make_shared<NoopWslEventSink>();
  // Set by the daemon; nothing in the backend reads it.
  bool daemon_owned = false;
  WslTimings timings;

  static WslRuntimeConfig create(std::filesystem::path app_data_dir, std::filesystem::path rootfs_archive,
                                 bool daemon_owned);
};

// The first archive that exists of: the override as given, "resources/alpine-rootfs.tar.gz"
// beside the executable, and the same below the app data directory. NotFound when none does.
std::expected<std::filesystem::path, error::CoreError> resolve_daemon_rootfs_path(
    const std::optional<std::filesystem::path>& override_path, const std::filesystem::path& executable,
    const std::filesystem::path& app_data_dir);

// The daemon's settings: KESTRELYN_WSL_ROOTFS, the running executable and the app data
// directory searched as above; when nothing is found the app data candidate is used anyway, so
// start-up never fails here and a missing archive shows only when setup imports it.
WslRuntimeConfig daemon_runtime_config(const std::filesystem::path& app_data_dir);

}  // namespace kestrelyn::wsl
