/*
 * Tests render_pretty, which picks a human-readable layout for a JSON answer from its shape and
 * falls back to pretty_json when no shape matches. The shape checks, array_list_kind and
 * k8s_list_kind, are tested on their own and then through the rendered text. Arrays whose elements
 * all fit one kind become tables, and some objects become tables or key/value blocks: list
 * objects, ping rows, disk usage and engine information. The last test covers Output::print_value,
 * which writes compact or pretty text and ends each value with one line break.
 */
#include "cli/output/pretty.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/output/output.hpp"

using namespace kestrelyn::cli::output;
using nlohmann::json;

TEST(PrettyRendering, ScalarsAndUnknownShapes) {
  // An empty array reads "(empty)", but an empty object matches no shape and falls back to plain
  // JSON.
  EXPECT_EQ(render_pretty(json::array()), "(empty)");
  EXPECT_EQ(render_pretty(json::object()), "{}");
  EXPECT_EQ(render_pretty(nullptr), "null");
  EXPECT_EQ(render_pretty("ok"), "\"ok\"");
  EXPECT_EQ(render_pretty(1.0), "1.0");
  EXPECT_EQ(render_pretty(json::parse(R"({"b":[],"a":{"x":"\u0001/é"}})")),
            "{\n  \"a\": {\n    \"x\": \"\\u0001/é\"\n  },\n  \"b\": []\n}");
}

// A kind is chosen only when every element fits it. Containers need id, image and state. Images
// need id and repoTags. Networks need id, name and driver. Volumes need name, driver and
// mountpoint.
TEST(PrettyRendering, ArrayShapesNeedEveryElement) {
  // This element also has repoTags, and the one below also has network keys, yet both are
  // Containers, so the container shape is tested first.
  EXPECT_EQ(array_list_kind(json::parse(R"([{"id":"1","image":"i","state":"s","repoTags":[]}])")),
            ArrayListKind::Containers);
  EXPECT_EQ(array_list_kind(json::parse(R"([{"id":"1","name":"n","driver":"d","image":"i","state":"s"}])")),
            ArrayListKind::Containers);
  EXPECT_EQ(array_list_kind(json::parse(R"([{"id":"1","repoTags":[]}])")), ArrayListKind::Images);
  EXPECT_EQ(array_list_kind(json::parse(R"([{"id":"1","name":"n","driver":"d"}])")),
            ArrayListKind::Networks);
  EXPECT_EQ(array_list_kind(json::parse(R"([{"name":"v","driver":"d","mountpoint":"/m"}])")),
            ArrayListKind::Volumes);
  // The second element has no "state", so the array as a whole has no kind.
  EXPECT_EQ(array_list_kind(json::parse(R"([{"id":"1","image":"i","state":"s"},{"id":"2","image":"i"}])")),
            std::nullopt);
  EXPECT_EQ(array_list_kind(json::parse(R"([{"id":"1","name":"n","driver":"d"},3])")), std::nullopt);
  auto mixed = json::parse(R"([{"id":"1","name":"n","driver":"d"},3])");
  // With no kind, render_pretty gives the same text as pretty_json.
  EXPECT_EQ(render_pretty(mixed), pretty_json(mixed));
}

TEST(PrettyRendering, KubernetesListShapes) {
  auto kind = [](const char* text) {
    return k8s_list_kind(json::parse(text).get_ref<const json::object_t&>());
  };
  // When forbidden is true, an empty items list still yields a kind (Pods). A null forbidden, or
  // none at all, yields no kind.
  EXPECT_EQ(kind(R"({"items":[],"forbidden":true})"), K8sListKind::Pods);
  EXPECT_EQ(kind(R"({"items":[],"forbidden":null})"), std::nullopt);
  EXPECT_EQ(kind(R"({"items":[]})"), std::nullopt);
  // Only "owner" separates this ReplicaSets item from the DaemonSets item that follows.
  EXPECT_EQ(kind(R"({"items":[{"name":"a","namespace":"n","desired":1,"current":1,"ready":1,"owner":"o","age":"1d"}],"forbidden":false})"),
            K8sListKind::ReplicaSets);
  EXPECT_EQ(kind(R"({"items":[{"name":"a","namespace":"n","desired":1,"current":1,"ready":1,"age":"1d"}],"forbidden":false})"),
            K8sListKind::DaemonSets);
  EXPECT_EQ(kind(R"({"items":[{"name":"a","status":"Ready","roles":[],"version":"v","age":"1d"},7],"forbidden":false})"),
            K8sListKind::Nodes);  // only the first item is examined
  // An empty first item matches no kind.
  EXPECT_EQ(kind(R"({"items":[{}],"forbidden":false})"), std::nullopt);

  EXPECT_EQ(render_pretty(json::parse(R"({"items":[],"forbidden":true})")), "(forbidden)");
  EXPECT_EQ(render_pretty(json::parse(R"({"items":[],"forbidden":false})")), "(empty)");
  auto untyped = json::parse(R"({"items":[],"forbidden":null})");
  EXPECT_EQ(render_pretty(untyped), pretty_json(untyped));
}

