/*
 * Tests the Kubernetes tables: list objects of items and forbidden drawn with one header per kind,
 * arrays of clusters, events and API resources, and namespace names through
 * render_k8s_namespace_list. cells_of cuts every line at the column starts found in the header
 * line, not at double spaces, so empty cells and cells with spaces inside are kept. Most cells
 * show a null or missing member as "-", read a count that is not an integer as "0", and join
 * arrays with commas.
 */
#include "cli/output/tables_k8s_lists.hpp"

#include <gtest/gtest.h>

#include "cli/output/pretty.hpp"

using namespace kestrelyn::cli::output;
using nlohmann::json;

namespace {

// Because the loop runs while start <= size, empty text gives one empty line, and text ending in
// "\n" gives a last empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every line of a rendered table cut into cells at the columns the header line starts, each
// cell without its padding.
std::vector<std::vector<std::string>> cells_of(const std::string& table) {
  const auto lines = split_lines(table);
  std::vector<std::size_t> starts{0};
  // A column starts where a run of two or more spaces in the header ends. This assumes no header
  // name holds a double space.
  for (auto gap = lines[0].find("  "); gap != std::string::npos; gap = lines[0].find("  ", gap)) {
    auto next = lines[0].find_first_not_of(' ', gap);
    // Spaces at the end of the header are padding, not another column.
    if (next == std::string::npos) break;
    starts.push_back(next);
    gap = next;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : lines) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // Each cell stops two characters before the next column start, leaving out the join, and the
      // last cell runs to the end of the line.
      const auto end = i + 1 < starts.size() ? starts[i + 1] - 2 : line.size();
      // A line shorter than a column start gets an empty cell there.
      auto cell = starts[i] < line.size() ? line.substr(starts[i], end - starts[i]) : std::string();
      // For an all-space cell, npos + 1 wraps to 0, so the whole cell is erased.
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(std::move(cell));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Returns the first data row, after the header and the rule, or an empty vector when the table has
// none.
std::vector<std::string> first_row(const std::string& answer) {
  auto rows = cells_of(render_pretty(json::parse(answer)));
  return rows.size() > 2 ? rows[2] : std::vector<std::string>{};
}

}  // namespace

// Each kind's header row and how its cells read odd members.
TEST(KubernetesTables, HeadersAndCellRules) {
  struct Case {
    const char* answer;
    std::vector<std::string> headers;
    std::vector<std::string> row;
  };
  // Null namespace and role kind read "-", and the role shows as kind/name, "-/view". A count of
  // 1.5 reads "0". Empty roles read "-". Ports print as port/protocol joined by commas, with the
  // port name left out. An empty ingress address stays empty, and an ingress ports string is shown
  // as given. The PV claim gets no column. isDefault prints "true".
  const Case cases[] = {
      {R"({"items":[{"name":"rb","namespace":null,"roleRefName":"view","subjectsCount":2,"roleRefKind":null,"age":"1d"}],"forbidden":false})",
       {"NAME", "NAMESPACE", "ROLE", "SUBJECTS", "AGE"},
       {"rb", "-", "-/view", "2", "1d"}},
      {R"({"items":[{"name":"cm","namespace":"n","dataCount":1.5,"age":"2h"}],"forbidden":false})",
       {"NAME", "NAMESPACE", "KEYS", "AGE"},
       {"cm", "n", "0", "2h"}},
      {R"({"items":[{"name":"w1","status":"Ready","roles":[],"version":"v1.31","age":"3d"}],"forbidden":false})",
       {"NODE", "STATUS", "ROLES", "VERSION", "AGE"},
       {"w1", "Ready", "-", "v1.31", "3d"}},
      {R"({"items":[{"name":"s","namespace":"n","addressType":"IPv4","endpoints":2,"ports":[{"name":"h","port":80,"protocol":"TCP"},{"port":53,"protocol":"UDP"}],"age":"1m"}],"forbidden":false})",
       {"NAME", "NAMESPACE", "TYPE", "ENDPOINTS", "PORTS", "AGE"},
       {"s", "n", "IPv4", "2", "80/TCP,53/UDP", "1m"}},
      {R"({"items":[{"name":"e","namespace":"n","serviceName":"e","addresses":[{"ip":"10.0.0.1"},{"ip":"10.0.0.2"}],"age":"1m"}],"forbidden":false})",
       {"NAME", "NAMESPACE", "SERVICE", "ADDRESSES", "AGE"},
       {"e", "n", "e", "10.0.0.1,10.0.0.2", "1m"}},
      {R"({"items":[{"name":"c","namespace":"n","schedule":"* * * * *","suspend":null,"active":1,"lastSchedule":null,"age":"1m"}],"forbidden":false})",
       {"NAME", "NAMESPACE", "SCHEDULE", "SUSPEND", "ACTIVE", "LAST", "AGE"},
       {"c", "n", "* * * * *", "-", "1", "-", "1m"}},
      {R"({"items":[{"name":"i","namespace":"n","class":null,"hosts":["a","b"],"address":"","ports":"80, 443","age":"1m"}],"forbidden":false})",
       {"NAME", "NAMESPACE", "CLASS", "HOSTS", "ADDRESS", "PORTS", "AGE"},
       {"i", "n", "-", "a,b", "", "80, 443", "1m"}},
      {R"({"items":[{"name":"p","capacity":"5Gi","accessModes":["ReadWriteOnce"],"reclaimPolicy":null,"status":"Bound","age":"1d","claim":"a/b"}],"forbidden":false})",
       {"PV", "STATUS", "CAPACITY", "ACCESS", "RECLAIM", "AGE"},
       {"p", "Bound", "5Gi", "ReadWriteOnce", "-", "1d"}},
      {R"({"items":[{"name":"sc","provisioner":"x","reclaimPolicy":"Delete","volumeBindingMode":null,"isDefault":true,"age":"1d"}],"forbidden":false})",
       {"NAME", "PROVISIONER", "RECLAIM", "BINDING", "DEFAULT", "AGE"},
       {"sc", "x", "Delete", "-", "true", "1d"}},
      {R"({"items":[{"name":"web","namespace":"n","serviceType":"ClusterIP","clusterIp":"10.0.0.9","ports":null,"age":"1d"}],"forbidden":false})",
       {"NAME", "NAMESPACE", "TYPE", "CLUSTER-IP", "PORTS", "AGE"},
       {"web", "n", "ClusterIP", "10.0.0.9", "-", "1d"}},
  };
  for (const auto& c : cases) {
    auto rows = cells_of(render_pretty(json::parse(c.answer)));
    ASSERT_GE(rows.size(), 3u) << c.answer;
    EXPECT_EQ(rows[0], c.headers) << c.answer;
    EXPECT_EQ(rows[2], c.row) << c.answer;
  }
}

TEST(KubernetesTables, ReplicaSetsAreNotDrawnAsDaemonSets) {
  // A "ready" given as the string "1/1" reads "0". The owner member makes this ReplicaSets, with
  // an owner column.
  EXPECT_EQ(first_row(R"({"items":[{"name":"r","namespace":"n","desired":2,"current":2,"ready":"1/1","owner":"Deployment/web","age":"1d"}],"forbidden":false})"),
            (std::vector<std::string>{"r", "n", "2", "2", "0", "Deployment/web", "1d"}));
}

TEST(KubernetesTables, EmptyForbiddenAndShapeless) {
  // The kind is passed in here. Forbidden reads "(forbidden)" only for true, so the string "yes"
  // with no items reads "(empty)". An object without items prints as JSON.
  EXPECT_EQ(render_k8s_list_object(K8sListKind::Secrets, json::parse(R"({"items":[],"forbidden":true})")), "(forbidden)");
  EXPECT_EQ(render_k8s_list_object(K8sListKind::Secrets, json::parse(R"({"items":[],"forbidden":"yes"})")), "(empty)");
  auto shapeless = json::parse(R"({"forbidden":false})");
  EXPECT_EQ(render_k8s_list_object(K8sListKind::Secrets, shapeless), pretty_json(shapeless));
  // A cut list draws its rows and says nothing of the cut.
  auto cut = render_pretty(json::parse(
      R"({"items":[{"name":"a","namespace":"n","type":"Opaque","keyCount":1,"age":"1d"},{"name":"b","namespace":"n","type":"Opaque","keyCount":2,"age":"1d"}],"forbidden":false,"truncated":true})"));
  // Header, rule and two rows: truncated adds no line.
  EXPECT_EQ(cells_of(cut).size(), 4u) << cut;
}

TEST(KubernetesTables, ArraysOfClustersEventsAndResources) {
  // The CLUSTER ID column takes the width of the 30-character id, and the last cell is padded to
  // "CONTEXT".
  EXPECT_EQ(render_pretty(json::parse(R"([{"id":"kubeconfig:a-very-long-context","name":"a","clusterType":"kubeconfig","status":"available","context":"ctx"}])")),
            "CLUSTER ID                      NAME  TYPE        STATUS     CONTEXT\n"
            "------------------------------  ----  ----------  ---------  -------\n"
            "kubeconfig:a-very-long-context  a     kubeconfig  available  ctx    ");
  // involvedKind gets no column, and a null count reads "-".
  EXPECT_EQ(first_row(R"([{"eventType":"Warning","reason":"BackOff","involvedObject":"p","involvedKind":"Pod","namespace":"n","count":null,"lastTimestamp":"2026-12-14T08:59:00+00:00"}])"),
            (std::vector<std::string>{"Warning", "BackOff", "p", "n", "-", "2026-12-14T08:59:00+00:00"}));
  // namespaced true reads "Namespaced", and group comes last.
  EXPECT_EQ(first_row(R"([{"resource":"pods","kind":"Pod","apiVersion":"v1","group":"x","namespaced":true}])"),
            (std::vector<std::string>{"pods", "Pod", "v1", "Namespaced", "x"}));
}

TEST(KubernetesTables, NamespaceNames) {
  const auto names = json::parse(R"(["default","kube-system"])");
  // Without the table flag the names print as compact JSON.
  EXPECT_EQ(render_k8s_namespace_list(names, false), R"(["default","kube-system"])");
  // One column padded to "kube-system" (11 characters). The last row has no trailing break, and an
  // empty list gives only the header and the rule.
  EXPECT_EQ(render_k8s_namespace_list(names, true), "NAMESPACE  \n-----------\ndefault    \nkube-system");
  EXPECT_EQ(render_k8s_namespace_list(json::array(), true), "NAMESPACE\n---------");
  const auto mixed = json::parse(R"(["a",1])");
  // A name that is not a string makes the list fall back to render_pretty.
  EXPECT_EQ(render_k8s_namespace_list(mixed, true), render_pretty(mixed));
}
