// The service, network, configuration, storage and RBAC views through the real daemon over
// HTTP, against the tests' own API server on loopback with recorded answers (no real cluster
// can run here).

#include <regex>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/fake_kube_api.hpp"
#include "tests/support/temp_dir.hpp"

namespace kt = kestrelyn::test;
namespace fs = std::filesystem;
using kestrelyn::ipc::Json;

namespace {

// Each test gets its own fake API server loaded with the recorded answers, a temporary directory,
// a kubeconfig whose single context "fixture" points at that server, and a daemon started with
// KUBECONFIG naming that file, so no state carries over between tests.
class K8sViews : public ::testing::Test {
 protected:
  // The initializers run in declaration order, not list order. kubeconfig_ can read dir_ and api_
  // because both are declared before it, and daemon_ is declared last, so the file already exists
  // when the daemon starts.
  K8sViews()
      : kubeconfig_(kt::write_file(dir_ / "kubeconfig", kt::fake_kubeconfig(api_, {"fixture"}))),
        daemon_({"KUBECONFIG=" + kubeconfig_.string()}) {}

  // Sets the cluster id that every procedure needs and wraps the arguments as {"params": ...}. A
  // status mismatch is a non-fatal expectation, so the body is still returned. Parsing has
  // exceptions turned off, so a body that is not JSON makes the later comparisons fail instead of
  // aborting the test.
  Json call(const std::string& procedure, Json params, unsigned expected_status = 200) {
    params["clusterId"] = "kubeconfig:fixture";
    auto reply = daemon_.post("/v1/call/" + procedure, Json{{"params", params}}.dump());
    EXPECT_EQ(reply.status, expected_status) << procedure << ": " << reply.body;
    return Json::parse(reply.body, nullptr, false);
  }

  // The items of a list with their ages checked for form and taken out: ages follow the clock.
  static Json items_of(Json list) {
    // A denied or cut-short list would make the item comparisons below meaningless, so both flags
    // are checked before the items are returned.
    EXPECT_EQ(list["forbidden"], false) << list.dump();
    EXPECT_EQ(list["truncated"], false) << list.dump();
    // The list is taken by value, so stripping ages here leaves the caller's reply untouched.
    Json items = list["items"];
    for (auto& item : items) item = without_age(item);
    return items;
  }

  // The age must be present and match the whole pattern: "<1m", "45m", "3d" and "Unknown" pass,
  // while "1h30m" fails because regex_match needs the entire string to match. Because of the &&
  // short-circuit, get<std::string> is only called when "age" exists. The age is then erased so
  // records compare equal whenever the test runs.
  static Json without_age(Json record) {
    // Built once and reused by every call.
    static const std::regex age_form("<1m|[0-9]+[mhd]|Unknown");
    EXPECT_TRUE(record.contains("age") && std::regex_match(record["age"].get<std::string>(), age_form)) << record.dump();
    record.erase("age");
    return record;
  }

  // Declared first so the kubeconfig written in the constructor can take this server's address.
  kt::FakeKubeApi api_{kt::recorded_kube_answers()};
  kt::TempDir dir_{"k8v"};
  fs::path kubeconfig_;
  // Declared last so its environment already names the written kubeconfig.
  kt::DispatchDaemon daemon_;
};

// Arguments for namespaced list calls; call() adds the cluster id to this copy.
const Json kShop = {{"namespace", "shop"}};
// The whole reply to a denied list: a successful answer with no items and forbidden set, rather
// than an error status.
const Json kForbidden = {{"items", Json::array()}, {"forbidden", true}, {"truncated", false}};

// Arguments for single-object reads. The namespace is sent as given, which lets a test pass "
// shop" with its leading space.
Json named(std::string name, std::string namespace_name = "shop") {
  return {{"namespace", std::move(namespace_name)}, {"name", std::move(name)}};
}

}  // namespace

