/*
 * Tests the tables drawn for engine lists of containers, images, volumes, networks and compose
 * projects, through render_pretty and render_engine_list. Elements may use the engine's
 * capitalized keys or the camelCase keys, and both give the same table, with "-" for a missing or
 * null value in most columns. Rendered text is read back with lines, which splits it into rows,
 * and cells, which cuts a row at runs of two spaces and drops the padding. Row 0 is the header,
 * row 1 the dash rule, and the data rows follow.
 */
#include "cli/output/tables_engine_lists.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/output/pretty.hpp"

namespace kestrelyn::cli::output {
namespace {

using json = nlohmann::json;

// getline drops each "\n" and still returns a last line that has no line break.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The cells of one row line, as the two-space column join lays them out.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < line.size()) {
    // A cell ends at the first double space, so one with single spaces, like "Up 3 seconds", stays
    // whole. The split cannot see an empty cell in the middle of a row.
    auto gap = line.find("  ", start);
    auto cell = line.substr(start, gap == std::string::npos ? std::string::npos : gap - start);
    // For a cell of spaces only, find_last_not_of gives npos and npos + 1 wraps to 0, so the cell
    // becomes empty.
    out.push_back(cell.substr(0, cell.find_last_not_of(' ') + 1));
    if (gap == std::string::npos) break;
    // Skipping the whole run of spaces keeps a wide pad from being read as several empty cells.
    start = line.find_first_not_of(' ', gap);
    if (start == std::string::npos) break;
  }
  return out;
}

// A real answer of the engine's container list, as the daemon passes it on.
const char* engine_containers = R"([
  {"Id":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
   "Names":["/kt1","/old"],"Image":"busybox","ImageID":"sha256:aa","Command":"sleep 3600",
   "Created":1765700000,"Ports":[],"Labels":{},"State":"running","Status":"Up 3 seconds",
   "HostConfig":{"NetworkMode":"bridge"},"NetworkSettings":{"Networks":{}},"Mounts":[]},
  {"Id":"abcde","Names":[],"Image":"alpine","State":"exited","Status":"Exited (0) 1 minute ago"}
])";

// The 64-character Id is cut to 12. The name is the first entry of Names with its "/" removed, and
// empty Names gives "-". The rule row holds only dashes and spaces.
TEST(EngineTables, ContainersFromEngineKeys) {
  auto text = render_pretty(json::parse(engine_containers));
  auto rows = lines(text);
  ASSERT_EQ(rows.size(), 4u) << text;
  EXPECT_EQ(cells(rows[0]),
            (std::vector<std::string>{"CONTAINER ID", "NAME", "IMAGE", "STATE", "STATUS"}));
  EXPECT_EQ(rows[1].find_first_not_of("- "), std::string::npos);
  EXPECT_EQ(cells(rows[2]), (std::vector<std::string>{"0123456789ab", "kt1", "busybox", "running",
                                                      "Up 3 seconds"}));
  EXPECT_EQ(cells(rows[3]), (std::vector<std::string>{"abcde", "-", "alpine", "exited",
                                                      "Exited (0) 1 minute ago"}));
  // Every line, the last cell included, is padded to the same width.
  EXPECT_EQ(rows[0].size(), rows[2].size());
  EXPECT_EQ(rows[2].size(), rows[3].size());
}

