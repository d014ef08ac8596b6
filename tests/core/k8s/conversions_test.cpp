// The pure conversions of Kubernetes objects into the views' rows.

#include <gtest/gtest.h>

#include "core/k8s/event.hpp"
#include "core/k8s/metrics.hpp"
#include "core/k8s/node.hpp"
#include "core/k8s/overview.hpp"
#include "core/k8s/pod.hpp"
#include "core/k8s/resource.hpp"
#include "core/k8s/sensitive.hpp"
#include "core/k8s/workload.hpp"
#include "ipc-types/codec/codec.hpp"

namespace k8s = kestrelyn::k8s;
namespace ipc = kestrelyn::ipc;
using ipc::Json;

namespace {
// Parses a JSON literal so each case can be written inline.
Json parse(const char* text) { return Json::parse(text); }
}  // namespace

TEST(EventRows, DerivedTimesCountAndNamespace) {
  struct Case {
    const char* name;
    const char* event;
    std::optional<std::string> first, last;
    std::optional<std::int32_t> count;
    std::optional<std::string> summary_namespace;
    std::string browse_namespace;
  };
  // Each case lists the expected first and last times, count, summary namespace and browse
  // namespace. Times are normalised to "+00:00", and fractions are cut to milliseconds (".120000Z"
  // becomes ".120"). The summary namespace comes from involvedObject.namespace when present, even
  // if empty, else from metadata.namespace, else it is absent. The browse namespace uses the same
  // order but falls back to "".
  const Case cases[] = {
      {"series count", R"({"series":{"count":5},"metadata":{"namespace":"shop"}})", std::nullopt, std::nullopt, 5,
       "shop", "shop"},
      {"event time only", R"({"eventTime":"2024-05-01T10:00:00.120000Z"})", "2024-05-01T10:00:00.120+00:00",
       "2024-05-01T10:00:00.120+00:00", std::nullopt, std::nullopt, ""},
      {"series last observed beats event time",
       R"({"eventTime":"2024-05-01T09:00:00Z","series":{"lastObservedTime":"2024-05-01T11:00:00Z"},"count":2})",
       "2024-05-01T09:00:00+00:00", "2024-05-01T11:00:00+00:00", 2, std::nullopt, ""},
      {"series without last observed", R"({"eventTime":"2024-05-01T09:00:00Z","series":{"count":1}})",
       "2024-05-01T09:00:00+00:00", "2024-05-01T09:00:00+00:00", 1, std::nullopt, ""},
      {"node event takes its own namespace",
       R"({"metadata":{"namespace":"default"},"involvedObject":{"kind":"Node","name":"w1"},"lastTimestamp":"2024-05-01T10:00:00Z"})",
       std::nullopt, "2024-05-01T10:00:00+00:00", std::nullopt, "default", "default"},
      {"empty involved namespace stays empty", R"({"metadata":{"namespace":"default"},"involvedObject":{"namespace":""}})",
       std::nullopt, std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    const auto event = parse(c.event);
    const auto summary = k8s::event::event_to_summary(event);
    const auto item = k8s::event::event_to_browse_item(event);
    EXPECT_EQ(summary.first_timestamp, c.first) << c.name;
    EXPECT_EQ(summary.last_timestamp, c.last) << c.name;
    EXPECT_EQ(summary.count, c.count) << c.name;
    EXPECT_EQ(summary.namespace_name, c.summary_namespace) << c.name;
    EXPECT_EQ(item.namespace_name, c.browse_namespace) << c.name;
    EXPECT_EQ(item.last_timestamp, c.last) << c.name;
  }
  // An empty event still serialises all ten summary keys. involvedObject becomes "" but
  // involvedKind stays null, while the browse item gives involvedKind as "".
  const auto bare = ipc::to_tree(k8s::event::event_to_summary(parse("{}")));
  EXPECT_EQ(bare.size(), 10u);
  EXPECT_EQ(bare["involvedObject"], "");
  EXPECT_TRUE(bare["involvedKind"].is_null());
  EXPECT_EQ(ipc::to_tree(k8s::event::event_to_browse_item(parse("{}")))["involvedKind"], "");
}

// Builds a field selector from optional type and kind terms joined by a comma. An empty type
// counts as absent, so with no terms left the result is nullopt.
TEST(EventRows, BrowseSelector) {
  using k8s::event::browse_selector;
  EXPECT_EQ(browse_selector("Warning", "Pod"), "type=Warning,involvedObject.kind=Pod");
  EXPECT_EQ(browse_selector(std::nullopt, "Pod"), "involvedObject.kind=Pod");
  EXPECT_EQ(browse_selector("", std::nullopt), std::nullopt);
  // A value cannot add a term of its own.
  EXPECT_EQ(browse_selector("Warning,type=Normal", std::nullopt), "type=Warning\\,type\\=Normal");
}

TEST(PodRows, SummaryAndDetail) {
  const auto pod = parse(R"({
    "metadata":{"name":"p","namespace":"n","ownerReferences":[
      {"apiVersion":"v1","kind":"A","name":"a"},{"apiVersion":"v1","kind":"B","name":"b","controller":false},
      {"apiVersion":"apps/v1","kind":"ReplicaSet","name":"rs","controller":true},
      {"apiVersion":"v1","kind":"C","name":"c","controller":true}]},
    "spec":{"containers":[
      {"name":"app","image":"img","ports":[{"containerPort":8080}],
       "env":[{"name":"PLAIN","value":"s3cret"},{"name":"S","valueFrom":{"secretKeyRef":{"name":"db","key":"user","optional":true}}},
              {"name":"R","valueFrom":{"resourceFieldRef":{"containerName":"app","resource":"limits.cpu"}}},
              {"name":"F","valueFrom":{"fieldRef":{"fieldPath":"status.podIP"}}},{"name":"U","valueFrom":{}}],
       "envFrom":[{"configMapRef":{"name":"cfg"},"secretRef":{"name":"sec"},"prefix":"P_"}],
       "volumeMounts":[{"mountPath":"/data","readOnly":true},{"mountPath":"/tmp"}],
       "resources":{"requests":{"cpu":"100m","ephemeral-storage":"1Gi"}}},
      {"name":"side"}],
     "volumes":[{"name":"v1","projected":{},"downwardAPI":{}},{"name":"v2","nfs":{"path":"/x"}},
                {"name":"v3","secret":{}},{"name":"v4","hostPath":{"path":"/var"}}]},
    "status":{"containerStatuses":[
      {"name":"app","ready":true,"restartCount":2,"state":{"waiting":{"reason":"CrashLoopBackOff"}}},
      {"name":"side","ready":false,"restartCount":3}]}})");
  // ready is the count of ready statuses over all containers (1 of 2). restarts sums 2+3=5. With
  // no phase the status is "Unknown". controlled_by is the first owner with controller true: "rs",
  // not the later "c" and not "b", whose controller is false.
  const auto summary = k8s::pod::pod_to_summary(pod);
  EXPECT_EQ(summary.ready, "1/2");
  EXPECT_EQ(summary.restarts, 5);
  EXPECT_EQ(summary.status, "Unknown");
  ASSERT_TRUE(summary.controlled_by);
  EXPECT_EQ(summary.controlled_by->name, "rs");
  // The summary row for "side" reads "unknown" because its status has no state object.
  EXPECT_EQ(summary.containers[1].state, "unknown");

  const auto detail = k8s::pod::pod_to_detail(pod, {});
  const auto& app = detail.containers[0];
  // The detail reports the waiting state with its reason as the state detail. Read-only mounts get
  // a " (ro)" suffix.
  EXPECT_EQ(app.state, "waiting");
  EXPECT_EQ(app.state_detail, "CrashLoopBackOff");
  EXPECT_EQ(app.mounts, (std::vector<std::string>{"/data (ro)", "/tmp"}));
  // env_count counts only the five env entries, while env_sources also holds the two envFrom
  // sources, seven in all.
  EXPECT_EQ(app.env_count, 5);
  const auto sources = ipc::to_compact(app.env_sources);
  // Literal values are never copied into sources; the source is just "literal". secretKeyRef
  // becomes "name:key", resourceFieldRef "container/resource", fieldRef its path, and an empty
  // valueFrom becomes Unknown. One envFrom entry with both configMapRef and secretRef gives two
  // sources sharing the prefix.
  EXPECT_EQ(sources.find("s3cret"), std::string::npos);
  EXPECT_EQ(sources,
            R"([{"name":"PLAIN","sourceType":"Literal","source":"literal","prefix":null,"optional":false},)"
            R"({"name":"S","sourceType":"SecretKey","source":"db:user","prefix":null,"optional":true},)"
            R"({"name":"R","sourceType":"ResourceFieldRef","source":"app/limits.cpu","prefix":null,"optional":false},)"
            R"({"name":"F","sourceType":"FieldRef","source":"status.podIP","prefix":null,"optional":false},)"
            R"({"name":"U","sourceType":"Unknown","source":"valueFrom","prefix":null,"optional":false},)"
            R"({"name":null,"sourceType":"ConfigMap","source":"cfg","prefix":"P_","optional":false},)"
            R"({"name":null,"sourceType":"Secret","source":"sec","prefix":"P_","optional":false}])");
  EXPECT_EQ(ipc::to_compact(app.ports), R"([{"name":null,"containerPort":8080,"protocol":null,"hostPort":null}])");
  // Only cpu and memory requests and limits are kept; ephemeral-storage is dropped. A container
  // with no resources has none at all (next check).
  EXPECT_EQ(ipc::to_compact(*app.resources),
            R"({"cpuRequest":"100m","cpuLimit":null,"memoryRequest":null,"memoryLimit":null})");
  EXPECT_FALSE(detail.containers[1].resources);
  // v1 has both projected and downwardAPI and is reported as Projected. nfs is Other. Only
  // hostPath carries a source (its path); the secret volume without a name has a null source.
  EXPECT_EQ(ipc::to_compact(detail.volumes),
            R"([{"name":"v1","volumeType":"Projected","source":null},{"name":"v2","volumeType":"Other","source":null},)"
            R"({"name":"v3","volumeType":"Secret","source":null},{"name":"v4","volumeType":"HostPath","source":"/var"}])");

  // With no containers ready is "0/0", and without a creation time the age is "Unknown".
  const auto bare = k8s::pod::pod_to_summary(parse("{}"));
  EXPECT_EQ(bare.ready, "0/0");
  EXPECT_EQ(bare.age, "Unknown");
  EXPECT_FALSE(bare.ip);
}

