#pragma once
// What is installed and running for the WSL engine, probe by probe, and the prerequisite,
// import and package steps of setup. Nothing here changes the runtime's state.

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/wsl/runtime.hpp"
#include "ipc-types/wsl/wsl_setup_progress.hpp"
#include "ipc-types/wsl/wsl_status.hpp"

namespace kestrelyn::wsl {

inline constexpr std::chrono::milliseconds kHostProbeTimeout{3000};

// On the host, from `wsl -l -q` and `wsl -l -v`; a listing that failed reads as false, a runner
// error is passed on.
boost::asio::awaitable<Result<bool>> distro_exists(WslRuntime runtime);
boost::asio::awaitable<Result<bool>> distro_running(WslRuntime runtime);

// The probes one after the other, each only when the one before found its part; the health
// verdict for the runtime's known port (or "pingFailed" without one).
boost::asio::awaitable<Result<ipc::WslEngineStatus>> detect_status(WslRuntime runtime);

// The setup step an installer output line belongs to.
ipc::WslSetupPhase package_install_phase(std::string_view line);

// The detected status, or why setup cannot go on: no WSL, or no virtual machine platform.
boost::asio::awaitable<Result<ipc::WslEngineStatus>> ensure_prerequisites(WslRuntime runtime);
// Imports the root filesystem archive as the distribution, below the app data's "distro".
boost::asio::awaitable<Result<void>> import_distro(WslRuntime runtime);
// Runs the installer script inside the distribution and gives its output lines.
boost::asio::awaitable<Result<std::vector<std::string>>> install_missing_packages(WslRuntime runtime);

// The installer script, run inside the distribution by "sh -c".
std::string_view installer_script();

}  // namespace kestrelyn::wsl
