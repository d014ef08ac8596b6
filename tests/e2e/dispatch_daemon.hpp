#pragma once
// A running kestrelyn-daemon for the procedure-surface tests: its port, its token, and requests
// in the shapes the tests need.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

class DispatchDaemon {
 public:
  explicit DispatchDaemon(std::vector<std::string> env = {}, DaemonBuild build = DaemonBuild::Shipped)
      : process_(DaemonProcess::start(data_.path(), std::move(env), build)) {
    using namespace std::chrono_literals;
    // Generous: the sanitizer build starts slowly on a busy machine.
    auto text = wait_for_discovery_text(data_ / "daemon-ipc.json", process_.pid(), 30s);
    EXPECT_TRUE(text) << process_.stderr_text();
    if (!text) return;
    auto record = ipc::from_text<ipc::IpcDiscovery>(*text);
    EXPECT_TRUE(record);
    if (record) discovery_ = *record;
  }

  std::uint16_t port() const { return discovery_.port; }
  const std::string& token() const { return discovery_.token; }
  const TempDir& data() const { return data_; }

  Headers bearer(Headers more = {}) const {
    more.insert(more.begin(), {"Authorization", "Bearer " + discovery_.token});
    return more;
  }

  // A JSON POST with the token, and the extra headers.
  HttpReply post(const std::string& path, const std::string& body, Headers more = {}) const {
    LoopbackHttp http(port());
    auto headers = bearer(std::move(more));
    headers.emplace_back("Content-Type", "application/json");
    return http.request("POST", path, headers, body);
  }

  HttpReply get(const std::string& target) const {
    LoopbackHttp http(port());
    return http.request("GET", target, bearer());
  }

 private:
  TempDir data_{"kd"};
  DaemonProcess process_;
  ipc::IpcDiscovery discovery_;
};

}  // namespace kestrelyn::test
