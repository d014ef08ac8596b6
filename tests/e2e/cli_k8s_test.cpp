// The `k8s` commands end to end: the real kestrelyn and kestrelyn-daemon, the daemon reaching
// the tests' own API server on loopback (no real cluster can run here) through a kubeconfig.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/e2e/cli_commands_session.hpp"
#include "tests/support/fake_kube_api.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

// Pads with spaces up to `width` and never cuts: padded("AGE", 5) gives "AGE  ", and
// padded("120m", 3) stays "120m".
std::string padded(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

// Each test gets its own fake API server, a kubeconfig with the contexts "fixture" and "second"
// that point at it, and a daemon started with KUBECONFIG set to that file. `api_` is declared
// before `session_`, so it is built first and destroyed last.
class CliK8s : public ::testing::Test {
 protected:
  void SetUp() override {
    kubeconfig_ = write_file(session_.root() / "kubeconfig", fake_kubeconfig(api_, {"fixture", "second"}));
    session_.start_daemon(std::vector<std::string>{"KUBECONFIG=" + kubeconfig_.string()});
  }

  // Parsing with exceptions turned off means a missing or malformed kestrelyn-cli.json gives a
  // discarded value instead of throwing from parse.
  Json stored_config() const {
    std::ifstream in(session_.data() / "kestrelyn-cli.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
  }

  FakeKubeApi api_{recorded_kube_answers()};
  CliSession session_;
  std::filesystem::path kubeconfig_;
};

TEST_F(CliK8s, StickyClusterAndThePodTable) {
  // No sticky cluster, no --cluster flag and no KESTRELYN_K8S_CLUSTER are set yet, so the client
  // refuses with exit 1.
  auto unselected = session_.run({"k8s", "pod", "list"});
  EXPECT_EQ(unselected.exit_code, 1) << unselected.describe();
  EXPECT_EQ(unselected.err,
            R"({"code":"other_error","message":"no Kubernetes cluster selected; pass --cluster or run `kestrelyn k8s cluster use`"})"
            "\n");

  auto chosen = session_.run({"k8s", "cluster", "use", "kubeconfig:fixture"});
  ASSERT_EQ(chosen.exit_code, 0) << chosen.describe();
  EXPECT_EQ(chosen.out, "{\"clusterId\":\"kubeconfig:fixture\"}\n");
  // `cluster use` persists the choice in the client's config file, which later runs read.
  EXPECT_EQ(stored_config()["stickyK8sCluster"], "kubeconfig:fixture");
  // --pretty leaves this answer as its one-line JSON object.
  auto current = session_.run({"--pretty", "k8s", "cluster", "current"});
  EXPECT_EQ(current.out, "{\"clusterId\":\"kubeconfig:fixture\"}\n") << current.describe();

  auto raw = session_.run({"k8s", "pod", "list", "--namespace", "default"});
  ASSERT_EQ(raw.exit_code, 0) << raw.describe();
  const auto pods = json_out(raw);
  ASSERT_EQ(pods["items"].size(), 1u) << raw.out;
  // The age is relative to the time of the request, so the table is checked against the value
  // taken from the raw run instead of a fixed string.
  const std::string age = pods["items"][0]["age"];

  auto table = session_.run({"--pretty", "k8s", "pod", "list", "--namespace", "default"});
  ASSERT_EQ(table.exit_code, 0) << table.describe();
  // The AGE column is as wide as the longer of its header and its value: an age of "5d" gives
  // width 3, and "120m" gives 4.
  const std::size_t age_width = std::max<std::size_t>(3, age.size());
  // Columns are separated by two spaces, and each dash rule is as wide as its column.
  EXPECT_EQ(table.out, "NAME                   NAMESPACE  STATUS   READY  RESTARTS  " + padded("AGE", age_width) + "\n" +
                           "---------------------  ---------  -------  -----  --------  " + std::string(age_width, '-') +
                           "\n" + "hello-5f7c8d9b4-abcde  default    Running  1/1    0         " + padded(age, age_width) +
                           "\n");
  // Two requests reached the fake pods endpoint, one from the raw run and one from the table run.
  EXPECT_EQ(api_.targets_for("/api/v1/namespaces/default/pods").size(), 2u);
}

TEST_F(CliK8s, NamespacesFollowTheirCluster) {
  ASSERT_EQ(session_.run({"k8s", "cluster", "use", "kubeconfig:fixture"}).exit_code, 0);
  // The namespace is stored for the sticky cluster only.
  auto stored = session_.run({"k8s", "namespace", "use", "shop"});
  EXPECT_EQ(stored.out, R"({"clusterId":"kubeconfig:fixture","namespace":"shop"})" "\n") << stored.describe();
  // Another cluster keeps "default" until it has a namespace of its own.
  auto other = session_.run({"k8s", "namespace", "current", "--cluster", "kubeconfig:second"});
  EXPECT_EQ(other.out, R"({"clusterId":"kubeconfig:second","namespace":"default"})" "\n") << other.describe();

  // With no --cluster or --namespace, the list uses the sticky cluster and its stored namespace
  // "shop", as the request count on shop's services path shows.
  auto services = session_.run({"--pretty", "k8s", "service", "list"});
  ASSERT_EQ(services.exit_code, 0) << services.describe();
  EXPECT_TRUE(services.out.starts_with("NAME      NAMESPACE  TYPE          CLUSTER-IP  PORTS")) << services.out;
  EXPECT_NE(services.out.find("80/TCP, 9090/TCP"), std::string::npos) << services.out;
  EXPECT_EQ(api_.targets_for("/api/v1/namespaces/shop/services").size(), 1u);

  // The environment wins over the sticky cluster, --cluster over both.
  ProcessOptions with_environment;
  // KESTRELYN_K8S_CLUSTER outranks the sticky cluster but not the --cluster flag.
  with_environment.env = {{"KESTRELYN_K8S_CLUSTER", "kubeconfig:second"}};
  auto from_environment = session_.run({"k8s", "namespace", "current"}, with_environment);
  EXPECT_EQ(from_environment.out, R"({"clusterId":"kubeconfig:second","namespace":"default"})" "\n");
  auto from_flag = session_.run({"k8s", "namespace", "current", "--cluster", "kubeconfig:fixture"}, with_environment);
  EXPECT_EQ(from_flag.out, R"({"clusterId":"kubeconfig:fixture","namespace":"shop"})" "\n");

  auto roles = session_.run({"--pretty", "k8s", "role", "list", "--namespace", "all"});
  ASSERT_EQ(roles.exit_code, 0) << roles.describe();
  EXPECT_NE(roles.out.find("RULE SUMMARY"), std::string::npos) << roles.out;
  EXPECT_NE(roles.out.find("lease-holder"), std::string::npos) << roles.out;

  auto names = session_.run({"--pretty", "k8s", "namespace", "list"});
  // The single column is padded to its widest value, "kube-system" (11 characters), so "default"
  // gets four trailing spaces and the rule is 11 dashes.
  EXPECT_EQ(names.out, "NAMESPACE  \n-----------\ndefault    \nkube-system\nshop       \n") << names.describe();
}

TEST_F(CliK8s, UnknownClusterAndResourceIdsFail) {
  // A cluster id that is not in the kubeconfig fails with exit 1 and nothing on standard output.
  auto unknown = session_.run({"k8s", "node", "list", "--cluster", "prod"});
  EXPECT_EQ(unknown.exit_code, 1) << unknown.describe();
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("unknown cluster id `prod`"), std::string::npos) << unknown.err;

  // Refused before any cluster is looked for.
  auto bare = session_.run({"k8s", "resource", "list", "pods"});
  // Only canonical ids of the form plural.group/version are accepted; the bare plural is refused
  // with that form as the hint.
  EXPECT_EQ(bare.err, R"({"code":"other_error","message":"unsupported Kubernetes resource `pods`; use canonical resource ID `pods.core/v1`"})"
                      "\n");
  // The namespace flag is refused for a cluster-scoped kind, also with exit 1.
  auto scoped = session_.run({"k8s", "resource", "list", "nodes.core/v1", "--namespace", "x"});
  EXPECT_EQ(scoped.err, R"({"code":"other_error","message":"namespace is not allowed for cluster-scoped resource `nodes.core/v1`"})"
                        "\n");
  EXPECT_EQ(scoped.exit_code, 1);

  auto yaml = session_.run({"k8s", "resource", "yaml", "secrets.core/v1", "db-credentials", "--cluster",
                            "kubeconfig:fixture", "--namespace", "shop"});
  ASSERT_EQ(yaml.exit_code, 0) << yaml.describe();
  EXPECT_NE(yaml.out.find("password: <REDACTED>"), std::string::npos) << yaml.out;
  EXPECT_TRUE(yaml.out.ends_with("\n"));
  EXPECT_EQ(yaml.out.find("czNjcjN0LXAmc3N3MHJk"), std::string::npos);
}

}  // namespace
}  // namespace kestrelyn::test