// Listing services, reading one with its events, and keeping key order in the raw reply.
TEST_F(K8sViews, ServicesWithAddressesPortsAndEvents) {
  auto rows = items_of(call("k8s_list_services", kShop));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], Json::parse(R"json({"name":"web","namespace":"shop","serviceType":"LoadBalancer",
      "clusterIp":"10.43.12.7","externalAddresses":["203.0.113.10","web.lb.example.com"],
      "ports":[{"name":"http","protocol":"TCP","port":80,"targetPort":"8080","nodePort":31080},
               {"name":"metrics","protocol":"TCP","port":9090,"targetPort":"metrics","nodePort":31090}],
      "selector":{"app":"web","tier":"frontend"},"hasSelector":true})json"));
  // A headless service: a clusterIp of "None", an empty selector that makes hasSelector false, and
  // a port with no name and no nodePort shown as nulls. targetPort stays a string even when it is
  // numeric.
  EXPECT_EQ(rows[1], Json::parse(R"json({"name":"db","namespace":"shop","serviceType":"ClusterIP","clusterIp":"None",
      "externalAddresses":[],"ports":[{"name":null,"protocol":"TCP","port":5432,"targetPort":"5432","nodePort":null}],
      "selector":{},"hasSelector":false})json"));
  EXPECT_EQ(rows[2]["externalAddresses"], Json::parse(R"json(["payments.example.net"])json"));

  auto detail = call("k8s_get_service", named("web"));
  // The detail keeps its age here and is compared with a fresh list row's age; both come from the
  // same creation time read moments apart.
  EXPECT_EQ(detail["age"], call("k8s_list_services", kShop)["items"][0]["age"]);
  ASSERT_EQ(detail["events"].size(), 1u);
  EXPECT_EQ(detail["events"][0]["reason"], "EnsuredLoadBalancer");
  EXPECT_EQ(detail["events"][0]["count"], 2);
  // targets_for returns each full request target seen under a path. Exactly one event query is
  // expected, with a URL-encoded field selector (%3D is '=', %2C is ',') that filters on both the
  // name and the kind Service.
  EXPECT_EQ(api_.targets_for("/api/v1/namespaces/shop/events"),
            (std::vector<std::string>{
                "/api/v1/namespaces/shop/events?fieldSelector=involvedObject.name%3Dweb%2CinvolvedObject.kind%3DService"}));
  // Every object of the answer reaches the client with its keys in order.
  auto reply = daemon_.post("/v1/call/k8s_get_service",
                            Json{{"params", {{"clusterId", "kubeconfig:fixture"}, {"namespace", "shop"}, {"name", "web"}}}}.dump());
  // Checked on the raw text, not on parsed Json, so it shows the order the daemon wrote its keys
  // in.
  EXPECT_NE(reply.body.find(R"json("selector":{"app":"web","tier":"frontend"})json"), std::string::npos) << reply.body;
  // The age key comes ahead of clusterIp in the written object.
  EXPECT_LT(reply.body.find("\"age\""), reply.body.find("\"clusterIp\""));
}

