// Quick tunnels through the real daemon: cloudflared installed from a release service of the
// test's own (the fake cloudflared as the published tool), a busybox httpd of the private engine
// publishing a loopback port, the sweep at a test interval, and a tunnel that outlives a daemon
// killed with SIGKILL.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "tests/support/process.hpp"
#include "tests/support/json_lines.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The payload tags of the data frames, downloads folded into one, then the last frame's type.
std::vector<std::string> story(const std::vector<json>& frames) {
  // Heartbeats are skipped, data frames give their payload type, and other frames give their type
  // in angle brackets; data(resolvingTargets), heartbeat, end gives "resolvingTargets", "<end>".
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    if (frame["type"] == "heartbeat") continue;
    if (frame["type"] != "data") {
      out.push_back("<" + frame["type"].get<std::string>() + ">");
      continue;
    }
    std::string tag = frame["payload"]["type"];
    if (!out.empty() && out.back() == tag && tag == "downloading") continue;
    out.push_back(tag);
  }
  return out;
}

// One daemon on the test's data directory.
class Daemon {
 public:
  Daemon(const std::filesystem::path& data, std::vector<std::string> env)
      : process_(DaemonProcess::start(data, std::move(env), DaemonBuild::Test)) {
    // Waits up to 30s for the discovery file written by this pid; on a timeout the failure is
    // recorded but the test goes on with a default discovery_, so later calls fail on their own.
    auto text = wait_for_discovery_text(data / "daemon-ipc.json", process_.pid(), 30s);
    EXPECT_TRUE(text) << process_.stderr_text();
    if (!text) return;
    auto record = ipc::from_text<ipc::IpcDiscovery>(*text);
    if (record) discovery_ = *record;
  }

  // Every request carries the bearer token from discovery, and its body wraps params alongside the
  // confirm flag that destructive calls check.
  HttpReply post(const std::string& path, const json& params, bool confirm = false) const {
    LoopbackHttp http(discovery_.port);
    const json body = {{"params", params}, {"confirm", confirm}};
    return http.request("POST", path,
                        {{"Authorization", "Bearer " + discovery_.token}, {"Content-Type", "application/json"}},
                        body.dump());
  }
  json call(const std::string& name, const json& params) const {
    auto reply = post("/v1/call/" + name, params);
    EXPECT_EQ(reply.status, 200u) << name << ": " << reply.body;
    // With exceptions disabled, a body that is not JSON parses to a discarded value instead of
    // throwing.
    return json::parse(reply.body, nullptr, false);
  }
  DaemonProcess& process() { return process_; }

 private:
  DaemonProcess process_;
  ipc::IpcDiscovery discovery_;
};

class TunnelDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings file has to exist before any daemon starts so that the daemon finds the test's
    // Docker socket; cloudflared 2024.6.1 is then published on the fake release service.
    REQUIRE_FIXTURE("docker");
    std::filesystem::create_directories(records_);
    std::filesystem::create_directories(data_);
    std::ofstream settings(data_ / "persist.json");
    settings << json{{"persist", {{"dockerSocketPath", docker_fixture().socket}}}}.dump();
    auto web = run_published_httpd(docker_fixture(), name_);
    ASSERT_TRUE(web.ran.ok()) << web.ran.describe();
    port_ = web.port;
    id_ = web.id;
    publish_cloudflared_release(releases_, "2024.6.1");
  }
  void TearDown() override {
    (void)run_docker(docker_fixture(), {"rm", "-f", name_});
    // Every fake cloudflared that reached its address left a record; none may outlive the test.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(records_, ec)) {
      const auto stem = entry.path().stem().string();
      // Only file stems made entirely of digits are taken as pids; the empty check matters because
      // find_first_not_of on an empty string also returns npos.
      if (!stem.empty() && stem.find_first_not_of("0123456789") == std::string::npos) {
        ::kill(static_cast<pid_t>(std::stol(stem)), SIGKILL);
      }
    }
  }

  std::vector<std::string> env(std::chrono::milliseconds sweep) const {
    // Points the daemon at the fake release service and its CA file and sets the sweep interval in
    // milliseconds: 300ms becomes "300".
    return {"KESTRELYN_RELEASE_API_URL=" + releases_.base_url(), "SSL_CERT_FILE=" + ca_.string(),
            "FAKE_CLOUDFLARED_RECORD_DIR=" + records_.string(),
            "KESTRELYN_TEST_TUNNEL_SWEEP_MS=" + std::to_string(sweep.count())};
  }
  json create(const Daemon& daemon, bool confirm = true) const {
    auto reply = daemon.post("/v1/tunnel/create:stream",
                             {{"containerId", name_}, {"targets", {{{"hostPort", port_}}}}, {"installIfMissing", true}},
                             confirm);
    // A refusal comes back as an object {status, body}, and success as an array of the streamed
    // JSON lines, so callers tell them apart with is_array().
    if (reply.status != 200) return {{"status", reply.status}, {"body", reply.body}};
    return json_lines_of(reply.body);
  }
  std::filesystem::path store() const { return data_ / "tunnels.daemon.json"; }

  TempDir scratch_{"ktd"};
  // Members initialise in declaration order: scratch_ must exist before data_ and records_, and
  // releases_ before ca_, which is written from it.
  std::filesystem::path data_ = scratch_ / "data";
  std::filesystem::path records_ = scratch_ / "records";
  FakeReleaseServer releases_;
  std::filesystem::path ca_ = releases_.write_ca_file(scratch_.path());
  std::string name_ = unique_name("kt-tunnel");
  std::uint16_t port_ = 0;
  std::string id_;
};

