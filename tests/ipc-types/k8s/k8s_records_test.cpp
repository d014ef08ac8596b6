/*
 * Checks how the Kubernetes request and result records pass through the codec: reading parameters
 * from JSON trees, writing results, and the JSON schemas generated for them. Read rules are a
 * table of ReadCase rows. Each row pairs input text with the exact message tree_read_error gives
 * for one record type, or "ok" when the input reads. Writing is checked against exact compact
 * text, so key order and null handling are tested as well. The schema checks look at required
 * lists, number formats and shared bodies, then confirm that each listed record's schema stands on
 * its own.
 */
#include <string>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/k8s/api_resources.hpp"
#include "ipc-types/k8s/k8s_params.hpp"
#include "ipc-types/k8s/pod_logs.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::ReadCase;
using kestrelyn::test::tree_read_error;

// Covers missing keys, integer ranges, wrong types, the array form and unknown keys. The array
// form may leave trailing optionals off, so ["c","n","p"] reads, while ["c"] fails on its length.
TEST(K8sRecords, ParamsReadRules) {
  // Taking the address of one instantiation lets many rows share the reader for
  // K8sFetchPodLogsParams.
  const auto logs = &tree_read_error<ipc::K8sFetchPodLogsParams>;
  // tailLines is read as u32, so 4294967295 (2^32 - 1) is the largest value accepted and one more
  // fails. Keys are matched with exact case, so "clusterID" leaves clusterId missing.
  // ListK8sClustersParams reads any object, even one whose clusterId has the wrong type. For the
  // yaml params, the message reports length 3 for a two-value array.
  const ReadCase cases[] = {
      {"first missing key in declared order", logs, R"({"clusterId":"kind-dev","podName":"web-0"})",
       "missing field `namespace`"},
      {"largest tail", logs, R"({"clusterId":"c","namespace":"n","podName":"p","tailLines":4294967295})", "ok"},
      {"tail above 32 bits", logs, R"({"clusterId":"c","namespace":"n","podName":"p","tailLines":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative tail", logs, R"({"clusterId":"c","namespace":"n","podName":"p","tailLines":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"tail as text", logs, R"({"clusterId":"c","namespace":"n","podName":"p","tailLines":"10"})",
       "invalid type: string \"10\", expected u32"},
      {"previous must be a boolean", logs, R"({"clusterId":"c","namespace":"n","podName":"p","previous":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"trailing optionals left off the array", logs, R"(["c","n","p"])", "ok"},
      {"array short of a required value", logs, R"(["c"])",
       "invalid length 1, expected struct K8sFetchPodLogsParams with 8 elements"},
      {"array longer than the record", logs, R"(["c","n","p",null,null,null,null,null,1])",
       "invalid length 9, expected fewer elements in array"},
      {"optional namespace as null", &tree_read_error<ipc::K8sOverviewParams>, R"({"clusterId":"c","namespace":null})",
       "ok"},
      {"required namespace as null", &tree_read_error<ipc::K8sNamespaceOnlyParams>,
       R"({"clusterId":"c","namespace":null})", "invalid type: null, expected a string"},
      {"unknown key of any type", &tree_read_error<ipc::K8sClusterOnlyParams>, R"({"clusterId":"c","x":[{"y":null}]})",
       "ok"},
      {"cluster id missing", &tree_read_error<ipc::ListK8sNamespacesParams>, R"({"clusterID":"c"})",
       "missing field `clusterId`"},
      {"empty string is a value", &tree_read_error<ipc::K8sClusterNameParams>, R"({"clusterId":"","name":""})", "ok"},
      {"events from an empty array", &tree_read_error<ipc::K8sEventsParams>, "[]",
       "invalid length 0, expected struct K8sEventsParams with 4 elements"},
      {"cluster-only from an empty array", &tree_read_error<ipc::K8sClusterOnlyParams>, "[]",
       "invalid length 0, expected struct K8sClusterOnlyParams with 1 element"},
      {"name params from a string", &tree_read_error<ipc::K8sNameParams>, R"("web")",
       "invalid type: string \"web\", expected struct K8sNameParams"},
      {"yaml array counts the defaulted namespace", &tree_read_error<ipc::K8sResourceYamlParams>,
       R"(["c","pods.core/v1"])", "invalid length 3, expected struct K8sResourceYamlParams with 4 elements"},
      {"resource list without namespace", &tree_read_error<ipc::K8sResourceListParams>,
       R"({"clusterId":"c","apiResource":"deployments.apps/v1"})", "ok"},
      {"clusters from an empty object", &tree_read_error<ipc::ListK8sClustersParams>, "{}", "ok"},
      {"clusters from any object", &tree_read_error<ipc::ListK8sClustersParams>, R"({"clusterId":5})", "ok"},
  };
  kestrelyn::test::expect_reads(cases);

  // The table only shows that a null namespace reads; this direct read shows it becomes an empty
  // optional.
  auto overview = ipc::from_tree<ipc::K8sOverviewParams>(ipc::Json::parse(R"({"clusterId":"c","namespace":null})"));
  ASSERT_TRUE(overview);
  EXPECT_FALSE(overview->namespace_name);
}

// Absent optional fields are left out of the written text, and the written form reads back into an
// equal record.
TEST(K8sRecords, ClientLeavesAbsentOptionsOut) {
  ipc::K8sFetchPodLogsParams params{.cluster_id = "c", .namespace_name = "n", .pod_name = "p", .tail_lines = 100};
  // previous and any other unset optional do not appear, and keys follow the declared order
  // clusterId, namespace, podName, tailLines.
  EXPECT_EQ(ipc::to_compact(params), R"({"clusterId":"c","namespace":"n","podName":"p","tailLines":100})");
  // The round trip goes through to_tree and from_tree, so it tests the tree path rather than text
  // parsing.
  auto read_back = ipc::from_tree<ipc::K8sFetchPodLogsParams>(ipc::to_tree(params));
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, params);
}

