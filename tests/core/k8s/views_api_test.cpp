// The client and views against a loopback API server of the tests' own that answers with
// recorded answers of a real cluster.

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/async/cancellation.hpp"
#include "core/k8s/cluster.hpp"
#include "core/k8s/deployment.hpp"
#include "core/k8s/event.hpp"
#include "core/k8s/node.hpp"
#include "core/k8s/overview.hpp"
#include "core/k8s/pod.hpp"
#include "core/k8s/resource.hpp"
#include "core/k8s/workload.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fake_kube_api.hpp"
#include "tests/support/temp_dir.hpp"

namespace k8s = kestrelyn::k8s;
namespace ipc = kestrelyn::ipc;
using kestrelyn::async::CancellationToken;
using kestrelyn::test::FakeKubeApi;
using kestrelyn::test::run_awaitable;

namespace {

namespace asio = boost::asio;

// The client as an optional: the test runner needs a default-constructible result.
asio::awaitable<std::optional<k8s::KubeClient>> client_for(std::string id, CancellationToken token,
                                                          k8s::ClientTimeouts timeouts) {
  // A build failure is recorded as a test failure here and turned into nullopt, so callers only
  // need to check for presence.
  auto built = co_await k8s::build_client(std::move(id), std::move(token), timeouts);
  if (!built) {
    ADD_FAILURE() << built.error().text;
    co_return std::nullopt;
  }
  co_return std::move(*built);
}

asio::awaitable<std::string> build_error(std::string id) {
  auto built = co_await k8s::build_client(std::move(id), CancellationToken());
  // Returns the literal built on success, so a test can compare the outcome with a single string.
  co_return built ? std::string("built") : built.error().text;
}

class KubeViews : public ::testing::Test {
 protected:
  // The kubeconfig names two contexts, fixture and second, both aimed at api_, and KUBECONFIG
  // points at it so build_client reads this file. A test that rewrites the file or the variable
  // must do so before calling client().
  void SetUp() override {
    kestrelyn::test::write_file(dir_ / "config", kestrelyn::test::fake_kubeconfig(api_, {"fixture", "second"}));
    ::setenv("KUBECONFIG", (dir_ / "config").c_str(), 1);
  }
  // Unset so a later test starts without this test's config path.
  void TearDown() override { ::unsetenv("KUBECONFIG"); }

  // Builds against the fixture context. client_for has already reported any failure, so throwing
  // here only stops the test body.
  k8s::KubeClient client(k8s::ClientTimeouts timeouts = {}, CancellationToken token = {}) {
    auto built = run_awaitable(client_for("kubeconfig:fixture", std::move(token), timeouts));
    if (!built) throw std::runtime_error("no client");
    return std::move(*built);
  }

  // Serves the recorded answers and logs each request, which tests inspect through requests() and
  // targets_for().
  FakeKubeApi api_{kestrelyn::test::recorded_kube_answers()};
  kestrelyn::test::TempDir dir_;
};

}  // namespace

TEST_F(KubeViews, ClientSendsTokenAndTrustsInlineAuthority) {
  // A scope of " all " lists across namespaces, so exactly one request goes to the cluster-wide
  // pods path and carries the context's bearer token.
  auto pods = run_awaitable(k8s::pod::list_pods(client(), std::string(" all ")));
  ASSERT_TRUE(pods) << pods.error().text;
  ASSERT_EQ(pods->items.size(), 5u);
  EXPECT_EQ(pods->items[0].namespace_name, "kube-system");
  const auto requests = api_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/pods");
  EXPECT_EQ(requests[0].authorization, "Bearer fixture-token");
}

