#pragma once
// The daemon of the volume, network, compose and system e2e tests: the real binary with its
// local host pointed at a private engine, the tests' `docker` wrapper first on its PATH (so
// `docker compose` reaches Debian's docker-compose), and calls and streams over HTTP.

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/build_paths.hpp"
#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"

namespace kestrelyn::test {

using ipc::Json;

// The daemon's environment for an engine: the wrapper first on PATH, the docker tool's state
// kept with the fixtures.
inline std::vector<std::string> engine_rest_env(const DockerFixture& engine) {
  const char* path = std::getenv("PATH");
  return {"PATH=" + engine.wrapper_dir + ":" + (path ? path : "/usr/bin:/bin"), "DOCKER_CONFIG=" + engine.config_dir};
}

class EngineRestDaemon {
 public:
  explicit EngineRestDaemon(const DockerFixture& engine) : daemon_(engine_rest_env(engine)) {
    // The local host is whatever engine persist.json names.
    std::ofstream settings(daemon_.data() / "persist.json");
    settings << Json{{"persist", {{"dockerSocketPath", engine.socket}}}}.dump();
  }

  // A unary procedure at its own route, `params` wrapped with `confirm`.
  HttpReply call(const std::string& path, const Json& params, bool confirm = false) const {
    Json body{{"params", params}, {"confirm", confirm}};
    return daemon_.post(path, body.dump());
  }

  // The answer of a call that must succeed; null after a reported failure.
  Json ok(const std::string& path, const Json& params, bool confirm = false) const {
    auto reply = call(path, params, confirm);
    EXPECT_EQ(reply.status, 200u) << path << ": " << reply.body;
    if (reply.status != 200) return Json();
    auto parsed = Json::parse(reply.body, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << reply.body;
    // Every result object reaches the caller with its keys in ascending byte order.
    EXPECT_EQ(parsed.dump(), reply.body) << path;
    return parsed;
  }

  // The frames of a stream route on the local host, until the stream ends, or `enough` says so
  // after a frame, or `once_open` says so as soon as the answer's head arrived; then the client
  // goes away.
  std::vector<Json> stream(const std::string& path, const Json& params,
                           const std::function<bool(const std::vector<Json>&)>& enough = {},
                           const std::function<bool()>& once_open = {}) const {
    LoopbackHttp http(daemon_.port());
    auto headers = daemon_.bearer({{"Content-Type", "application/json"}, {"X-Kestrelyn-Host", "LOCALHOST"}});
    Json body{{"params", params}, {"confirm", false}};
    std::vector<Json> frames;
    const auto status = http.start_streaming("POST", path, headers, body.dump());
    EXPECT_EQ(status, 200u) << path;
    if (status != 200) return frames;
    if (once_open && once_open()) {
      http.disconnect();
      return frames;
    }
    std::string pending;
    while (auto chunk = http.next_chunk()) {
      pending += *chunk;
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        frames.push_back(Json::parse(pending.substr(0, end)));
        pending.erase(0, end + 1);
      }
      if (enough && enough(frames)) {
        http.disconnect();
        break;
      }
    }
    return frames;
  }

  // A stream route on the local host that refuses before any stream: its answer.
  HttpReply refused_stream(const std::string& path, const Json& body) const {
    return daemon_.post(path, body.dump(), {{"X-Kestrelyn-Host", "LOCALHOST"}});
  }

  // The daemon's process id, from its discovery file.
  std::uint32_t pid() const {
    std::ifstream file(daemon_.data() / "daemon-ipc.json");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto record = ipc::from_text<ipc::IpcDiscovery>(text);
    return record ? record->pid : 0;
  }

 private:
  DispatchDaemon daemon_;
};

// A private engine of one test's own, for what would disturb other tests on the shared one
// (prunes remove every unused object of the engine). Started and stopped with the fixture
// scripts.
class PrivateEngine {
 public:
  PrivateEngine() {
    const std::string script = kestrelyn::test::source_dir() + "/scripts/fixtures-start";
    auto started = run_process({script, dir_.path().string(), "engine"}, {.timeout = std::chrono::minutes(3)});
    EXPECT_TRUE(started.ok()) << started.describe();
    std::map<std::string, std::string> vars;
    std::ifstream env(dir_.path() / "env");
    for (std::string line; std::getline(env, line);) {
      auto equals = line.find('=');
      if (equals != std::string::npos) vars[line.substr(0, equals)] = line.substr(equals + 1);
    }
    fixture_ = {vars["KESTRELYN_TEST_DOCKER_SOCK"], vars["KESTRELYN_TEST_DOCKER_HOST"],
                vars["KESTRELYN_TEST_DOCKER_TCP"], vars["KESTRELYN_TEST_DOCKER_CONFIG"],
                vars["KESTRELYN_TEST_DOCKER_WRAPPER_DIR"]};
    EXPECT_FALSE(fixture_.socket.empty()) << "the private engine did not start";
  }
  ~PrivateEngine() {
    const std::string script = kestrelyn::test::source_dir() + "/scripts/fixtures-stop";
    run_process({script, dir_.path().string(), "--remove"}, {.timeout = std::chrono::minutes(2)});
  }
  PrivateEngine(const PrivateEngine&) = delete;
  PrivateEngine& operator=(const PrivateEngine&) = delete;

  bool started() const { return !fixture_.socket.empty(); }
  const DockerFixture& fixture() const { return fixture_; }

 private:
  TempDir dir_{"kpe"};
  DockerFixture fixture_;
};

// `base` with the members of `extra` added or replaced.
inline Json with(Json base, const Json& extra) {
  base.update(extra);
  return base;
}

// The frames of one type.
inline std::vector<Json> frames_of_type(const std::vector<Json>& frames, const std::string& type) {
  std::vector<Json> out;
  for (const auto& frame : frames) {
    if (frame["type"] == type) out.push_back(frame);
  }
  return out;
}

inline std::string all_frames(const std::vector<Json>& frames) {
  std::string text;
  for (const auto& frame : frames) text += frame.dump() + "\n";
  return text;
}

}  // namespace kestrelyn::test