// Result records differ from the parameters: an unset optional is written as null, and defaulted
// fields are written with their default values.
TEST(K8sRecords, ResultsWriteTheirKeys) {
  ipc::K8sFetchedPodLogs logs{.lines = {{.message = "plain"}, {.timestamp = "2025-03-14T09:26:53Z", .message = "stamped"}},
                              .truncated = true};
  // The first line has no timestamp, yet "timestamp":null still appears ahead of message.
  EXPECT_EQ(ipc::to_compact(logs),
            R"({"lines":[{"timestamp":null,"message":"plain"},{"timestamp":"2025-03-14T09:26:53Z","message":"stamped"}],"truncated":true})");

  // Only forbidden is set, so items comes out as an empty array and truncated as false.
  EXPECT_EQ(ipc::to_compact(ipc::K8sResourceListResponse{.forbidden = true}),
            R"({"items":[],"forbidden":true,"truncated":false})");
  EXPECT_EQ(ipc::to_compact(ipc::K8sResourceYamlResponse{.yaml = "kind: Pod\n"}),
            R"({"yaml":"kind: Pod\n","forbidden":false,"truncated":false})");
  ipc::K8sApiResourceInfo info{.resource = "deployments.apps/v1", .kind = "Deployment", .api_version = "apps/v1",
                               .namespaced = true, .group = "apps"};
  // The tree dump lists keys alphabetically, with apiVersion first, not in the order the record is
  // initialised.
  EXPECT_EQ(ipc::to_tree(info).dump(),
            R"({"apiVersion":"apps/v1","group":"apps","kind":"Deployment","namespaced":true,"resource":"deployments.apps/v1"})");
}

TEST(K8sRecords, Schemas) {
  const auto logs = ipc::schema_document<ipc::K8sFetchPodLogsParams>();
  EXPECT_EQ(logs.at("required"), ipc::Json::parse(R"(["clusterId","namespace","podName"])"));
  const auto& tail = logs.at("properties").at("tailLines");
  EXPECT_EQ(tail.at("type"), ipc::Json::parse(R"(["integer","null"])"));
  EXPECT_EQ(tail.at("format"), "uint32");
  EXPECT_EQ(tail.at("minimum"), 0.0);
  // An optional with no default gets no "default" key; that it can be null shows only in the type
  // list.
  EXPECT_FALSE(tail.contains("default"));
  EXPECT_EQ(logs.at("properties").at("previous").at("type"), ipc::Json::parse(R"(["boolean","null"])"));
  EXPECT_FALSE(logs.contains("description"));

  // Three records share one body and differ only in their titles.
  auto untitled = [](ipc::Json schema) {
    // The lambda takes the schema by value, so erasing the title never changes cluster_only
    // itself.
    schema.erase("title");
    return schema;
  };
  const auto cluster_only = ipc::schema_document<ipc::K8sClusterOnlyParams>();
  EXPECT_EQ(untitled(cluster_only), untitled(ipc::schema_document<ipc::ListK8sNamespacesParams>()));
  EXPECT_EQ(untitled(cluster_only), untitled(ipc::schema_document<ipc::K8sApiResourceListParams>()));
  EXPECT_EQ(cluster_only.at("required"), ipc::Json::parse(R"(["clusterId"])"));

  const auto clusters = ipc::schema_document<ipc::ListK8sClustersParams>();
  EXPECT_EQ(clusters.at("type"), "object");
  // ListK8sClustersParams has no required fields, and its schema leaves the "required" key out
  // rather than writing an empty list.
  EXPECT_FALSE(clusters.contains("required"));

  // Each record in the group, parameters and results alike, must give a schema that passes the
  // shared self-contained check.
  kestrelyn::test::expect_self_contained_schemas<
      ipc::ListK8sClustersParams, ipc::ListK8sNamespacesParams, ipc::K8sClusterOnlyParams, ipc::K8sOverviewParams,
      ipc::K8sNamespaceOnlyParams, ipc::K8sNameParams, ipc::K8sClusterNameParams, ipc::K8sEventsParams,
      ipc::K8sFetchPodLogsParams, ipc::K8sFetchedLogLine, ipc::K8sFetchedPodLogs, ipc::K8sApiResourceListParams,
      ipc::K8sApiResourceInfo, ipc::K8sResourceListParams, ipc::K8sResourceListResponse, ipc::K8sResourceYamlParams,
      ipc::K8sResourceYamlResponse>();
}