TEST(PodRows, LabelSelectorQuery) {
  using k8s::pod::label_selector_to_query;
  const auto selector = parse(R"({"matchLabels":{"b":"2","a":"1"},"matchExpressions":[
      {"key":"x","operator":"In","values":["p","q"]},{"key":"y","operator":"DoesNotExist"},
      {"key":"z","operator":"Gt","values":["1"]},{"key":"w","operator":"NotIn","values":[]},{"key":"e","operator":"Exists"}]})");
  // matchLabels come first, sorted by key, then expressions in their given order. In/NotIn become
  // "in (...)"/"notin (...)", even with an empty list. DoesNotExist becomes "!key" and Exists the
  // bare key. The unsupported Gt term is dropped.
  EXPECT_EQ(label_selector_to_query(&selector), "a=1,b=2,x in (p,q),!y,w notin (),e");
  const auto empty = parse("{}");
  EXPECT_EQ(label_selector_to_query(&empty), std::nullopt);
  EXPECT_EQ(label_selector_to_query(nullptr), std::nullopt);
}

// The lambda fills only the fields under test; namespace " n " is kept untrimmed (checked below).
TEST(PodLogs, Defaults) {
  const auto spec = [](std::optional<std::uint32_t> tail, std::optional<std::string> since) {
    return k8s::pod::apply_log_defaults({.cluster_id = "c", .namespace_name = " n ", .pod_name = "p",
                                         .tail_lines = tail, .since_time = std::move(since)});
  };
  // Missing tail_lines defaults to 1000, zero is raised to 1, and anything above 5000 is clamped
  // to 5000, including values near the uint32 maximum.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> tails[] = {
      {std::nullopt, 1000}, {0, 1}, {5000, 5000}, {5001, 5000}, {4'000'000'000u, 5000}};
  for (const auto& [given, used] : tails) EXPECT_EQ(spec(given, std::nullopt)->tail_lines, used);
  EXPECT_EQ(spec(std::nullopt, std::nullopt)->namespace_name, " n ");
  auto zulu = spec(std::nullopt, "2024-05-01T10:00:00Z");
  auto offset = spec(std::nullopt, "2024-05-01T12:00:00+02:00");
  ASSERT_TRUE(zulu && offset);
  // sinceTime is normalised to UTC: 12:00+02:00 equals 10:00Z. Free text and an empty string fail
  // with InvalidParam.
  EXPECT_EQ(zulu->since_time, offset->since_time);
  for (const char* bad : {"yesterday", ""}) {
    auto failed = spec(std::nullopt, bad);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(kestrelyn::error::describe(failed.error()).starts_with("invalid param: invalid sinceTime: "));
  }
  // The query sends sinceTime as UTC with "Z" and always caps the response with limitBytes 4194304
  // (4 MiB).
  auto query = k8s::pod::build_fetch_log_params(*offset);
  EXPECT_NE(std::find(query.begin(), query.end(), std::pair<std::string, std::string>("sinceTime", "2024-05-01T10:00:00Z")),
            query.end());
  EXPECT_NE(std::find(query.begin(), query.end(), std::pair<std::string, std::string>("limitBytes", "4194304")),
            query.end());
}

TEST(PodLogs, LinesAndCut) {
  const auto messages = [](const ipc::K8sFetchedPodLogs& logs) {
    std::vector<std::string> out;
    for (const auto& line : logs.lines) out.push_back(line.message);
    return out;
  };
  // Lines split on "\n". A "\r" is dropped only before "\n", so a lone trailing "\r" stays. A
  // final newline adds no empty line, but a blank middle line is kept. Empty text gives no lines.
  EXPECT_EQ(messages(k8s::pod::truncate_log_lines("a\r\nb\n\nc", 100, false)),
            (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(messages(k8s::pod::truncate_log_lines("a\n", 100, false)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(messages(k8s::pod::truncate_log_lines("a\r", 100, false)), (std::vector<std::string>{"a\r"}));
  EXPECT_TRUE(k8s::pod::truncate_log_lines("", 100, false).lines.empty());

  // With timestamps on, a line is split at its first space only when the leading token parses as a
  // time. Only that first space is removed, so "hello  world" keeps its double space. "plain line"
  // keeps its whole text with a null timestamp. A bare timestamp gives an empty message.
  const auto stamped = k8s::pod::truncate_log_lines(
      "2024-05-01T10:00:00.123456789Z hello  world\nplain line\n2024-05-01T10:00:00Z", 100, true);
  EXPECT_EQ(ipc::to_compact(stamped.lines),
            R"([{"timestamp":"2024-05-01T10:00:00.123456789Z","message":"hello  world"},)"
            R"({"timestamp":null,"message":"plain line"},{"timestamp":"2024-05-01T10:00:00Z","message":""}])");
  // With timestamps off, nothing is split, even a line that starts with a valid time.
  EXPECT_FALSE(k8s::pod::truncate_log_lines("2024-05-01T10:00:00Z x", 100, false).lines[0].timestamp);

  // "é" is two bytes: a cut inside it moves back to its first byte.
  const std::string text = "ab\xc3\xa9";
  // "ab" plus the two-byte character is exactly 4 bytes, so a 4-byte limit fits it all. A 3-byte
  // limit falls inside the character and leaves only "ab".
  const auto exact = k8s::pod::truncate_log_lines(text, 4, false);
  EXPECT_FALSE(exact.truncated);
  const auto cut = k8s::pod::truncate_log_lines(text, 3, false);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(messages(cut), (std::vector<std::string>{"ab"}));
}

TEST(Quantities, MemoryAndCpu) {
  // Binary suffixes multiply by powers of 1024 (16318204Ki × 1024 = 16,709,840,896) and decimal
  // ones by powers of 1000. Surrounding spaces are trimmed and a minus sign is allowed. Fractions,
  // exponents, the milli suffix, an uppercase "K", a bare suffix and "+-" are rejected.
  const std::pair<const char*, std::optional<std::int64_t>> memory[] = {
      {"16318204Ki", 16'709'840'896}, {"1Gi", 1'073'741'824}, {"512M", 512'000'000}, {"5k", 5'000},
      {"1000", 1'000},                {" 2Mi ", 2'097'152},   {"-1Ki", -1'024},      {"1.5Gi", std::nullopt},
      {"Mi", std::nullopt},           {"100m", std::nullopt}, {"1e3", std::nullopt}, {"5K", std::nullopt},
      {"", std::nullopt},             {"+-1", std::nullopt}};
  for (const auto& [text, value] : memory) EXPECT_EQ(k8s::metrics::parse_memory_to_bytes(text), value) << text;
  // The result is in millicores. Decimal cores are truncated: 3.9999 gives 3999.9 and then 3999.
  // Nano and micro values are rounded half up: 1500000n = 1.5m gives 2, 500000n gives 1, 499999n
  // gives 0, and 2500u = 2.5m gives 3. An exponent is accepted here (1e1 = 10 cores = 10000).
  // "1.5m", "100k", "" and "inf" are rejected.
  const std::pair<const char*, std::optional<std::int64_t>> cpu[] = {
      {"250m", 250},          {"2", 2'000},         {"0.5", 500},           {"3.9999", 3'999},
      {"1500000n", 2},        {"500000n", 1},       {"499999n", 0},         {"248123456n", 248},
      {"2500u", 3},           {"1e1", 10'000},      {"1.5m", std::nullopt}, {"100k", std::nullopt},
      {"", std::nullopt},     {"inf", std::nullopt}};
  for (const auto& [text, value] : cpu) EXPECT_EQ(k8s::metrics::parse_cpu_to_millicores(text), value) << text;
}

TEST(Overview, CountersUsageAndRecentEvents) {
  const auto pods = parse(R"({"items":[{"status":{"phase":"Running"}},{"status":{"phase":"Pending"}},
      {"status":{"phase":"Failed"}},{"status":{"phase":"Succeeded"}},{}]})");
  // All five pods count toward the total, including the Succeeded pod and the one with no status.
  EXPECT_EQ(k8s::overview::count_pods(pods), (ipc::ResourceCount{5, 1, 1, 1}));
  const auto deployments = parse(R"({"items":[{"spec":{"replicas":3},"status":{"readyReplicas":3}},
      {"spec":{"replicas":3},"status":{"readyReplicas":2}},{"spec":{"replicas":0}},{}]})");
  EXPECT_EQ(k8s::overview::count_deployments(deployments), (ipc::ResourceCount{4, 1, 3, 0}));

  const auto nodes = parse(R"({"items":[{"status":{"allocatable":{"cpu":"3800m","memory":"8Gi"}}},
      {"status":{"allocatable":{"cpu":"4","memory":"8388608Ki"}}}]})");
  const auto metrics = parse(R"({"items":[{"usage":{"cpu":"1500000000n","memory":"2Gi"}},
      {"usage":{"cpu":"500m","memory":"1Gi"}}]})");
  // CPU used is 1500000000n = 1500m plus 500m, so 2000. Capacity is 3800m + 4 cores = 7800.
  // 2000/7800 gives 25.641%. Memory is 3Gi used against 8Gi + 8388608Ki (also 8Gi) = 16Gi, so 3/16
  // = 18.75%.
  auto [cpu, memory] = k8s::overview::usage(nodes, &metrics);
  ASSERT_TRUE(cpu && memory);
  EXPECT_EQ(cpu->used, 2'000u);
  EXPECT_EQ(cpu->capacity, 7'800u);
  EXPECT_FLOAT_EQ(static_cast<float>(cpu->percentage), 25.641026f);
  EXPECT_EQ(memory->used, 3'221'225'472u);
  EXPECT_EQ(memory->percentage, 18.75);
  // Without metrics both figures are absent.
  auto [no_cpu, no_memory] = k8s::overview::usage(nodes, nullptr);
  EXPECT_FALSE(no_cpu || no_memory);
  const auto memory_only = parse(R"({"items":[{"status":{"allocatable":{"memory":"1Gi"}}}]})");
  // A node without CPU allocatable gives no CPU figure. Memory is not capped: 3Gi used over 1Gi is
  // 300%.
  auto [cpu_none, memory_some] = k8s::overview::usage(memory_only, &metrics);
  EXPECT_FALSE(cpu_none);
  ASSERT_TRUE(memory_some);
  EXPECT_EQ(memory_some->percentage, 300.0);

  // Every fifth event (0, 5, 10, 15, 20) is left without a last timestamp; the others get seconds
  // 01 to 24.
  std::vector<ipc::K8sEventSummary> events;
  for (int i = 0; i < 25; ++i) {
    ipc::K8sEventSummary event;
    event.reason = std::to_string(i);
    if (i % 5 != 0) event.last_timestamp = "2024-05-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "+00:00";
    events.push_back(event);
  }
  // Events without a last timestamp are dropped, leaving 20. They are sorted newest first, from
  // "24" down to "1".
  k8s::overview::sort_recent_events(events);
  ASSERT_EQ(events.size(), 20u);
  EXPECT_EQ(events.front().reason, "24");
  EXPECT_EQ(events[19].reason, "1");
  for (const auto& event : events) EXPECT_TRUE(event.last_timestamp);
}

TEST(NodeRows, StatusRolesAddressesAndOrder) {
  const auto node = parse(R"({"metadata":{"name":"w","labels":{"node-role.kubernetes.io/worker":"",
      "node-role.kubernetes.io/control-plane":"true","kubernetes.io/role":"master","node-role.kubernetes.io/":"x"}},
      "spec":{"taints":[{"key":"b","effect":"NoSchedule"},{"key":"a","effect":"NoExecute","value":"1"},{"key":"b","effect":"PreferNoSchedule"}]},
      "status":{"conditions":[{"type":"Ready","status":"Unknown"}],
        "addresses":[{"type":"InternalIP","address":"10.0.0.5"},{"type":"Hostname","address":"w1"},{"type":"InternalIP","address":"10.0.0.6"}]}})");
  const auto summary = k8s::node::node_to_summary(node);
  // A Ready condition with status Unknown counts as NotReady. A node with no Ready condition at
  // all is "Unknown" (checked at the end of this test).
  EXPECT_EQ(summary.status, "NotReady");
  // Roles come from the suffix of node-role.kubernetes.io/ labels, sorted, so the empty suffix
  // gives "". The kubernetes.io/role label adds nothing. internal_ip is the first InternalIP, and
  // version is "" without nodeInfo.
  EXPECT_EQ(summary.roles, (std::vector<std::string>{"", "control-plane", "worker"}));
  EXPECT_EQ(summary.internal_ip, "10.0.0.5");
  EXPECT_EQ(summary.version, "");

  auto event = [](std::optional<std::string> last, std::optional<std::string> first, const char* reason) {
    ipc::K8sEventSummary e;
    e.reason = reason;
    e.last_timestamp = std::move(last);
    e.first_timestamp = std::move(first);
    return e;
  };
  // Events are sorted newest last timestamp first. A tie goes to the later first timestamp, and an
  // event with no last timestamp goes to the end.
  const auto detail = k8s::node::node_to_detail(
      node, {},
      {event("2024-01-02T00:00:00+00:00", std::nullopt, "second"), event(std::nullopt, std::nullopt, "last"),
       event("2024-01-03T00:00:00+00:00", "2024-01-01T00:00:00+00:00", "tie-older"),
       event("2024-01-03T00:00:00+00:00", "2024-01-02T00:00:00+00:00", "tie-newer")});
  std::vector<std::string> order;
  for (const auto& e : detail.events) order.push_back(*e.reason);
  EXPECT_EQ(order, (std::vector<std::string>{"tie-newer", "tie-older", "second", "last"}));
  // Addresses are ordered by type, so Hostname comes before both InternalIPs. Taints are ordered
  // by key, then effect, and a missing value is null.
  EXPECT_EQ(ipc::to_compact(detail.addresses),
            R"([{"addressType":"Hostname","address":"w1"},{"addressType":"InternalIP","address":"10.0.0.5"},)"
            R"({"addressType":"InternalIP","address":"10.0.0.6"}])");
  EXPECT_EQ(ipc::to_compact(detail.taints),
            R"([{"key":"a","value":"1","effect":"NoExecute"},{"key":"b","value":null,"effect":"NoSchedule"},)"
            R"({"key":"b","value":null,"effect":"PreferNoSchedule"}])");
  EXPECT_EQ(k8s::overview::node_status(parse("{}")), "Unknown");
  // An empty node still yields system info with all four fields as empty strings.
  EXPECT_EQ(ipc::to_compact(k8s::node::node_to_detail(parse("{}"), {}, {}).system_info),
            R"({"osImage":"","kernelVersion":"","containerRuntime":"","kubeletVersion":""})");
}