TEST_F(K8sViews, IngressRowsAndDetail) {
  auto rows = items_of(call("k8s_list_ingresses", kShop));
  ASSERT_EQ(rows.size(), 2u);
  // Per the expected row, hosts in the TLS list get https URLs and the others get http. The rule
  // without a host uses the load balancer address, "assets" becomes "/assets" in its URL, and the
  // TLS entry adds 443 to the ports.
  EXPECT_EQ(rows[0], Json::parse(R"json({"name":"storefront","namespace":"shop","class":"nginx",
      "hosts":["shop.example.com","static.example.com"],
      "backendTargets":["web:80","api:http","k8s.example.com/StorageBucket/assets:resource"],
      "address":"lb.example.com","paths":["/","/api","assets"],"ports":"80, 443",
      "routeUrls":["http://lb.example.com/","http://static.example.com/assets","https://shop.example.com/",
                   "https://shop.example.com/api"]})json"));
  // With no class, address, backends or TLS, the row falls back to null, empty values and a single
  // http URL on port 80.
  EXPECT_EQ(rows[1], Json::parse(R"json({"name":"bare","namespace":"shop","class":null,"hosts":["bare.example.com"],
      "backendTargets":[],"address":"","paths":[],"ports":"80","routeUrls":["http://bare.example.com/"]})json"));

  // The age is checked and removed, and the events are dropped after their own checks, so the rest
  // of the detail can be compared whole.
  auto detail = without_age(call("k8s_get_ingress", named("storefront")));
  ASSERT_EQ(detail["events"].size(), 1u);
  EXPECT_EQ(detail["events"][0]["involvedKind"], "Ingress");
  detail.erase("events");
  EXPECT_EQ(detail, Json::parse(R"json({"name":"storefront","namespace":"shop","class":"nginx",
      "rules":[{"host":"shop.example.com","paths":[
                  {"path":"/","pathType":"Prefix","serviceName":"web","servicePort":"80"},
                  {"path":"/api","pathType":"Prefix","serviceName":"api","servicePort":"http"}]},
               {"host":"static.example.com","paths":[{"path":"assets","pathType":"ImplementationSpecific",
                  "serviceName":"k8s.example.com/StorageBucket/assets","servicePort":"resource"}]},
               {"host":null,"paths":[{"path":"/","pathType":"Prefix","serviceName":"web","servicePort":"80"}]}],
      "tls":[{"hosts":["shop.example.com"],"secretName":"shop-tls"}],"defaultBackend":"web:80",
      "labels":{"app":"web"},"annotations":{"nginx.ingress.kubernetes.io/rewrite-target":"/"},
      "createdAt":"2026-12-01T09:00:00+00:00"})json"));
  // No kind condition: events of any object with that name count.
  EXPECT_EQ(api_.targets_for("/api/v1/namespaces/shop/events"),
            (std::vector<std::string>{"/api/v1/namespaces/shop/events?fieldSelector=involvedObject.name%3Dstorefront"}));
}

TEST_F(K8sViews, EndpointsAndSlices) {
  auto endpoints = items_of(call("k8s_list_endpoints", kShop));
  ASSERT_EQ(endpoints.size(), 2u);
  const Json ports = Json::parse(R"json([{"name":"http","port":8080,"protocol":"TCP"},{"name":"metrics","port":9090,"protocol":"TCP"}])json");
  // Every address repeats the subset's ports. A target reference without a kind gives a null
  // targetRefKind, and not-ready addresses are listed with ready false instead of being left out.
  EXPECT_EQ(endpoints[0], (Json{{"name", "web"}, {"namespace", "shop"}, {"serviceName", "web"},
                                {"addresses",
                                 {{{"ip", "10.42.1.15"}, {"ports", ports}, {"targetRef", "web-7d4b9c6f5d-x2kqp"},
                                   {"targetRefKind", "Pod"}, {"ready", true}},
                                  {{"ip", "10.42.1.16"}, {"ports", ports}, {"targetRef", "web-manual"},
                                   {"targetRefKind", nullptr}, {"ready", true}},
                                  {{"ip", "10.42.2.9"}, {"ports", ports}, {"targetRef", "web-7d4b9c6f5d-9fz7m"},
                                   {"targetRefKind", "Pod"}, {"ready", false}}}}}));
  EXPECT_EQ(endpoints[1]["addresses"], Json::array());
  // A single read yields the same record as the matching list row once the age is removed.
  EXPECT_EQ(without_age(call("k8s_get_endpoint", named("web"))), endpoints[0]);

  auto slices = items_of(call("k8s_list_endpoint_slices", kShop));
  ASSERT_EQ(slices.size(), 2u);
  // Of 4 endpoints, 3 are ready and 1 is not. A port without a name shows as "any", and one
  // without a number shows as 0.
  EXPECT_EQ(slices[0], Json::parse(R"json({"name":"web-x7k2p","namespace":"shop","serviceName":"web","addressType":"IPv4",
      "endpoints":4,"ready":3,"notReady":1,
      "ports":[{"name":"http","port":8080,"protocol":"TCP"},{"name":"any","port":0,"protocol":"TCP"}]})json"));
  // A slice with no owning service has a null serviceName, and an empty slice has all counts at
  // zero.
  EXPECT_EQ(slices[1], Json::parse(R"json({"name":"orphan-abcde","namespace":"shop","serviceName":null,"addressType":"IPv6",
      "endpoints":0,"ready":0,"notReady":0,"ports":[]})json"));
  EXPECT_EQ(without_age(call("k8s_get_endpoint_slice", named("web-x7k2p"))), slices[0]);
}