TEST_F(KubeViews, UntrustedServerFails) {
  kestrelyn::test::TempDir other;
  FakeKubeApi stranger({});
  auto config = kestrelyn::test::fake_kubeconfig(api_, {"fixture"});
  // The context trusts this test's own authority, not the stranger's.
  auto at = config.find(api_.server_url());
  config.replace(at, api_.server_url().size(), stranger.server_url());
  kestrelyn::test::write_file(other / "config", config);
  ::setenv("KUBECONFIG", (other / "config").c_str(), 1);
  // client() is built after KUBECONFIG changes, so it reads the altered config. The call fails as
  // a request failure, and the stranger logs no request.
  auto pods = run_awaitable(k8s::pod::list_pods(client(), std::nullopt));
  ASSERT_FALSE(pods);
  EXPECT_TRUE(pods.error().text.starts_with("Kubernetes API request failed: ")) << pods.error().text;
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(KubeViews, BuildFailuresKeepTheirStages) {
  // Each stage prefixes its own text: a missing context fails at lookup, and a missing file fails
  // at reading. Neither sends anything to the server.
  EXPECT_EQ(run_awaitable(build_error("kubeconfig:nope")),
            "failed to load kubeconfig context: context `nope` not found");
  ::setenv("KUBECONFIG", (dir_ / "absent").c_str(), 1);
  const auto absent = run_awaitable(build_error("k3d-dev"));
  EXPECT_TRUE(absent.starts_with("failed to read kubeconfig: ")) << absent;
  EXPECT_TRUE(api_.requests().empty());
}

TEST_F(KubeViews, ForbiddenListAndForbiddenRead) {
  // A 403 on a list is an answer, not an error, while a 403 on a single read is passed through
  // with the server's full message.
  auto listed = run_awaitable(k8s::deployment::list_deployments(client(), std::string("restricted")));
  ASSERT_TRUE(listed);
  EXPECT_EQ(ipc::to_compact(*listed), R"({"items":[],"forbidden":true,"truncated":false})");
  auto read = run_awaitable(k8s::deployment::get_deployment(client(), "restricted", "web"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text,
            "Kubernetes API error 403 (Forbidden): deployments.apps \"web\" is forbidden: User "
            "\"system:serviceaccount:ci:viewer\" cannot get resource \"deployments\" in API group \"apps\" in the "
            "namespace \"restricted\"");
}

TEST_F(KubeViews, SilentServerTimesOut) {
  // The pods path never answers. With a one-second read timeout the call fails as a request
  // failure after exactly one request to that path.
  FakeKubeApi silent({{"/api/v1/pods", {.never_answer = true}}});
  auto config = kestrelyn::test::fake_kubeconfig(silent, {"fixture"});
  // Overwrites the fixture's config so that the fixture context points at the silent server.
  kestrelyn::test::write_file(dir_ / "config", config);
  auto pods = run_awaitable(k8s::pod::list_pods(client({.read = std::chrono::seconds(1)}), std::nullopt));
  ASSERT_FALSE(pods);
  EXPECT_TRUE(pods.error().text.starts_with("Kubernetes API request failed: ")) << pods.error().text;
  EXPECT_EQ(silent.targets_for("/api/v1/pods").size(), 1u);
}

TEST_F(KubeViews, CancelledCallStops) {
  FakeKubeApi silent({{"/api/v1/pods", {.never_answer = true}}});
  kestrelyn::test::write_file(dir_ / "config", kestrelyn::test::fake_kubeconfig(silent, {"fixture"}));
  // The token is cancelled after the client is built but before the call, so the list ends with
  // the cancellation text instead of waiting on the silent server.
  CancellationToken token;
  auto built = client({}, token);
  token.cancel();
  auto pods = run_awaitable(k8s::pod::list_pods(std::move(built), std::nullopt));
  ASSERT_FALSE(pods);
  EXPECT_EQ(pods.error().text, "request cancelled");
}

TEST_F(KubeViews, PodDescriptionAndLogs) {
  auto pod = run_awaitable(k8s::pod::describe_pod(client(), "shop", "web-7d4b9c6f5d-x2kqp"));
  ASSERT_TRUE(pod) << pod.error().text;
  EXPECT_EQ(pod->events.size(), 2u);
  EXPECT_EQ(pod->containers[1].state_detail, "CrashLoopBackOff");
  EXPECT_EQ(pod->created_at, "2026-12-10T12:00:00+00:00");

  // apply_log_defaults checks and completes the request spec before the fetch. The expected output
  // splits each line into its timestamp and message and keeps an empty message.
  auto spec = k8s::pod::apply_log_defaults(
      {.cluster_id = "kubeconfig:fixture", .namespace_name = "shop", .pod_name = "web-7d4b9c6f5d-x2kqp",
       .tail_lines = 2, .timestamps = true});
  ASSERT_TRUE(spec);
  auto logs = run_awaitable(k8s::pod::fetch_pod_logs(client(), std::move(*spec)));
  ASSERT_TRUE(logs) << logs.error().text;
  EXPECT_EQ(ipc::to_compact(*logs),
            R"({"lines":[{"timestamp":"2026-12-14T09:00:02.500000000Z","message":""},)"
            R"x({"timestamp":"2026-12-14T09:00:03.000000000Z","message":"upstream timed out (110: Connection timed out)"}],)x"
            R"("truncated":false})");
  // The query carries the requested tail and a byte limit equal to the 4194304-byte response cap.
  const auto targets = api_.targets_for("/api/v1/namespaces/shop/pods/web-7d4b9c6f5d-x2kqp/log");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0].find("tailLines=2"), std::string::npos);
  EXPECT_NE(targets[0].find("limitBytes=4194304"), std::string::npos);
}

