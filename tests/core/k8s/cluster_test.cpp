/*
 * Tests for the cluster layer: turning cluster ids into targets, merging k3d and kubeconfig
 * clusters into one sorted catalog, parsing the k3d cluster list JSON, and reading kubeconfig
 * files into connections. The kubeconfig tests write YAML into a TempDir and pass colon-joined
 * file lists, so files are merged in the order given. Failures are checked by error kind and exact
 * text, so changes to error wording show up here.
 */
#include "core/k8s/cluster.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
#include "core/k8s/kubeconfig.hpp"
#include "base/text/base64.hpp"
#include "tests/support/temp_dir.hpp"

namespace k8s = kestrelyn::k8s;
using kestrelyn::error::CoreErrorKind;
using kestrelyn::test::TempDir;
using kestrelyn::test::write_file;

// Only an exact, case-sensitive `k3d-` or `kubeconfig:` prefix is recognised. The k3d form keeps
// the whole id as its context ("k3d-dev" gives "k3d-dev"). The kubeconfig form splits only at the
// first colon, so "kubeconfig:a:b" gives "a:b", and it keeps surrounding spaces. A leading space,
// "K3D-" or a bare "k3d" makes the id unknown rather than invalid.
TEST(ClusterTarget, IdentifierForms) {
  struct Case {
    std::string id;
    std::string context;  // empty: an error is expected
    CoreErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"k3d-dev", "k3d-dev", {}, ""},
      {"kubeconfig:k3d-dev", "k3d-dev", {}, ""},
      {"kubeconfig:a:b", "a:b", {}, ""},
      {"kubeconfig: spaced ", " spaced ", {}, ""},
      {"k3d-", "", CoreErrorKind::InvalidParam, "invalid cluster id `k3d-`: missing k3d cluster name"},
      {"kubeconfig:", "", CoreErrorKind::InvalidParam, "invalid cluster id `kubeconfig:`: missing kubeconfig context name"},
      {"K3D-dev", "", CoreErrorKind::Other, "unknown cluster id `K3D-dev`"},
      {"k3d", "", CoreErrorKind::Other, "unknown cluster id `k3d`"},
      {"", "", CoreErrorKind::Other, "unknown cluster id ``"},
      {" k3d-dev", "", CoreErrorKind::Other, "unknown cluster id ` k3d-dev`"},
  };
  for (const auto& c : cases) {
    auto target = k8s::resolve_cluster_target(c.id);
    if (c.context.empty()) {
      ASSERT_FALSE(target) << c.id;
      EXPECT_EQ(target.error().kind, c.kind) << c.id;
      // describe prefixes InvalidParam errors with "invalid param: " and gives Other errors as
      // their bare text, so the expected string is built to match the kind.
      EXPECT_EQ(kestrelyn::error::describe(target.error()), c.kind == CoreErrorKind::InvalidParam
                                                                 ? "invalid param: " + c.text
                                                                 : c.text)
          << c.id;
      continue;
    }
    ASSERT_TRUE(target) << c.id;
    // The target is a variant; each alternative has a context member, so visit reads it without
    // knowing which form resolved.
    const auto context = std::visit([](const auto& t) { return t.context; }, *target);
    EXPECT_EQ(context, c.context) << c.id;
  }
}

// k3d records become "k3d-<name>" rows and kubeconfig contexts become "kubeconfig:<name>" rows.
// Sorting is bytewise on the id, so "kubeconfig:Zed" sorts before "kubeconfig:dev". The duplicate
// "dev" context stays as two rows. k3d "dev" and the kubeconfig context "k3d-dev" stay separate
// rows even though both name the same context.
TEST(ClusterCatalog, SortsByIdAndKeepsDuplicates) {
  auto rows = k8s::merge_cluster_catalog({{"b", true}, {"a", false}, {"dev", true}},
                                         {"prod", "dev", "k3d-dev", "dev", "Zed"});
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"k3d-a", "k3d-b", "k3d-dev", "kubeconfig:Zed", "kubeconfig:dev",
                                           "kubeconfig:dev", "kubeconfig:k3d-dev", "kubeconfig:prod"}));
  // rows[0] is k3d-a, whose record says not running.
  EXPECT_EQ(rows[0].status, "stopped");
  EXPECT_EQ(rows[2], (kestrelyn::ipc::K8sCluster{"k3d-dev", "dev", "k3d", "running", "k3d-dev"}));
  EXPECT_EQ(rows[4], (kestrelyn::ipc::K8sCluster{"kubeconfig:dev", "dev", "kubeconfig", "available", "dev"}));
}