TEST_F(K8sViews, NetworkPoliciesNameTheirPods) {
  auto rows = items_of(call("k8s_list_network_policies", kShop));
  ASSERT_EQ(rows.size(), 3u);
  // Selectors and peers are rendered as text: "ns:" and "pod:" parts joined by ';', ip blocks with
  // their exceptions, and ports as PROTOCOL/port. A rule with no peers and no ports shows "all"
  // for both.
  EXPECT_EQ(rows[0], Json::parse(R"json({"name":"web-ingress","namespace":"shop","podSelector":"pod:app=web",
      "selectedPods":{"names":["web-7d4b9c6f5d-9fz7m","web-7d4b9c6f5d-x2kqp"],"count":2,"truncated":false},
      "policyTypes":["Ingress"],
      "ingressRules":[{"peers":["ns:team=edge;pod:role in (proxy,lb)","ip:10.0.0.0/16 except 10.0.1.0/24,10.0.2.0/24"],
                       "ports":["TCP/8080","TCP/metrics"]},{"peers":["all"],"ports":["all"]}],
      "egressRules":[]})json"));
  EXPECT_EQ(rows[1]["podSelector"], "pod:*");
  // The empty selector matches every pod: count reports all four, but only three names come back
  // and truncated is set.
  EXPECT_EQ(rows[1]["selectedPods"], Json::parse(R"json({"names":["db-0","nightly-report-29412345-7xk2p",
      "web-7d4b9c6f5d-9fz7m"],"count":4,"truncated":true})json"));
  EXPECT_EQ(rows[1]["egressRules"], Json::parse(R"json([{"peers":[],"ports":["UDP/53"]}])json"));
  // Set-based expressions and a key-absence test are rendered in selector syntax, and a policy
  // without policyTypes reports an empty array.
  EXPECT_EQ(rows[2]["podSelector"], "pod:app notin (db),!tier");
  EXPECT_EQ(rows[2]["selectedPods"]["count"], 3);
  EXPECT_EQ(rows[2]["policyTypes"], Json::array());
  // One pod list for all the policies of the call.
  EXPECT_EQ(api_.targets_for("/api/v1/namespaces/shop/pods").size(), 1u);
  EXPECT_EQ(without_age(call("k8s_get_network_policy", named("web-ingress"))), rows[0]);

  // Pods that cannot be listed leave the policies without their pods, not failed.
  auto locked = call("k8s_list_network_policies", {{"namespace", "restricted"}});
  // The policy list itself still succeeds here. Only the pod list is denied, so selectedPods
  // becomes null.
  EXPECT_EQ(locked["forbidden"], false);
  ASSERT_EQ(locked["items"].size(), 1u);
  EXPECT_TRUE(locked["items"][0]["selectedPods"].is_null());
}

