// The Kubernetes procedures through the real daemon over HTTP, against the tests' own API
// server on loopback (no real cluster can run here) and a stand-in for the k3d tool.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/fake_kube_api.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kt = kestrelyn::test;
namespace fs = std::filesystem;
using kestrelyn::ipc::Json;

namespace {

class K8sDaemon : public ::testing::Test {
 protected:
  K8sDaemon()
      : kubeconfig_(kt::write_file(dir_ / "kubeconfig", kt::fake_kubeconfig(api_, {"fixture", "second"}))),
        tools_(make_tools()),
        daemon_({"KUBECONFIG=" + kubeconfig_.string(), "PATH=" + tools_.string() + ":" + std::getenv("PATH")}) {}

  fs::path make_tools() {
    fs::create_directories(dir_ / "bin");
    // The k3d stand-in answers the one command the daemon runs, the way the tool does.
    kt::write_file(dir_ / "bin/k3d",
                   "#!/bin/sh\n"
                   "[ \"$*\" = \"cluster list --output json\" ] || exit 2\n"
                   "echo '[{\"name\":\"dev\",\"serversRunning\":1,\"serversCount\":1,\"agentsRunning\":2},"
                   "{\"name\":\"old\",\"serversRunning\":0}]'\n",
                   fs::perms::owner_all);
    return dir_ / "bin";
  }

  Json call(const std::string& procedure, const Json& params, unsigned expected_status = 200) {
    auto reply = daemon_.post("/v1/call/" + procedure, Json{{"params", params}}.dump());
    EXPECT_EQ(reply.status, expected_status) << procedure << ": " << reply.body;
    return Json::parse(reply.body, nullptr, false);
  }

  kt::FakeKubeApi api_{kt::recorded_kube_answers()};
  kt::TempDir dir_{"k8"};
  fs::path kubeconfig_;
  fs::path tools_;
  kt::DispatchDaemon daemon_;
};

// The state letter of /proc/{pid}/stat, or nothing once the process is gone.
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

const Json kFixture = {{"clusterId", "kubeconfig:fixture"}};

Json with(Json base, const Json& more) {
  base.update(more);
  return base;
}

}  // namespace

