/*
 * Tests Kubernetes cluster and namespace selection. The cluster comes from the first present of
 * flag, environment and sticky setting, with no default. Each cluster keeps its own sticky
 * namespace, falling back to "default". Generic resource ids are checked against known canonical
 * ids and their scope before any cluster lookup.
 */
#include "cli/commands/k8s.hpp"

#include <gtest/gtest.h>

#include "cli/error/cli_error.hpp"
#include "tests/support/client_environment.hpp"

namespace {

namespace k8s = kestrelyn::cli::commands::k8s;
namespace error = kestrelyn::cli::error;
using kestrelyn::test::ClientEnvironment;
using std::nullopt;

// This is the exact message when no source names a cluster; several tests compare against it.
const char* const kNoCluster = "no Kubernetes cluster selected; pass --cluster or run `kestrelyn k8s cluster use`";

}  // namespace

TEST(K8sSelection, FirstPresentClusterWinsAndEmptyCountsAsPresent) {
  struct Case {
    std::optional<std::string> flag, environment, sticky;
    const char* cluster;
  };
  // As with hosts, an empty string counts as present, so it wins over later sources.
  const Case cases[] = {
      {"f", "e", "s", "f"}, {nullopt, "e", "s", "e"}, {nullopt, nullopt, "s", "s"},
      {"", "e", "s", ""},   {nullopt, "", "s", ""},   {nullopt, nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto chosen = k8s::resolve_cluster(c.flag, c.environment, c.sticky);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, c.cluster);
  }
  // Unlike host selection, having no source at all is an error rather than a default.
  auto none = k8s::resolve_cluster(nullopt, nullopt, nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(error::code(none.error()), "other_error");
  EXPECT_EQ(error::describe(none.error()), kNoCluster);
}

// Sticky namespaces belong to their cluster; using a namespace never moves the sticky cluster.
TEST(K8sSelection, StickyNamespacesPerCluster) {
  ClientEnvironment environment;
  // Clearing the variable leaves only the sticky setting able to name a cluster.
  environment.set("KESTRELYN_K8S_CLUSTER", nullopt);
  auto nothing = k8s::use_namespace("dev", nullopt);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(error::describe(nothing.error()), kNoCluster);

  ASSERT_TRUE(k8s::use_cluster("alpha"));
  ASSERT_TRUE(k8s::use_namespace("dev", nullopt));
  // Naming gamma stores ops as gamma's namespace without making gamma the sticky cluster, as the
  // following check on alpha shows.
  ASSERT_TRUE(k8s::use_namespace("ops", std::string("gamma")));
  EXPECT_EQ(*k8s::current_cluster(), (nlohmann::json{{"clusterId", "alpha"}}));
  EXPECT_EQ(*k8s::current_namespace(nullopt), (nlohmann::json{{"clusterId", "alpha"}, {"namespace", "dev"}}));
  ASSERT_TRUE(k8s::use_cluster("beta"));
  // beta has no stored namespace, so "default" is reported.
  EXPECT_EQ(*k8s::current_namespace(nullopt), (nlohmann::json{{"clusterId", "beta"}, {"namespace", "default"}}));
  auto target = k8s::resolve_target(std::string("gamma"), nullopt);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->namespace_name, "ops");
  // An explicit namespace is kept exactly as given, spaces included.
  target = k8s::resolve_target(std::string("alpha"), std::string(" all "));
  EXPECT_EQ(target->namespace_name, " all ");

  // An empty variable is present, so it overrides the sticky alpha.
  environment.set("KESTRELYN_K8S_CLUSTER", "");
  EXPECT_EQ(*k8s::current_cluster(), (nlohmann::json{{"clusterId", ""}}));
}

TEST(K8sSelection, GenericResourceIdsAreCheckedFirst) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_K8S_CLUSTER", nullopt);
  struct Case {
    const char* id;
    std::optional<std::string> namespace_name;
    const char* message;
  };
  // The checks run in this order: unknown id, then a namespace on a cluster-scoped resource, then
  // the cluster lookup. Ids are case-sensitive, and a bare plural gets a hint only when it has a
  // known canonical form.
  const Case cases[] = {
      {"pods", nullopt, "unsupported Kubernetes resource `pods`; use canonical resource ID `pods.core/v1`"},
      {"deployments", nullopt, "unsupported Kubernetes resource `deployments`"},
      {"Pods.core/v1", nullopt, "unsupported Kubernetes resource `Pods.core/v1`"},
      {"nodes.core/v1", "", "namespace is not allowed for cluster-scoped resource `nodes.core/v1`"},
      // Known ids reach the cluster lookup, which has nothing to offer here.
      {"nodes.core/v1", nullopt, kNoCluster},
      {"secrets.core/v1", nullopt, kNoCluster},
  };
  for (const auto& c : cases) {
    auto target = k8s::resolve_generic_resource_target(c.id, {.cluster = nullopt, .namespace_ = c.namespace_name});
    ASSERT_FALSE(target) << c.id;
    EXPECT_EQ(error::describe(target.error()), c.message) << c.id;
  }
  // A cluster-scoped resource resolves with no namespace, while a namespaced one given none falls
  // back to "default".
  auto scoped = k8s::resolve_generic_resource_target("storageclasses.storage.k8s.io/v1", {.cluster = "c", .namespace_ = nullopt});
  ASSERT_TRUE(scoped);
  EXPECT_EQ(scoped->namespace_name, nullopt);
  auto namespaced = k8s::resolve_generic_resource_target("pods.core/v1", {.cluster = "c", .namespace_ = nullopt});
  ASSERT_TRUE(namespaced);
  EXPECT_EQ(namespaced->namespace_name, "default");
}