TEST_F(K8sViews, ConfigMapsServiceAccountsAndSecrets) {
  auto maps = items_of(call("k8s_list_config_maps", kShop));
  ASSERT_EQ(maps.size(), 2u);
  // dataCount and dataKeys come from the data section. A map without data entries still lists,
  // with zero and empty values.
  EXPECT_EQ(maps[0], Json::parse(R"json({"name":"web-config","namespace":"shop","dataCount":3,
      "dataKeys":["LOG_LEVEL","api_url","nginx.conf"],"labels":{"app":"web"}})json"));
  EXPECT_EQ(maps[1], Json::parse(R"json({"name":"blobs","namespace":"shop","dataCount":0,"dataKeys":[],"labels":{}})json"));
  // The detail carries the raw data values and creationTimestamp, with no age, so it is compared
  // without stripping. consumers lists the pods that use the map through a volume or envFrom.
  EXPECT_EQ(call("k8s_get_config_map", named("web-config")), Json::parse(R"json({"name":"web-config","namespace":"shop",
      "labels":{"app":"web"},"annotations":{"owner":"team-web"},
      "data":{"LOG_LEVEL":"info","api_url":"http://api:8080","nginx.conf":"worker_processes 1;\n"},
      "uid":"uid-web-config","resourceVersion":"3100","creationTimestamp":"2026-12-01T09:00:00+00:00",
      "consumers":[{"name":"web-7d4b9c6f5d-x2kqp","namespace":"shop","volumes":["config"],
                    "envFromContainers":["web"],"keyRefs":[]}]})json"));
  // Compared as the whole reply: a denied list is not an error status.
  EXPECT_EQ(call("k8s_list_config_maps", {{"namespace", "restricted"}}), kForbidden);

  auto accounts = items_of(call("k8s_list_service_accounts", kShop));
  ASSERT_EQ(accounts.size(), 2u);
  // Duplicate imagePullSecrets entries are kept as recorded, not merged.
  EXPECT_EQ(accounts[1], Json::parse(R"json({"name":"deployer","namespace":"shop",
      "secrets":["deployer-token","deployer-extra"],"imagePullSecrets":["registry-cred","registry-cred"],
      "annotations":{"eks.example.com/role":"deployer"}})json"));
  EXPECT_EQ(accounts[0], Json::parse(R"json({"name":"default","namespace":"shop","secrets":[],"imagePullSecrets":[],
      "annotations":{}})json"));
  // The get reply matches the list row for the same account once the age is removed.
  EXPECT_EQ(without_age(call("k8s_get_service_account", named("deployer"))), accounts[1]);

  // Whatever view shows a secret, its values stay behind.
  const std::string shown = call("k8s_list_secrets", kShop).dump() + call("k8s_get_secret", named("db-credentials")).dump();
  // Each recorded secret string must be missing from the serialized list and detail replies,
  // whichever fields they appear in.
  for (const char* value : {"c2hvcA==", "czNjcjN0LXAmc3N3MHJk", "ops-robot"}) {
    EXPECT_EQ(shown.find(value), std::string::npos) << value;
  }
}