TEST_F(TunnelDaemon, ATunnelIsCreatedListedAndClosedByTheSweepWhenItsContainerStops) {
  Daemon daemon(data_, env(300ms));
  // Before any install, status already names the install path and the Linux amd64 asset, with
  // version null.
  EXPECT_EQ(daemon.call("tunnel_status", json::object()).dump(),
            R"({"binaryPath":")" + (data_ / "bin" / "cloudflared").string() +
                R"(","installed":false,"platformAsset":"cloudflared-linux-amd64","version":null})");

  // Publishing a port is destructive: without confirmation nothing starts.
  auto refused = create(daemon, false);
  EXPECT_EQ(refused["status"], 400) << refused;
  EXPECT_FALSE(std::filesystem::exists(data_ / "bin" / "cloudflared"));

  auto frames = create(daemon);
  ASSERT_TRUE(frames.is_array()) << frames;
  ASSERT_EQ(story(frames.get<std::vector<json>>()),
            (std::vector<std::string>{"resolvingTargets", "installingCloudflared", "starting", "active", "completed", "<end>"}))
      << frames;
  // Index 3 lines up with "active" only because no heartbeat came first and each stage sent
  // exactly one data frame.
  const auto tunnel = frames[3]["payload"]["tunnel"];
  const auto pid = tunnel["pid"].get<std::uint32_t>();
  EXPECT_EQ(tunnel["url"], "https://fake-tunnel-" + std::to_string(pid) + ".trycloudflare.com");
  EXPECT_EQ(tunnel["containerId"], id_);
  EXPECT_TRUE(tunnel["managed"].get<bool>());
  EXPECT_TRUE(process_running(pid));

  auto listed = daemon.call("tunnel_list", {{"allHosts", false}});
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0], tunnel);
  // The same single tunnel shows up whether or not all hosts are listed.
  EXPECT_EQ(daemon.call("tunnel_list", {{"allHosts", true}}), listed);
  auto status = daemon.call("tunnel_status", json::object());
  EXPECT_EQ(status["version"], "cloudflared version 2024.6.1 (built 2024-06-10-1200 UTC)");

  auto targets = daemon.call("tunnel_targets", {{"containerId", name_}});
  ASSERT_EQ(targets.size(), 1u) << targets;
  EXPECT_EQ(targets[0]["eligible"], true);
  EXPECT_EQ(targets[0]["hostPort"], port_);

  const auto rows = json::parse(read_file(store()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["pid"], pid);
  struct stat info {};
  ASSERT_EQ(::stat(store().c_str(), &info), 0);
  // The tunnel list file is readable and writable only by its owner.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(run_docker(docker_fixture(), {"stop", "-t", "0", name_}).ok());
  // The sweep forgets the tunnel, stops cloudflared, and only then drops its row from the list
  // file: a daemon dying in between must find the row to adopt a cloudflared that still runs.
  // The file's removal is the sweep's last step, so once it is gone the rest must already hold.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(store()); }, 20s));
  EXPECT_FALSE(process_running(pid));
  EXPECT_TRUE(daemon.call("tunnel_list", {{"allHosts", true}}).empty());
}

TEST_F(TunnelDaemon, ATunnelOutlivesAKilledDaemonAndTheNextOneAdoptsAndClosesIt) {
  std::uint32_t pid = 0;
  {
    // A 60s sweep keeps the sweep out of this test, so only the explicit close ends the tunnel.
    Daemon first(data_, env(60s));
    auto frames = create(first);
    ASSERT_TRUE(frames.is_array()) << frames;
    ASSERT_EQ(frames[3]["payload"]["type"], "active") << frames;
    pid = frames[3]["payload"]["tunnel"]["pid"].get<std::uint32_t>();
    // SIGKILL runs no shutdown code, so cloudflared and its row in the list file are both left
    // behind.
    first.process().send(SIGKILL);
    ASSERT_TRUE(first.process().wait_exit(10s));
  }
  ASSERT_TRUE(process_running(pid));

  Daemon second(data_, env(60s));
  auto listed = second.call("tunnel_list", {{"allHosts", true}});
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["pid"], pid);
  // The second daemon adopts the tunnel from the stored row and reports it as not managed.
  EXPECT_EQ(listed[0]["managed"], false);

  EXPECT_EQ(second.call("tunnel_close", {{"containerId", id_}, {"hostPort", port_}}), json(nullptr));
  EXPECT_TRUE(second.call("tunnel_list", {{"allHosts", true}}).empty());
  EXPECT_TRUE(eventually([&] { return !process_running(pid); }, 10s));
  // Closing the last tunnel removes the list file rather than leaving an empty one.
  EXPECT_FALSE(std::filesystem::exists(store()));
}

TEST_F(TunnelDaemon, ACorruptTunnelListIsMovedAsideAndTheDaemonStarts) {
  std::filesystem::create_directories(data_);
  // A truncated JSON array, unreadable as a tunnel list.
  write_file(store(), "[{\"containerId\": ");
  Daemon daemon(data_, env(60s));
  EXPECT_TRUE(daemon.call("tunnel_list", {{"allHosts", true}}).empty());
  EXPECT_FALSE(std::filesystem::exists(store()));
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(data_)) {
    // The corrupt file is renamed with a suffix and its bytes are kept exactly as written.
    if (entry.path().filename().string().starts_with("tunnels.daemon.json.corrupt-")) {
      kept = read_file(entry.path()) == "[{\"containerId\": ";
    }
  }
  EXPECT_TRUE(kept);
  EXPECT_NE(daemon.process().stderr_text().find("tunnel list unreadable, moved aside to "), std::string::npos)
      << daemon.process().stderr_text();
}

}  // namespace
}  // namespace kestrelyn::test