TEST_F(K8sDaemon, ClustersFromK3dAndKubeconfig) {
  auto clusters = call("k8s_list_clusters", Json::object());
  std::vector<std::string> ids;
  for (const auto& row : clusters) ids.push_back(row["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"k3d-dev", "k3d-old", "kubeconfig:fixture", "kubeconfig:second"}));
  EXPECT_EQ(clusters[0], (Json{{"id", "k3d-dev"}, {"name", "dev"}, {"clusterType", "k3d"}, {"status", "running"},
                               {"context", "k3d-dev"}}));
  EXPECT_EQ(clusters[1]["status"], "stopped");
  EXPECT_EQ(clusters[3]["status"], "available");
  EXPECT_TRUE(api_.requests().empty());
}

TEST_F(K8sDaemon, ListsAndOverviewOfEitherContext) {
  for (const char* id : {"kubeconfig:fixture", "kubeconfig:second"}) {
    const Json cluster = {{"clusterId", id}};
    auto pods = call("k8s_list_pods", with(cluster, {{"namespace", "shop"}}));
    ASSERT_EQ(pods["items"].size(), 4u) << id;
    EXPECT_EQ(pods["forbidden"], false);
    const auto& web = pods["items"][1];
    EXPECT_EQ(web["name"], "web-7d4b9c6f5d-x2kqp");
    EXPECT_EQ(web["ready"], "1/2");
    EXPECT_EQ(web["restarts"], 3);
    EXPECT_EQ(web["controlledBy"], (Json{{"apiVersion", "apps/v1"}, {"kind", "ReplicaSet"}, {"name", "web-7d4b9c6f5d"}}));
    EXPECT_EQ(web["containers"][1]["stateDetail"], "CrashLoopBackOff");
  }
  auto deployments = call("k8s_list_deployments", with(kFixture, {{"namespace", ""}}));
  ASSERT_EQ(deployments["items"].size(), 4u);
  EXPECT_EQ(deployments["items"][1]["strategy"], "Recreate");
  EXPECT_EQ(deployments["items"][1]["containerPorts"].size(), 2u);

  auto nodes = call("k8s_list_nodes", kFixture);
  ASSERT_EQ(nodes["items"].size(), 2u);
  EXPECT_EQ(nodes["items"][0]["roles"], (Json{"control-plane", "master"}));
  EXPECT_EQ(nodes["items"][0]["internalIp"], "172.18.0.2");
  EXPECT_EQ(nodes["items"][1]["status"], "NotReady");

  auto events = call("k8s_list_events", with(kFixture, {{"namespace", "shop"}, {"eventType", "Warning"},
                                                        {"involvedKind", "Pod"}}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["reason"], "BackOff");
  EXPECT_EQ(events[0]["count"], 42);
  EXPECT_EQ(events[0]["lastTimestamp"], "2026-12-14T08:59:00+00:00");
  EXPECT_FALSE(events[0].contains("apiVersion"));

  auto namespaces = call("k8s_list_namespaces", kFixture);
  EXPECT_EQ(namespaces, (Json{"default", "kube-system", "shop"}));

  auto overview = call("k8s_get_overview", kFixture);
  EXPECT_EQ(overview["podCount"], (Json{{"total", 5}, {"running", 3}, {"pending", 1}, {"failed", 1}}));
  EXPECT_EQ(overview["cpuUsage"]["used"], 2000);
  EXPECT_EQ(overview["memoryUsage"]["percentage"], 18.75);
  // Without a namespace the overview's events are those of "default".
  EXPECT_EQ(api_.targets_for("/api/v1/namespaces/default/events").size(), 1u);
  ASSERT_EQ(overview["recentEvents"].size(), 1u);
  EXPECT_EQ(overview["recentEvents"][0]["involvedKind"], "Node");
}

TEST_F(K8sDaemon, PodLogsHonourTailAndTimestamps) {
  const Json pod = with(kFixture, {{"namespace", "shop"}, {"podName", "web-7d4b9c6f5d-x2kqp"}});
  auto plain = call("k8s_fetch_pod_logs", with(pod, {{"tailLines", 3}}));
  EXPECT_EQ(plain, (Json{{"lines",
                          {{{"timestamp", nullptr}, {"message", "192.168.1.11 - - \"GET /health HTTP/1.1\" 200 2"}},
                           {{"timestamp", nullptr}, {"message", ""}},
                           {{"timestamp", nullptr}, {"message", "upstream timed out (110: Connection timed out)"}}}},
                         {"truncated", false}}));
  auto stamped = call("k8s_fetch_pod_logs", with(pod, {{"timestamps", true}}));
  ASSERT_EQ(stamped["lines"].size(), 4u);
  EXPECT_EQ(stamped["lines"][0]["timestamp"], "2026-12-14T09:00:00.123456789Z");
  EXPECT_EQ(stamped["lines"][0]["message"], "192.168.1.10 - - \"GET / HTTP/1.1\" 200 615");

  // The request is checked before the cluster is: an unknown cluster does not matter here.
  auto bad = call("k8s_fetch_pod_logs", with(pod, {{"clusterId", "nowhere"}, {"sinceTime", "yesterday"}}), 400);
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("bad request: invalid param: invalid sinceTime: "))
      << bad.dump();
}

TEST_F(K8sDaemon, SecretsNeverShowValues) {
  auto listed = call("k8s_list_resource", with(kFixture, {{"apiResource", "secrets.core/v1"}, {"namespace", "shop"}}));
  auto yaml = call("k8s_get_resource_yaml",
                   with(kFixture, {{"apiResource", "secrets.core/v1"}, {"namespace", "shop"}, {"name", "db-credentials"}}));
  const auto shown = listed.dump() + yaml.dump();
  for (const char* value : {"c2hvcA==", "czNjcjN0LXAmc3N3MHJk", "LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0t", "ops-robot"}) {
    EXPECT_EQ(shown.find(value), std::string::npos) << value;
  }
  EXPECT_EQ(listed["items"][0]["data"], (Json{{"password", "<REDACTED>"}, {"username", "<REDACTED>"}}));
  auto rows = call("k8s_list_secrets", with(kFixture, {{"namespace", "shop"}}));
  auto detail = call("k8s_get_secret", with(kFixture, {{"namespace", "shop"}, {"name", "db-credentials"}}));
  for (const char* value : {"c2hvcA==", "czNjcjN0LXAmc3N3MHJk", "ops-robot"}) {
    EXPECT_EQ(rows.dump().find(value), std::string::npos) << value;
    EXPECT_EQ(detail.dump().find(value), std::string::npos) << value;
  }
  EXPECT_EQ(rows["items"][1]["keyNames"], (Json{"tls.crt", "tls.key"}));
  EXPECT_EQ(rows["items"][1]["type"], "kubernetes.io/tls");
  EXPECT_EQ(detail["keyNames"], (Json{"password", "username"}));
  EXPECT_EQ(detail["annotationKeys"], (Json{"vault.example.com/rotated-by"}));
  EXPECT_EQ(detail["createdAt"], "2026-12-01T09:00:00+00:00");
  EXPECT_NE(yaml["yaml"].get<std::string>().find("username: <REDACTED>"), std::string::npos);
}

TEST_F(K8sDaemon, ErrorsKeepTheirStatusAndText) {
  auto refused = call("k8s_list_deployments", with(kFixture, {{"namespace", "restricted"}}));
  EXPECT_EQ(refused, (Json{{"items", Json::array()}, {"forbidden", true}, {"truncated", false}}));
  auto denied = call("k8s_get_deployment", with(kFixture, {{"namespace", "restricted"}, {"name", "web"}}), 500);
  EXPECT_TRUE(denied["error"].get<std::string>().starts_with("Kubernetes API error 403 (Forbidden): ")) << denied.dump();
  auto missing = call("k8s_describe_pod", with(kFixture, {{"namespace", "shop"}, {"name", "gone"}}), 500);
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("Kubernetes API error 404 (NotFound): ")) << missing.dump();
  EXPECT_EQ(call("k8s_list_pods", {{"clusterId", "k3d-"}, {"namespace", ""}}, 400),
            (Json{{"error", "bad request: invalid param: invalid cluster id `k3d-`: missing k3d cluster name"}}));
  EXPECT_EQ(call("k8s_list_nodes", {{"clusterId", "prod"}}, 500), (Json{{"error", "unknown cluster id `prod`"}}));
  EXPECT_EQ(call("k8s_list_resource", with(kFixture, {{"apiResource", "pods"}}), 400),
            (Json{{"error", "bad request: invalid param: unsupported Kubernetes resource `pods`; use canonical "
                            "resource ID `pods.core/v1`"}}));
}

// The usual client accepts the recorded answers: what the fake serves is what a cluster says.
TEST_F(K8sDaemon, UsualClientAcceptsTheRecordedAnswers) {
  kt::ProcessOptions options;
  options.env = {{"HOME", (dir_ / "home").string()}};
  options.timeout = std::chrono::seconds(60);
  fs::create_directories(dir_ / "home");
  auto listed = kt::run_process({"kubectl", "--kubeconfig", kubeconfig_.string(), "get", "pods", "-A"}, options);
  ASSERT_TRUE(listed.ok()) << listed.describe();
  EXPECT_NE(listed.out.find("web-7d4b9c6f5d-x2kqp"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("kube-system"), std::string::npos) << listed.out;
  auto nodes = kt::run_process({"kubectl", "--kubeconfig", kubeconfig_.string(), "get", "nodes"}, options);
  ASSERT_TRUE(nodes.ok()) << nodes.describe();
  EXPECT_NE(nodes.out.find("worker-1"), std::string::npos) << nodes.out;
}

// A k3d that never answers, and keeps its outputs open through a process it started, must not
// hold the listing: the call fails at the tool's time limit and both processes are killed.
TEST(K8sDaemonHungTool, ClusterListingAnswersAtTheTimeLimitAndEndsTheTool) {
  using namespace std::chrono_literals;
  kt::TempDir dir{"k8h"};
  fs::create_directories(dir / "bin");
  const auto pids = dir / "pids";
  kt::write_file(dir / "bin/k3d",
                 "#!/bin/sh\n"
                 "sleep 100000 &\n"
                 "echo $$ $! > '" + pids.string() + ".tmp'\n"
                 "mv '" + pids.string() + ".tmp' '" + pids.string() + "'\n"
                 "exec sleep 100000\n",
                 fs::perms::owner_all);
  kt::DispatchDaemon daemon({"KUBECONFIG=" + (dir / "no-kubeconfig").string(),
                             "PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH")});
  auto reply = std::async(std::launch::async, [&] {
    return daemon.post("/v1/call/k8s_list_clusters", Json{{"params", Json::object()}}.dump());
  });
  // The bound only keeps a hung call from hanging the test; the daemon's own limit is 30 s.
  ASSERT_EQ(reply.wait_for(120s), std::future_status::ready) << "the listing never answered";
  auto answered = reply.get();
  EXPECT_EQ(answered.status, 500u) << answered.body;
  EXPECT_EQ(Json::parse(answered.body, nullptr, false),
            (Json{{"error", "k3d cluster list did not finish within 30 seconds"}}));

  std::ifstream in(pids);
  pid_t tool = 0, descendant = 0;
  ASSERT_TRUE(in >> tool >> descendant) << "the k3d stand-in never ran";
  // The daemon reaps the tool it started; its descendant is left to whoever adopted it, so a
  // zombie counts as ended there.
  EXPECT_TRUE(kt::eventually([&] { return !fs::exists("/proc/" + std::to_string(tool)); }, 20s))
      << "the tool was not ended and reaped";
  auto ended = [&] {
    auto state = process_state(descendant);
    return !state || *state == 'Z' || *state == 'X';
  };
  EXPECT_TRUE(kt::eventually(ended, 20s)) << "what the tool started still runs";
}