TEST_F(K8sViews, ClaimsVolumesAndClasses) {
  auto claims = items_of(call("k8s_list_pvcs", kShop));
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0], Json::parse(R"json({"name":"data-db-0","namespace":"shop","status":"Bound","volume":"pvc-0a1b2c3d",
      "capacity":"10Gi","accessModes":["ReadWriteOnce"],"storageClass":"local-path","volumeMode":"Filesystem",
      "labels":{"app":"db"},"attachedPods":[{"name":"db-0","namespace":"shop"}]})json"));
  // A Pending claim with no bound volume reports null for its volume, capacity, class and mode.
  // Its access modes keep duplicates and their recorded order.
  EXPECT_EQ(claims[1], Json::parse(R"json({"name":"scratch","namespace":"shop","status":"Pending","volume":null,
      "capacity":null,"accessModes":["ReadWriteOnce","ReadOnlyMany","ReadWriteOnce"],"storageClass":null,
      "volumeMode":null,"labels":{},"attachedPods":[]})json"));
  EXPECT_EQ(without_age(call("k8s_get_pvc", named("data-db-0"))), claims[0]);

  // Cluster-scoped lists take an empty object; call() still adds the cluster id.
  auto volumes = items_of(call("k8s_list_pvs", Json::object()));
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0], Json::parse(R"json({"name":"pvc-0a1b2c3d","capacity":"10Gi","accessModes":["ReadWriteOnce"],
      "reclaimPolicy":"Delete","status":"Bound","claim":"shop/data-db-0","storageClass":"local-path"})json"));
  // A claim reference without a namespace is joined as "/orphan", and a volume with no phase
  // reports "Unknown".
  EXPECT_EQ(volumes[1], Json::parse(R"json({"name":"archive","capacity":null,"accessModes":["ReadWriteMany"],
      "reclaimPolicy":null,"status":"Unknown","claim":"/orphan","storageClass":null})json"));
  // Unlike the other details, the volume's labels and annotations come back as arrays of key-value
  // pairs.
  EXPECT_EQ(call("k8s_get_pv", {{"name", "pvc-0a1b2c3d"}}), Json::parse(R"json({"name":"pvc-0a1b2c3d",
      "labels":[["app","db"],["type","local"]],
      "annotations":[["pv.kubernetes.io/provisioned-by","rancher.io/local-path"]],
      "capacity":"10Gi","accessModes":["ReadWriteOnce"],"reclaimPolicy":"Delete","status":"Bound",
      "claim":"shop/data-db-0","storageClass":"local-path","volumeMode":"Filesystem","source":"HostPath",
      "creationTimestamp":"2026-12-01T09:00:00+00:00"})json"));

  auto classes = items_of(call("k8s_list_storage_classes", Json::object()));
  ASSERT_EQ(classes.size(), 2u);
  // Marked default by its annotation, with no parameters reported as an empty object.
  EXPECT_EQ(classes[0], Json::parse(R"json({"name":"local-path","provisioner":"rancher.io/local-path",
      "reclaimPolicy":"Delete","volumeBindingMode":"WaitForFirstConsumer","allowVolumeExpansion":false,
      "isDefault":true,"parameters":{}})json"));
  // The stable annotation says no, so the beta one's yes does not count.
  EXPECT_EQ(classes[1], Json::parse(R"json({"name":"fast","provisioner":"csi.example.com","reclaimPolicy":null,
      "volumeBindingMode":null,"allowVolumeExpansion":true,"isDefault":false,
      "parameters":{"iops":"3000","type":"ssd"}})json"));
  // The storage class detail matches its list row once the age is removed.
  EXPECT_EQ(without_age(call("k8s_get_storage_class", {{"name", "fast"}})), classes[1]);
}