TEST(WorkloadRows, JobsAndCronJobs) {
  const auto job_with = [](const std::string& start, const std::string& end) {
    return parse(("{\"status\":{\"startTime\":\"" + start + "\",\"completionTime\":\"" + end + "\"}}").c_str());
  };
  // Durations under a minute are seconds only, under an hour are minutes and seconds, and from an
  // hour on are hours and minutes, with seconds dropped. A day shows as 25h, not as days. A
  // completion before the start gives "-5s".
  const std::pair<const char*, const char*> durations[] = {{"2024-05-01T10:00:59Z", "59s"},
                                                           {"2024-05-01T10:01:00Z", "1m0s"},
                                                           {"2024-05-01T10:59:59Z", "59m59s"},
                                                           {"2024-05-01T11:00:00Z", "1h0m"},
                                                           {"2024-05-02T11:01:01Z", "25h1m"},
                                                           {"2024-05-01T09:59:55Z", "-5s"}};
  for (const auto& [end, text] : durations) {
    EXPECT_EQ(k8s::workload::job_duration(job_with("2024-05-01T10:00:00Z", end)), text) << end;
  }
  // An empty job shows 0 of a default 1 completion, is Running, and has no duration.
  const auto running = k8s::workload::job_to_summary(parse("{}"));
  EXPECT_EQ(running.completions, "0/1");
  EXPECT_EQ(running.status, "Running");
  EXPECT_FALSE(running.duration);

  const auto job = parse(R"({"metadata":{"ownerReferences":[{"kind":"ReplicaSet","name":"a"},
      {"kind":"CronJob","name":"b","controller":true}]},
      "status":{"conditions":[{"type":"SuccessCriteriaMet","status":"True"},{"type":"Complete","status":"True"},
                              {"type":"Failed","status":"true"}]}})");
  // owner is "Kind/name" of the controller owner. SuccessCriteriaMet wins the status over Complete
  // and Failed. The "true" status in Failed is lowercase.
  const auto summary = k8s::workload::job_to_summary(job);
  EXPECT_EQ(summary.owner, "CronJob/b");
  EXPECT_EQ(summary.status, "SuccessCriteriaMet");
  // Conditions are sorted by type: Complete, Failed, SuccessCriteriaMet.
  const auto conditions = k8s::workload::job_conditions(job);
  EXPECT_EQ(conditions[0].condition_type, "Complete");
  EXPECT_EQ(conditions[2].condition_type, "SuccessCriteriaMet");

  const auto cron = parse(R"({"metadata":{"name":"nightly","uid":"u1"}})");
  const auto cron_without_uid = parse(R"({"metadata":{"name":"nightly"}})");
  struct Owns {
    const char* reference;
    bool with_uid;
    bool without_uid;
  };
  // Ownership needs batch/v1, kind CronJob, the same name and controller true. The uid must also
  // match, but only when the CronJob has a uid, so "old" passes against the uid-less CronJob. A
  // v1beta1 reference and a reference without controller are refused either way.
  const Owns cases[] = {
      {R"({"apiVersion":"batch/v1","kind":"CronJob","name":"nightly","uid":"u1","controller":true})", true, true},
      {R"({"apiVersion":"batch/v1","kind":"CronJob","name":"nightly","uid":"old","controller":true})", false, true},
      {R"({"apiVersion":"batch/v1beta1","kind":"CronJob","name":"nightly","uid":"u1","controller":true})", false, false},
      {R"({"apiVersion":"batch/v1","kind":"CronJob","name":"nightly","uid":"u1"})", false, false},
  };
  for (const auto& c : cases) {
    const auto owned = parse((std::string(R"({"metadata":{"ownerReferences":[)") + c.reference + "]}}").c_str());
    EXPECT_EQ(k8s::workload::cron_job_owns_job(cron, owned), c.with_uid) << c.reference;
    EXPECT_EQ(k8s::workload::cron_job_owns_job(cron_without_uid, owned), c.without_uid) << c.reference;
  }
  // An empty CronJob has an empty schedule, suspend false and a null lastSchedule.
  const auto bare = ipc::to_tree(k8s::workload::cron_job_to_summary(parse("{}")));
  EXPECT_EQ(bare["schedule"], "");
  EXPECT_EQ(bare["suspend"], false);
  EXPECT_TRUE(bare["lastSchedule"].is_null());
}