TEST_F(KubeViews, DetailViewsFollowSelectorsAndEvents) {
  // Detail views gather related objects with the main one: the deployment's pods, events and
  // conditions, the node's pods and status, and the cron job's recent jobs with status and a
  // duration such as 1h1m.
  auto deployment = run_awaitable(k8s::deployment::get_deployment(client(), "shop", "web"));
  ASSERT_TRUE(deployment) << deployment.error().text;
  EXPECT_EQ(deployment->summary.ready, "1/2");
  EXPECT_EQ(deployment->pods.size(), 2u);
  EXPECT_EQ(deployment->events.size(), 1u);
  EXPECT_EQ(deployment->conditions[0].condition_type, "Available");

  auto node = run_awaitable(k8s::node::get_node(client(), "worker-1"));
  ASSERT_TRUE(node) << node.error().text;
  ASSERT_EQ(node->pods.size(), 3u);
  EXPECT_EQ(node->pods[0].name, "db-0");
  EXPECT_EQ(node->status, "NotReady");

  auto cron = run_awaitable(k8s::workload::get_cron_job(client(), "shop", "nightly-report"));
  ASSERT_TRUE(cron) << cron.error().text;
  ASSERT_EQ(cron->recent_jobs.size(), 1u);
  EXPECT_EQ(cron->recent_jobs[0].status, "FailureTarget");
  EXPECT_EQ(cron->recent_jobs[0].duration, "1h1m");
  EXPECT_EQ(cron->concurrency_policy, "Forbid");
}

TEST_F(KubeViews, EventSelectorsAreEscapedAndEncoded) {
  auto events = run_awaitable(k8s::event::list_events(client(), std::string("shop"), std::string("Warning"),
                                                      std::string("Pod")));
  ASSERT_TRUE(events) << events.error().text;
  EXPECT_EQ(events->size(), 2u);
  // A name with a comma and an equals sign is percent-encoded in the path. The read fails because
  // nothing is recorded there, but the logged target shows the encoding.
  auto odd = run_awaitable(k8s::deployment::get_deployment(client(), "shop", "a,b=c"));
  ASSERT_FALSE(odd);
  EXPECT_EQ(api_.targets_for("/apis/apps/v1/namespaces/shop/deployments/a%2Cb%3Dc").size(), 1u);
}