TEST_F(K8sViews, RolesAndBindings) {
  auto roles = items_of(call("k8s_list_roles", kShop));
  ASSERT_EQ(roles.size(), 2u);
  // Rules are joined with "; ": verbs, then resources. An empty API group is shown as "core", and
  // groups and resource names appear in brackets. A role with no rules has an empty summary.
  EXPECT_EQ(roles[0], Json::parse(R"json({"name":"pod-reader","namespace":"shop","rulesCount":3,
      "rulesSummary":"get,list,watch pods,services; get pods,deployments [apiGroups: core,apps]; get configmaps [names: one,two]"})json"));
  EXPECT_EQ(roles[1], Json::parse(R"json({"name":"nothing","namespace":"shop","rulesCount":0,"rulesSummary":""})json"));
  // Roles take the namespace rule of every list: "all", blank or empty mean every namespace.
  for (const char* every : {"all", " all ", ""}) {
    // Each spelling of "every namespace" must give the cluster-wide answer, whose first item is in
    // "default".
    auto all = call("k8s_list_roles", {{"namespace", every}});
    ASSERT_EQ(all["items"].size(), 3u) << every;
    EXPECT_EQ(all["items"][0]["namespace"], "default");
  }
  // All three calls reach the cluster-wide roles path, and none treats "all" as a namespace name.
  EXPECT_EQ(api_.targets_for("/apis/rbac.authorization.k8s.io/v1/roles").size(), 3u);
  EXPECT_TRUE(api_.targets_for("/apis/rbac.authorization.k8s.io/v1/namespaces/all/roles").empty());

  auto role = call("k8s_get_role", named("pod-reader"));
  EXPECT_EQ(role["namespace"], "shop");
  ASSERT_EQ(role["rules"].size(), 3u);
  // The detail keeps the empty core group as "" where the summary shows "core".
  EXPECT_EQ(role["rules"][2], Json::parse(R"json({"apiGroups":[""],"nonResourceUrls":[],"resources":["configmaps"],
      "verbs":["get"],"resourceNames":["one","two"]})json"));

  auto bindings = items_of(call("k8s_list_role_bindings", kShop));
  ASSERT_EQ(bindings.size(), 2u);
  // A field a subject does not set, such as a User's namespace or a ServiceAccount's apiGroup,
  // comes back as null.
  EXPECT_EQ(bindings[0], Json::parse(R"json({"name":"read-pods","namespace":"shop","roleRefKind":"Role",
      "roleRefName":"pod-reader","subjectsCount":2,
      "subjects":[{"kind":"User","name":"jane","namespace":null,"apiGroup":"rbac.authorization.k8s.io"},
                  {"kind":"ServiceAccount","name":"deployer","namespace":"shop","apiGroup":null}]})json"));
  EXPECT_EQ(bindings[1]["subjects"], Json::array());
  // roleRefApiGroup is checked on the detail; the list row above does not carry it.
  EXPECT_EQ(call("k8s_get_role_binding", named("read-pods"))["roleRefApiGroup"], "rbac.authorization.k8s.io");
  EXPECT_EQ(call("k8s_list_role_bindings", {{"namespace", "restricted"}}), kForbidden);

  auto cluster_roles = items_of(call("k8s_list_cluster_roles", Json::object()));
  ASSERT_EQ(cluster_roles.size(), 2u);
  // Non-resource URLs are labeled "non-resource"; the rule with no verbs or resources is
  // summarized as "* *".
  EXPECT_EQ(cluster_roles[0], Json::parse(R"json({"name":"health-reader","namespace":null,"rulesCount":3,
      "rulesSummary":"get non-resource /healthz,/livez; get pods + non-resource /metrics; * *"})json"));
  auto cluster_role = call("k8s_get_cluster_role", {{"name", "health-reader"}});
  EXPECT_TRUE(cluster_role["namespace"].is_null());
  // The detail of that empty rule shows empty arrays, not wildcards.
  EXPECT_EQ(cluster_role["rules"][2], Json::parse(R"json({"apiGroups":[],"nonResourceUrls":[],"resources":[],
      "verbs":[],"resourceNames":[]})json"));
  auto cluster_bindings = items_of(call("k8s_list_cluster_role_bindings", Json::object()));
  // Cluster-scoped bindings report a null namespace.
  EXPECT_EQ(cluster_bindings[0]["namespace"], nullptr);
  EXPECT_EQ(call("k8s_get_cluster_role_binding", {{"name", "health-readers"}}), Json::parse(R"json({
      "name":"health-readers","namespace":null,"roleRefKind":"ClusterRole","roleRefName":"health-reader",
      "roleRefApiGroup":"rbac.authorization.k8s.io",
      "subjects":[{"kind":"Group","name":"system:authenticated","namespace":null,"apiGroup":"rbac.authorization.k8s.io"}]})json"));
}

TEST_F(K8sViews, FailuresKeepTheClientsText) {
  // A missing object is a failure with the server's answer, not a not-found of our own.
  auto missing = call("k8s_get_config_map", named("gone"), 500);
  // The daemon answers 500 with an error text that starts with the API server's status code and
  // reason.
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("Kubernetes API error 404 (NotFound): ")) << missing.dump();
  // No pod list follows a failed read.
  EXPECT_TRUE(api_.targets_for("/api/v1/namespaces/shop/pods").empty());
  // The namespace of a get travels untrimmed.
  call("k8s_get_pvc", named("data-db-0", " shop"), 500);
  // The leading space reaches the server as %20 in the path.
  EXPECT_EQ(api_.targets_for("/api/v1/namespaces/%20shop/persistentvolumeclaims/data-db-0").size(), 1u);
  auto empty_name = call("k8s_get_role", named(""), 500);
  // A blank name is refused with this exact message.
  EXPECT_EQ(empty_name["error"], "invalid Kubernetes API request: resource name may not be empty");
}