TEST(WorkloadRows, ControllerTexts) {
  const auto daemon_set = parse(R"({"spec":{"template":{"spec":{"nodeSelector":{"zone":"a","disk":"ssd"}}}}})");
  // Selector pairs are sorted by key and joined as key=value. An empty map gives "", while a
  // missing one gives nullopt.
  EXPECT_EQ(k8s::workload::node_selector_text(daemon_set), "disk=ssd,zone=a");
  EXPECT_EQ(k8s::workload::node_selector_text(parse(R"({"spec":{"template":{"spec":{"nodeSelector":{}}}}})")), "");
  EXPECT_EQ(k8s::workload::node_selector_text(parse("{}")), std::nullopt);
  // The form is "key[=value]:effect"; a missing key or effect leaves that part empty, so an Exists
  // toleration with neither is ":".
  EXPECT_EQ(k8s::workload::toleration_text(parse(R"({"key":"k","operator":"Exists","effect":"NoSchedule"})")),
            "k:NoSchedule");
  EXPECT_EQ(k8s::workload::toleration_text(parse(R"({"key":"k","value":"v"})")), "k=v:");
  EXPECT_EQ(k8s::workload::toleration_text(parse(R"({"operator":"Exists"})")), ":");
  // Revisions accept a leading "+" or "-". Trailing characters, empty text and values past int64
  // are rejected.
  const std::pair<const char*, std::optional<std::int64_t>> revisions[] = {
      {"7", 7}, {"+7", 7}, {"-2", -2}, {"7a", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& [text, value] : revisions) {
    Json object = {{"metadata", {{"annotations", {{"deployment.kubernetes.io/revision", text}}}}}};
    EXPECT_EQ(k8s::workload::replica_set_revision(object), value) << text;
  }
  // readyReplicas defaults to 0, giving "0/3". Containers without an image are skipped in images.
  const auto stateful = k8s::workload::stateful_set_to_summary(parse(
      R"({"spec":{"replicas":3,"template":{"spec":{"containers":[{"image":"a"},{"name":"x"},{"image":"c"}]}}}})"));
  EXPECT_EQ(stateful.ready, "0/3");
  EXPECT_EQ(stateful.images, (std::vector<std::string>{"a", "c"}));
}

TEST(Secrets, SafeRowsAndRedaction) {
  const auto secret = parse(R"({"metadata":{"name":"s","labels":{"b":"1","a":"2"},"annotations":{"note":"pw=hunter2"}},
      "data":{"b":"eA==","a":"eQ=="},"stringData":{"a":"z","C":"w"}})");
  // key_names merges data and stringData keys, sorted bytewise ("C" before "a"). The shared "a" is
  // listed once, giving 3. type defaults to "Opaque", and label keys are sorted.
  const auto summary = k8s::sensitive::secret_to_summary(secret);
  EXPECT_EQ(summary.key_names, (std::vector<std::string>{"C", "a", "b"}));
  EXPECT_EQ(summary.key_count, 3u);
  EXPECT_EQ(summary.type, "Opaque");
  EXPECT_EQ(summary.label_keys, (std::vector<std::string>{"a", "b"}));
  const auto shown = ipc::to_compact(summary) + ipc::to_compact(k8s::sensitive::secret_to_safe_detail(secret));
  // Neither the summary nor the safe detail may carry any data or stringData value or annotation
  // value.
  for (const char* value : {"eA==", "eQ==", "hunter2", "\"z\"", "\"w\""}) EXPECT_EQ(shown.find(value), std::string::npos);
  EXPECT_TRUE(k8s::sensitive::secret_to_safe_detail(parse("{}")).created_at == std::nullopt);

  // Every data and binaryData value is replaced, even the nested object under "b", and so are
  // annotation values. Labels, type and the empty stringData stay as they are. The dump lists keys
  // alphabetically.
  auto redacted = k8s::sensitive::redact_secret_json(parse(R"({"metadata":{"labels":{"l":"keep"},"annotations":{"n":"x"}},
      "data":{"a":"x","b":{"nested":1}},"stringData":{},"binaryData":{"bin":"AA=="},"type":"Opaque"})"));
  EXPECT_EQ(redacted.dump(),
            R"({"binaryData":{"bin":"<REDACTED>"},"data":{"a":"<REDACTED>","b":"<REDACTED>"},)"
            R"("metadata":{"annotations":{"n":"<REDACTED>"},"labels":{"l":"keep"}},"stringData":{},"type":"Opaque"})");
  // A null data field, a non-object document and a plain string value are handled: the first two
  // pass unchanged and the third is redacted.
  EXPECT_EQ(k8s::sensitive::redact_secret_json(parse(R"({"data":null})")).dump(), R"({"data":null})");
  EXPECT_EQ(k8s::sensitive::redact_secret_json(parse(R"(["x"])")).dump(), R"(["x"])");
  EXPECT_EQ(k8s::sensitive::redact_secret_json(parse(R"({"data":{"k":"v"}})")).dump(), R"({"data":{"k":"<REDACTED>"}})");
}