// Only an integer serversRunning above zero counts as running: "1", 1.0 and 1e0 all give false. An
// object without a name still yields a row with an empty name, and even the non-object 5 becomes
// {"", false}.
TEST(ClusterCatalog, K3dAnswer) {
  auto records = k8s::parse_k3d_cluster_list(
      R"([{"name":"dev","serversRunning":1},{"name":"a","serversRunning":0},{"name":"b","serversRunning":"1"},)"
      R"({"name":"c","serversRunning":1.0},{"name":"d","serversRunning":1e0},{"serversRunning":2},5])");
  ASSERT_TRUE(records);
  EXPECT_EQ(*records, (std::vector<k8s::K3dClusterRecord>{
                          {"dev", true}, {"a", false}, {"b", false}, {"c", false}, {"d", false}, {"", true}, {"", false}}));
  // Empty text, a non-array, garbage and two arrays back to back are all rejected, with the same
  // message prefix.
  for (const char* bad : {"", "{}", "not json", "[] []"}) {
    auto failed = k8s::parse_k3d_cluster_list(bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_TRUE(failed.error().text.starts_with("failed to parse k3d cluster list: ")) << failed.error().text;
  }
}

// one.yaml and two.yaml both define "prod". The first file wins, so prod uses cluster c1 and not
// "other". dev is only in two.yaml and is still added. The missing middle file is skipped.
// context_names keeps first-seen order.
TEST(Kubeconfig, MergesFilesFirstEntryWins) {
  TempDir dir;
  const auto ca = kestrelyn::base::text::base64_encode("CA-ONE");
  write_file(dir / "one.yaml", "contexts:\n- name: prod\n  context: {cluster: c1, user: u1, namespace: shop}\n"
                               "clusters:\n- name: c1\n  cluster: {server: 'https://10.0.0.1:6443', certificate-authority-data: " +
                                   ca + "}\nusers:\n- name: u1\n  user: {client-certificate: certs/u1.crt, client-key: certs/u1.key}\n");
  std::filesystem::create_directories(dir / "certs");
  write_file(dir / "certs/u1.crt", "CERT");
  write_file(dir / "certs/u1.key", "KEY");
  write_file(dir / "two.yaml", "contexts:\n- name: prod\n  context: {cluster: other}\n- name: dev\n  context: {cluster: c1}\n");
  auto config = k8s::read_kubeconfig((dir / "one.yaml").string() + ":" + (dir / "missing.yaml").string() + ":" +
                                         (dir / "two.yaml").string(),
                                     std::nullopt);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->context_names, (std::vector<std::string>{"prod", "dev"}));
  auto prod = k8s::connection_for_context(*config, "prod");
  ASSERT_TRUE(prod) << prod.error();
  // The client certificate paths are relative and resolve against the kubeconfig's own directory.
  // certificate-authority-data is base64-decoded back to "CA-ONE".
  EXPECT_EQ(prod->server, "https://10.0.0.1:6443");
  EXPECT_EQ(prod->ca_pem, "CA-ONE");
  EXPECT_EQ(prod->client_cert_pem, "CERT");
  EXPECT_EQ(prod->client_key_pem, "KEY");
  EXPECT_EQ(prod->default_namespace, "shop");
  auto dev = k8s::connection_for_context(*config, "dev");
  ASSERT_TRUE(dev);
  // dev's context sets no namespace and no user, so the namespace falls back to "default" and
  // there is no client certificate.
  EXPECT_EQ(dev->default_namespace, "default");
  EXPECT_FALSE(dev->client_cert_pem);
}

TEST(Kubeconfig, ReadFailuresAreToldApart) {
  TempDir dir;
  write_file(dir / "bad.yaml", "contexts: [unclosed\n");
  write_file(dir / "shape.yaml", "contexts: {name: x}\n");
  write_file(dir / "plugin.yaml",
             "contexts:\n- name: p\n  context: {cluster: c, user: u}\nclusters:\n- name: c\n  cluster: {server: 'https://h'}\n"
             "users:\n- name: u\n  user:\n    exec: {command: aws}\n");
  using Kind = k8s::KubeconfigReadErrorKind;
  // With neither a path list nor the second argument, the lookup location is unknown. With only a
  // directory that has no kubeconfig, the result is NotFound.
  EXPECT_EQ(k8s::read_kubeconfig(std::nullopt, std::nullopt).error().kind, Kind::PathUnknown);
  EXPECT_EQ(k8s::read_kubeconfig(std::nullopt, dir.path()).error().kind, Kind::NotFound);
  // A YAML syntax error and a well-formed file with the wrong shape are both reported as Other.
  EXPECT_EQ(k8s::read_kubeconfig((dir / "bad.yaml").string(), std::nullopt).error().kind, Kind::Other);
  EXPECT_EQ(k8s::read_kubeconfig((dir / "shape.yaml").string(), std::nullopt).error().kind, Kind::Other);
  // A user with an exec plugin still reads; only building a connection for that context fails, and
  // an unknown context fails with its own message.
  auto plugin = k8s::read_kubeconfig((dir / "plugin.yaml").string(), std::nullopt);
  ASSERT_TRUE(plugin);
  auto connection = k8s::connection_for_context(*plugin, "p");
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "user `u` needs a credential plugin, which is not supported");
  EXPECT_EQ(k8s::connection_for_context(*plugin, "nope").error(), "context `nope` not found");
}