TEST_F(KubeViews, OverviewWithMetrics) {
  // The scope is trimmed to shop, so events are read from that namespace's path.
  auto overview = run_awaitable(k8s::overview::get_overview(client(), std::string(" shop ")));
  ASSERT_TRUE(overview) << overview.error().text;
  EXPECT_EQ(overview->nodes.size(), 2u);
  EXPECT_EQ(overview->pod_count, (ipc::ResourceCount{5, 3, 1, 1}));
  EXPECT_EQ(overview->deployment_count, (ipc::ResourceCount{4, 2, 2, 0}));
  EXPECT_EQ(overview->service_count, 3u);
  EXPECT_EQ(overview->namespace_count, 3u);
  EXPECT_EQ(overview->recent_events.size(), 5u);
  EXPECT_EQ(overview->recent_events[0].reason, "BackOff");
  // Metrics are optional in the overview, so their presence is checked before the values are read.
  ASSERT_TRUE(overview->cpu_usage);
  EXPECT_EQ(overview->cpu_usage->capacity, 7'800u);
  EXPECT_EQ(overview->memory_usage->used, 3'221'225'472u);
  EXPECT_EQ(api_.targets_for("/api/v1/namespaces/shop/events").size(), 1u);
}

TEST_F(KubeViews, GenericResourcesAndDefinitions) {
  // Secret data values are replaced by <REDACTED> in both the list and the YAML. Neither searched
  // string may appear anywhere in the serialized list.
  auto secrets = run_awaitable(k8s::resource::list_resource(client(), "secrets.core/v1", std::string("shop")));
  ASSERT_TRUE(secrets) << secrets.error().text;
  ASSERT_EQ(secrets->items.size(), 2u);
  EXPECT_EQ(secrets->items[0]["data"]["password"], "<REDACTED>");
  const auto shown = ipc::to_compact(*secrets);
  EXPECT_EQ(shown.find("czNjcjN0"), std::string::npos);
  EXPECT_EQ(shown.find("ops-robot"), std::string::npos);

  auto yaml = run_awaitable(k8s::resource::resource_yaml(client(), "secrets.core/v1", std::string("shop"), "db-credentials"));
  ASSERT_TRUE(yaml) << yaml.error().text;
  EXPECT_NE(yaml->yaml.find("password: <REDACTED>"), std::string::npos) << yaml->yaml;
  EXPECT_EQ(yaml->yaml.find("czNjcjN0"), std::string::npos);

  auto slices = run_awaitable(
      k8s::resource::list_resource(client(), "endpointslices.discovery.k8s.io/v1", std::string("shop")));
  // A resource the cluster does not serve is reported by its name rather than as an HTTP failure.
  ASSERT_FALSE(slices);
  EXPECT_EQ(slices.error().text,
            "Kubernetes API resource `endpointslices.discovery.k8s.io/v1` is not available in this cluster");

  // Custom resource definitions are summarized with their versions, storage version, derived
  // apiVersion, verbs and creation time.
  auto crds = run_awaitable(k8s::resource::list_crds(client()));
  ASSERT_TRUE(crds) << crds.error().text;
  ASSERT_EQ(crds->items.size(), 1u);
  EXPECT_EQ(ipc::to_compact(crds->items[0]),
            R"({"name":"crontabs.stable.example.com","group":"stable.example.com","kind":"CronTab","plural":"crontabs",)"
            R"("scope":"Namespaced","versions":["v1"],"storageVersion":"v1","apiVersion":"stable.example.com/v1",)"
            R"("verbs":["create","delete","deletecollection","get","list","patch","update","watch"],)"
            R"("createdAt":"2026-11-25T10:00:00+00:00"})");
}

TEST_F(KubeViews, EmptyNameIsRefusedBeforeSending) {
  // An empty name is rejected locally, so the fake server logs no request.
  auto read = run_awaitable(k8s::node::get_node(client(), ""));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "invalid Kubernetes API request: resource name may not be empty");
  EXPECT_TRUE(api_.requests().empty());
}
