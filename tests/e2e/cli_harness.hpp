#pragma once
// Running the real `kestrelyn` binary as a user would, with a per-user directory of the test's
// own, and stopping every daemon it started.

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/build_paths.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::test {

class CliHome {
 public:
  CliHome() {
    // The daemon a client starts is orphaned when the client exits; as a subreaper this test
    // inherits it and can reap it instead of leaving a zombie behind.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  ~CliHome() { stop_daemon(); }

  std::filesystem::path data_dir() const { return home_.path() / "app.kestrelyn"; }
  std::filesystem::path discovery_file() const { return data_dir() / "daemon-ipc.json"; }

  // The environment of every run: the isolated home, the daemon built with the tests, nothing
  // of the caller's kestrelyn settings.
  ProcessOptions options(std::vector<std::pair<std::string, std::string>> extra = {}) const {
    ProcessOptions options;
    options.env = {{"HOME", home_.path().string()},
                   {"XDG_CONFIG_HOME", home_.path().string()},
                   {"KESTRELYN_DAEMON_EXE", kestrelyn::test::daemon_binary()}};
    for (auto& entry : extra) options.env.push_back(std::move(entry));
    options.unset_env = {"KESTRELYN_HOST", "KESTRELYN_APP_DATA_DIR", "DOCKER_HOST",
                         "KESTRELYN_FORCE_TTY_TEST", "KESTRELYN_FORCE_NON_TTY_TEST"};
    options.timeout = 60s;
    return options;
  }

  ProcessResult run(std::vector<std::string> args, ProcessOptions options) const {
    args.insert(args.begin(), kestrelyn::test::cli_binary());
    return run_process(args, options);
  }

  ProcessResult run(std::vector<std::string> args) const { return run(std::move(args), options()); }

  std::optional<ipc::IpcDiscovery> discovery() const {
    std::ifstream file(discovery_file());
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto record = ipc::from_text<ipc::IpcDiscovery>(text);
    if (!record) return std::nullopt;
    return *record;
  }

  // SIGTERM to the daemon the discovery file names, then wait for it to be gone.
  void stop_daemon() {
    auto record = discovery();
    if (!record || record->pid == 0) return;
    auto pid = static_cast<pid_t>(record->pid);
    // A discovery file written by a server inside this test names the test itself.
    if (pid == ::getpid() || ::kill(pid, SIGTERM) != 0) return;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t reaped = ::waitpid(pid, &status, WNOHANG);
      if (reaped == pid || (reaped < 0 && errno == ECHILD && ::kill(pid, 0) != 0)) return;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "daemon " << pid << " ignored SIGTERM";
  }

 private:
  TempDir home_{"kc"};
};

}  // namespace kestrelyn::test