// Any object with address and latencyMs is a ping row, even with extra keys. 12.34 prints to one
// decimal as "12.3 ms", and -1 prints "timeout". Each cell is padded to its column width, so for
// null the "-" is padded to the width of "LATENCY".
TEST(PrettyRendering, PingRow) {
  EXPECT_EQ(render_pretty(json::parse(R"({"address":"1.1.1.1","latencyMs":12.34,"x":1})")),
            "ADDRESS  LATENCY\n-------  -------\n1.1.1.1  12.3 ms");
  EXPECT_EQ(render_pretty(json::parse(R"({"address":"a","latencyMs":-1})")),
            "ADDRESS  LATENCY\n-------  -------\na        timeout");
  EXPECT_EQ(render_pretty(json::parse(R"({"address":"a","latencyMs":null})")),
            "ADDRESS  LATENCY\n-------  -------\na        -      ");
}

// The four disk-usage lists win even though serverVersion is present. Images counts 3, including
// the element without a size, and sums 1024+1024 = 2048 = "2.0 KiB". Containers use sizeRw (2048),
// not sizeRootFs. A null volumes reads as 0 and "0 B". A size of -1 shows "-".
TEST(PrettyRendering, DiskUsageWinsOverEngineInformation) {
  auto df = json::parse(R"({"images":[{"size":1024},{"size":1024},{"x":1}],
      "containers":[{"sizeRw":2048,"sizeRootFs":4096}],"volumes":null,"buildCache":[{"size":-1}],
      "serverVersion":"24"})");
  EXPECT_EQ(render_pretty(df),
            "TYPE         COUNT  SIZE   \n"
            "-----------  -----  -------\n"
            "Images       3      2.0 KiB\n"
            "Containers   1      2.0 KiB\n"
            "Volumes      0      0 B    \n"
            "Build Cache  1      -      ");
}

// Summing the image sizes would give 1536+1536 = 3072. The row instead shows layersSize, 2048 =
// "2.0 KiB". The container's sizeRw of 0 gives "0 B".
TEST(PrettyRendering, DiskUsageCountsSharedLayersOnce) {
  // Two images of 1.5 KiB sharing 1 KiB: the disk holds 2 KiB, as the engine's layer total says.
  auto df = json::parse(R"({"images":[{"size":1536,"sharedSize":1024},{"size":1536,"sharedSize":1024}],
      "containers":[{"sizeRw":0,"sizeRootFs":1536}],"volumes":[],"buildCache":[],"layersSize":2048})");
  EXPECT_EQ(render_pretty(df),
            "TYPE         COUNT  SIZE   \n"
            "-----------  -----  -------\n"
            "Images       2      2.0 KiB\n"
            "Containers   1      0 B    \n"
            "Volumes      0      0 B    \n"
            "Build Cache  0      0 B    ");
}

// Here each member is an object of count and spaceReclaimed, not a list, so this is no disk-usage
// summary and prints as JSON.
TEST(PrettyRendering, APruneAnswerIsNotADiskUsageSummary) {
  auto pruned = json::parse(R"({"containers":{"count":2,"spaceReclaimed":10},"images":{"count":0,"spaceReclaimed":0},
      "networks":{"count":0,"spaceReclaimed":0},"volumes":{"count":0,"spaceReclaimed":0},
      "buildCache":{"count":0,"spaceReclaimed":0},"totalReclaimed":10})");
  EXPECT_EQ(render_pretty(pruned), pretty_json(pruned));
  EXPECT_NE(render_pretty(pruned).find("\"count\": 2"), std::string::npos);
}

// Missing counts (paused, stopped) show 0 and a missing architecture shows "-". memTotal
// 1073741824 = 1024³ shows "1.0 GiB". Labels are padded to "Running Containers" (18 characters)
// plus two spaces.
TEST(PrettyRendering, EngineInformation) {
  auto info = json::parse(R"({"serverVersion":"24.0","containers":3,"containersRunning":1,
      "images":5,"operatingSystem":"Debian","nCPU":8,"memTotal":1073741824})");
  EXPECT_EQ(render_pretty(info),
            "Server Version      24.0\n"
            "Containers          3\n"
            "Running Containers  1\n"
            "Paused Containers   0\n"
            "Stopped Containers  0\n"
            "Images              5\n"
            "Operating System    Debian\n"
            "Architecture        -\n"
            "CPUs                8\n"
            "Memory              1.0 GiB");
}

// The first value is compact with keys ordered, the second is a ping table. The rendered table
// itself has no trailing break, and each value gets exactly one "\n".
TEST(PrettyRendering, PrintValueEndsInExactlyOneLineBreak) {
  std::ostringstream out, err;
  Output output(out, err);
  output.print_value(json::parse(R"({"b":1,"a":2})"), false);
  output.print_value(json::parse(R"({"address":"a","latencyMs":null})"), true);
  EXPECT_EQ(out.str(), "{\"a\":2,\"b\":1}\nADDRESS  LATENCY\n-------  -------\na        -      \n");
}
