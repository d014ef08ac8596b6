#pragma once
// The real kestrelyn binary against a real kestrelyn-daemon that reaches the private engine:
// one isolated HOME per session, the daemon started by the test (and always stopped with it).

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/build_paths.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::test {

class CliSession {
 public:
  CliSession() {
    std::filesystem::create_directories(data());
    ::chmod(data().c_str(), 0700);
    std::filesystem::create_directories(root_.path() / "tmp");
  }

  // A daemon without an engine of its own, for commands that need none.
  void start_daemon(std::vector<std::string> env) {
    using namespace std::chrono_literals;
    env.push_back(temporary_folder());
    daemon_.emplace(DaemonProcess::start(data(), std::move(env)));
    auto text = wait_for_discovery_text(data() / "daemon-ipc.json", daemon_->pid(), 30s);
    ASSERT_TRUE(text) << daemon_->stderr_text();
  }

  // The daemon of this session, its local engine being the fixture's.
  void start_daemon(const DockerFixture& engine) {
    using namespace std::chrono_literals;
    write_file(data() / "persist.json",
               ipc::Json{{"persist", {{"dockerSocketPath", engine.socket}}}}.dump());
    // The compose commands run through the fixture's docker wrapper, with its private config.
    const char* path = std::getenv("PATH");
    daemon_.emplace(DaemonProcess::start(
        data(), {"PATH=" + engine.wrapper_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                 "DOCKER_CONFIG=" + engine.config_dir, temporary_folder()}));
    auto text = wait_for_discovery_text(data() / "daemon-ipc.json", daemon_->pid(), 30s);
    ASSERT_TRUE(text) << daemon_->stderr_text();
  }

  // The daemon start_daemon started.
  DaemonProcess& daemon() { return *daemon_; }
  // Where the daemon makes its working folders.
  std::filesystem::path temporary_root() const { return root_.path() / "tmp"; }

  std::filesystem::path data() const { return root_.path() / "app.kestrelyn"; }
  const std::filesystem::path& root() const { return root_.path(); }

  ProcessOptions options(ProcessOptions more = {}) const {
    more.env.insert(more.env.begin(), {{"HOME", root_.path().string()},
                                       {"XDG_CONFIG_HOME", root_.path().string()},
                                       {"KESTRELYN_DAEMON_EXE", kestrelyn::test::daemon_binary()}});
    more.unset_env.insert(more.unset_env.end(),
                          {"KESTRELYN_HOST", "KESTRELYN_APP_DATA_DIR", "DOCKER_HOST"});
    if (!more.cwd) more.cwd = root_.path();
    return more;
  }

  ProcessResult run(std::vector<std::string> args, ProcessOptions more = {}) const {
    args.insert(args.begin(), kestrelyn::test::cli_binary());
    return run_process(args, options(std::move(more)));
  }

 private:
  // The daemon's working folders (a backup's or restore's staging) go under the session's own
  // folder: a daemon killed in the middle of a run leaves them there, and they go with it.
  std::string temporary_folder() const { return "TMPDIR=" + temporary_root().string(); }

  TempDir root_{"kcli"};
  std::optional<DaemonProcess> daemon_;
};

inline ipc::Json json_out(const ProcessResult& result) {
  auto parsed = ipc::Json::parse(result.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << result.describe();
  return parsed;
}

}  // namespace kestrelyn::test
