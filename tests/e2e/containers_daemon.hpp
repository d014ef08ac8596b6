#pragma once
// A real kestrelyn-daemon whose LOCALHOST is the private engine, and the private engine's own
// command-line tool to look at what the daemon did, for the container end-to-end tests.

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"

namespace kestrelyn::test {

inline constexpr const char* kTestImage = "kestrelyn-test/busybox:latest";

// The daemon, told through its local settings to reach the private engine for LOCALHOST.
class ContainersDaemon {
 public:
  ContainersDaemon() {
    std::ofstream settings(daemon_.data() / "persist.json");
    settings << ipc::Json{{"persist", {{"dockerSocketPath", docker_fixture().socket}}}}.dump();
  }

  DispatchDaemon& daemon() { return daemon_; }

  // A unary procedure: the body {"params", "confirm"}.
  HttpReply call(const std::string& path, const ipc::Json& params, bool confirm = false,
                 Headers more = {}) {
    ipc::Json body = {{"params", params}, {"confirm", confirm}};
    return daemon_.post(path, body.dump(), std::move(more));
  }

  // The daemon's pid, from its discovery file.
  int pid() {
    std::ifstream file(daemon_.data() / "daemon-ipc.json");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto record = ipc::Json::parse(text, nullptr, false);
    return record.is_object() ? record.value("pid", -1) : -1;
  }

 private:
  DispatchDaemon daemon_;
};

// `docker ...` against the private engine; the output without its trailing line feed.
inline std::string docker_text(std::vector<std::string> args) {
  auto ran = run_docker(docker_fixture(), std::move(args));
  if (!ran.ok()) return "error: " + ran.describe();
  std::string out = ran.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::string state_of(const std::string& container) {
  return docker_text({"inspect", "-f", "{{.State.Status}}", container});
}

// A container of the test image, started by the engine's CLI, removed at the end of the test.
class EngineContainer {
 public:
  explicit EngineContainer(std::vector<std::string> command, std::vector<std::string> options = {})
      : name_(unique_name("kt-e2e")) {
    std::vector<std::string> args{"run", "-d", "--network", "none", "--name", name_};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(kTestImage);
    args.insert(args.end(), command.begin(), command.end());
    auto ran = run_docker(docker_fixture(), args);
    if (!ran.ok()) failure_ = ran.describe();
  }
  ~EngineContainer() {
    auto removed = run_docker(docker_fixture(), {"rm", "-f", "-v", name_});
    (void)removed;  // the test may have removed it itself
  }
  EngineContainer(const EngineContainer&) = delete;
  EngineContainer& operator=(const EngineContainer&) = delete;

  const std::string& name() const { return name_; }
  const std::string& failure() const { return failure_; }

 private:
  std::string name_;
  std::string failure_;
};

// Whole lines from the chunks of a streamed body.
class FrameLines {
 public:
  explicit FrameLines(LoopbackHttp& http) : http_(http) {}

  std::optional<ipc::Json> next() {
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        auto frame = ipc::Json::parse(pending_.substr(0, end), nullptr, false);
        pending_.erase(0, end + 1);
        return frame;
      }
      auto chunk = http_.next_chunk();
      if (!chunk) return std::nullopt;
      pending_ += *chunk;
    }
  }

 private:
  LoopbackHttp& http_;
  std::string pending_;
};

}  // namespace kestrelyn::test