TEST(AllowedResources, IdsAndNamespaces) {
  using k8s::resource::validate_allowed_resource;
  // A lowercase or uppercase plural such as "pods" or "POD", and "Endpoints", get a hint with the
  // canonical id. "Pods" and a custom resource get no hint.
  const std::pair<const char*, const char*> refused[] = {
      {"pods", "unsupported Kubernetes resource `pods`; use canonical resource ID `pods.core/v1`"},
      {"POD", "unsupported Kubernetes resource `POD`; use canonical resource ID `pods.core/v1`"},
      {"Pods", "unsupported Kubernetes resource `Pods`"},
      {"Endpoints", "unsupported Kubernetes resource `Endpoints`; use canonical resource ID `endpoints.core/v1`"},
      {"widgets.example.com/v1", "unsupported Kubernetes resource `widgets.example.com/v1`"},
  };
  for (const auto& [id, text] : refused) {
    auto row = validate_allowed_resource(id);
    ASSERT_FALSE(row) << id;
    EXPECT_EQ(row.error().text, text);
  }
  const auto* pods = *validate_allowed_resource("pods.core/v1");
  const auto* nodes = *validate_allowed_resource("nodes.core/v1");
  // A namespaced resource takes any non-empty namespace, "all" included, and refuses an empty one.
  // A cluster-scoped resource gives nullopt for an empty namespace and refuses any namespace.
  EXPECT_EQ(k8s::resource::ensure_namespace(*pods, "all").value(), "all");
  EXPECT_EQ(k8s::resource::ensure_namespace(*pods, "").error().text,
            "namespace is required for namespaced resource `pods.core/v1`");
  EXPECT_EQ(k8s::resource::ensure_namespace(*nodes, "").value(), std::nullopt);
  EXPECT_EQ(k8s::resource::ensure_namespace(*nodes, "default").error().text,
            "namespace is not allowed for cluster-scoped resource `nodes.core/v1`");
  // The allowed list has 25 entries, starting with pods and ending with a cluster-scoped
  // apiextensions.k8s.io/v1 resource.
  const auto infos = k8s::resource::allowed_api_resources();
  ASSERT_EQ(infos.size(), 25u);
  EXPECT_EQ(ipc::to_compact(infos.front()),
            R"({"resource":"pods.core/v1","kind":"Pod","apiVersion":"v1","namespaced":true,"group":"core"})");
  EXPECT_EQ(infos.back().api_version, "apiextensions.k8s.io/v1");
  EXPECT_FALSE(infos.back().namespaced);
}

TEST(AllowedResources, YamlKeepsTypes) {
  // The object mixes a number, strings that look like a bool, an octal-like number and an empty
  // value, plus an array with a null.
  auto yaml = k8s::resource::to_yaml(parse(R"({"b":{"n":3,"t":"true","z":"007","e":""},"a":[1,null,false]})"));
  ASSERT_TRUE(yaml);
  auto back = YAML::Load(*yaml);
  // The strings "true" and "007" are emitted with the non-specific "!" tag, so they load back as
  // strings, not as a bool or a number. The number 3 and the null keep their types. Keys come out
  // sorted, so "a:" comes before "b:".
  EXPECT_EQ(back["b"]["t"].as<std::string>(), "true");
  EXPECT_EQ(back["b"]["t"].Tag(), "!");
  EXPECT_EQ(back["b"]["z"].Tag(), "!");
  EXPECT_EQ(back["b"]["n"].as<int>(), 3);
  EXPECT_TRUE(back["a"][1].IsNull());
  EXPECT_LT(yaml->find("a:"), yaml->find("b:"));
}