// An empty id reads "-". Both leading slashes of "//web" are removed. A missing status reads "-".
TEST(EngineTables, ContainersFromOurKeys) {
  auto text = render_pretty(json::parse(
      R"([{"id":"","names":["//web","/x"],"image":"i","state":"created"}])"));
  auto rows = lines(text);
  ASSERT_EQ(rows.size(), 3u) << text;
  EXPECT_EQ(cells(rows[2]), (std::vector<std::string>{"-", "web", "i", "created", "-"}));
}

TEST(EngineTables, ImageRows) {
  struct Case {
    const char* element;
    std::vector<std::string> row;
  };
  const Case cases[] = {
      {R"({"Id":"sha256:0123456789abcdef","RepoTags":["nginx:latest","nginx:1.25"],"Size":1536})",
       {"sha256:01234", "nginx", "latest", "1.5 KiB"}},
      {R"({"Id":"x","RepoTags":["localhost:5000/app"],"Size":0})",
       {"x", "localhost:5000/app", "<none>", "0 B"}},
      {R"({"Id":"x","RepoTags":["localhost:5000/team/app:1.2"],"Size":-1})",
       {"x", "localhost:5000/team/app", "1.2", "-"}},
      {R"({"Id":"x","RepoTags":null})", {"x", "<none>", "<none>", "0 B"}},
      {R"({"id":"y","repoTags":[],"size":2048})", {"y", "<none>", "<none>", "2.0 KiB"}},
  };
  for (const auto& c : cases) {
    auto array = json::array({json::parse(c.element)});
    auto rows = lines(render_pretty(array));
    ASSERT_EQ(rows.size(), 3u) << c.element;
    EXPECT_EQ(cells(rows[0]), (std::vector<std::string>{"IMAGE ID", "REPOSITORY", "TAG", "SIZE"}));
    EXPECT_EQ(cells(rows[2]), c.row) << c.element;
  }
}

// Extra engine keys are ignored. A volume without scope reads "-". The network Id is cut to 12. A
// compose count that is not an integer (3.5) or is null reads "0".
TEST(EngineTables, VolumesNetworksAndComposeProjects) {
  struct Case {
    const char* array;
    std::vector<std::string> header;
    std::vector<std::string> row;
  };
  const Case cases[] = {
      {R"([{"Name":"data","Driver":"local","Mountpoint":"/var/lib/v/data/_data","Scope":"local",
            "Labels":null,"Options":null,"CreatedAt":"2026-12-14T10:00:00Z"}])",
       {"VOLUME", "DRIVER", "MOUNTPOINT", "SCOPE"},
       {"data", "local", "/var/lib/v/data/_data", "local"}},
      {R"([{"name":"v","driver":"local","mountpoint":"/m"}])",
       {"VOLUME", "DRIVER", "MOUNTPOINT", "SCOPE"},
       {"v", "local", "/m", "-"}},
      {R"([{"Name":"bridge","Id":"fedcba9876543210fedcba","Driver":"bridge","Scope":"local",
            "IPAM":{"Config":[]},"Internal":false}])",
       {"NETWORK ID", "NAME", "DRIVER", "SCOPE"},
       {"fedcba987654", "bridge", "bridge", "local"}},
      {R"js([{"name":"web","status":"running(2)","containerCount":3.5,"runningCount":null,
            "workingDir":"/srv/web"}])js",
       {"PROJECT", "STATUS", "RUNNING", "TOTAL", "WORKDIR"},
       {"web", "running(2)", "0", "0", "/srv/web"}},
  };
  for (const auto& c : cases) {
    auto rows = lines(render_pretty(json::parse(c.array)));
    ASSERT_EQ(rows.size(), 3u) << c.array;
    EXPECT_EQ(cells(rows[0]), c.header) << c.array;
    EXPECT_EQ(cells(rows[2]), c.row) << c.array;
  }
}

TEST(EngineTables, EmptyMountpointStaysAnEmptyCell) {
  // cells() would lose the empty MOUNTPOINT cell, so the raw row is compared instead. "v" is
  // padded to the six of "VOLUME" plus the two-space join, giving 8 characters. The mountpoint
  // column is 10 spaces wide, as wide as its header.
  auto rows = lines(render_engine_list(ArrayListKind::Volumes,
                                       json::parse(R"([{"name":"v","driver":"d","mountpoint":"","scope":"s"}])"))
                        .value());
  ASSERT_EQ(rows.size(), 3u);
  // VOLUME, DRIVER, then MOUNTPOINT padded with spaces only, then SCOPE.
  EXPECT_EQ(rows[2], "v       d       " + std::string(10, ' ') + "  s    ");
}

TEST(EngineTables, OtherKindsAreNotDrawnHere) {
  // A kind this drawer has no table for gives nullopt, not text.
  EXPECT_EQ(render_engine_list(ArrayListKind::K8sClusters, json::array()), std::nullopt);
}

}  // namespace
}  // namespace kestrelyn::cli::output

namespace kestrelyn::cli::output {
namespace {

// The engine's volume answer, a Volumes list with Warnings, is drawn as the volume table, and an
// empty list reads "(empty)".
TEST(EngineTables, TheEngineVolumeAnswerIsDrawnAsItsList) {
  auto answer = nlohmann::json::parse(
      R"({"Volumes":[{"Name":"data","Driver":"local","Mountpoint":"/m","Scope":"local"}],"Warnings":null})");
  auto rows = lines(render_pretty(answer));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(cells(rows[0]), (std::vector<std::string>{"VOLUME", "DRIVER", "MOUNTPOINT", "SCOPE"}));
  EXPECT_EQ(cells(rows[2]), (std::vector<std::string>{"data", "local", "/m", "local"}));
  EXPECT_EQ(render_pretty(nlohmann::json::parse(R"({"Volumes":[],"Warnings":[]})")), "(empty)");
  // Anything more than the list and its warnings is some other object.
  auto other = nlohmann::json::parse(R"({"Volumes":[],"Extra":1})");
  EXPECT_EQ(render_pretty(other), pretty_json(other));
}

}  // namespace
}  // namespace kestrelyn::cli::output
