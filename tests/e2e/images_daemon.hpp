#pragma once
// The image e2e tests' daemon: the real binary, its local host pointed at the fixture engine,
// and the calls and streams of the image procedures over HTTP.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::test {

class ImagesDaemon {
 public:
  explicit ImagesDaemon(std::vector<std::string> env = {}) : daemon_(std::move(env)) {
    // The local host is whatever engine persist.json names: here, the fixture's.
    std::ofstream settings(daemon_.data() / "persist.json");
    settings << ipc::Json{{"persist", {{"dockerSocketPath", docker_fixture().socket}}}}.dump();
  }

  // A unary procedure at its own route; `params` wrapped with `confirm`.
  HttpReply call(const std::string& path, const ipc::Json& params, bool confirm = false) const {
    ipc::Json body{{"params", params}, {"confirm", confirm}};
    return daemon_.post(path, body.dump());
  }

  // Every frame of a stream route on the local host, in order.
  std::vector<ipc::Json> stream(const std::string& path, const ipc::Json& params) const {
    LoopbackHttp http(daemon_.port());
    auto headers = daemon_.bearer({{"Content-Type", "application/json"}, {"X-Kestrelyn-Host", "LOCALHOST"}});
    ipc::Json body{{"params", params}, {"confirm", false}};
    std::vector<ipc::Json> frames;
    const auto status = http.start_streaming("POST", path, headers, body.dump());
    EXPECT_EQ(status, 200u) << path;
    if (status != 200) return frames;
    std::string pending;
    while (auto chunk = http.next_chunk()) {
      pending += *chunk;
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        frames.push_back(ipc::Json::parse(pending.substr(0, end)));
        pending.erase(0, end + 1);
      }
    }
    EXPECT_EQ(pending, "");
    return frames;
  }

  const DispatchDaemon& daemon() const { return daemon_; }

 private:
  DispatchDaemon daemon_;
};

// The frames of one type.
inline std::vector<ipc::Json> frames_of(const std::vector<ipc::Json>& frames, const std::string& type) {
  std::vector<ipc::Json> out;
  for (const auto& frame : frames) {
    if (frame["type"] == type) out.push_back(frame);
  }
  return out;
}

inline std::string frames_text(const std::vector<ipc::Json>& frames) {
  std::string text;
  for (const auto& frame : frames) text += frame.dump() + "\n";
  return text;
}

inline bool engine_has_image(const std::string& reference) {
  return run_docker(docker_fixture(), {"image", "inspect", reference}).ok();
}

// Removes the names a test gave images when it ends, however it ends.
class ScopedImageNames {
 public:
  ScopedImageNames() = default;
  ScopedImageNames(const ScopedImageNames&) = delete;
  ScopedImageNames& operator=(const ScopedImageNames&) = delete;
  ~ScopedImageNames() {
    for (const auto& reference : references_) (void)run_docker(docker_fixture(), {"rmi", "-f", reference});
  }
  const std::string& add(std::string reference) { return references_.emplace_back(std::move(reference)); }

 private:
  std::vector<std::string> references_;
};

}  // namespace kestrelyn::test
