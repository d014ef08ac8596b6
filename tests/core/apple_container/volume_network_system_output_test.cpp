/*
 * Checks the readers that turn the container tool's output into Docker-shaped JSON and records:
 * volume and network lists, volume prune text, version strings, disk usage and the info record.
 * List tests feed recorded tool output from FakeContainerTool through parse_list and compare the
 * whole mapped array. Rule tests feed small inline strings to the lower-level read_* functions and
 * then map single entries. A failed read comes back as the error side of an expected, rendered
 * through describe and mostly compared by its prefix.
 */
#include <gtest/gtest.h>

#include "core/apple_container/network_output.hpp"
#include "core/apple_container/system_output.hpp"
#include "core/apple_container/volume_output.hpp"
#include "tests/support/fake_container.hpp"

namespace kestrelyn::apple_container {
namespace {

using ipc::Json;
using test::FakeContainerTool;

// The sized entry maps with RefCount -1 beside its byte size, while the second entry, with no size
// and an empty mountpoint, is expected to map without any UsageData.
TEST(AppleVolumeOutput, VolumesOfTheRecordedList) {
  auto list = volume::parse_list(FakeContainerTool::recorded("volume_list.json"));
  ASSERT_TRUE(list.has_value()) << describe(list.error());
  EXPECT_EQ(*list, Json::parse(R"([
    {"Driver": "local", "Labels": {"app": "web"},
     "Mountpoint": "/Users/me/Library/Application Support/container/volumes/data", "Name": "data",
     "Options": {"size": "1G"}, "Scope": "local", "UsageData": {"RefCount": -1, "Size": 1048576}},
    {"Driver": "local", "Labels": {}, "Mountpoint": "", "Name": "cache", "Options": {}, "Scope": "local"}])"));
}

TEST(AppleVolumeOutput, ReaderRules) {
  // Each case pairs tool output with the message its read must fail with, or an empty message when
  // it must succeed. Whitespace around the array is accepted and one bad element fails the whole
  // list. Null labels, a repeated field and a negative size are all refused.
  const std::pair<const char*, const char*> cases[] = {
      {" [ ]\n", ""},
      {R"([{"configuration":{"sizeInBytes":0}}])", ""},
      {R"([["x"]])", "invalid type: string \"x\", expected struct AcVolumeConfiguration"},
      {R"([{"configuration":{}},{}])", "missing field `configuration`"},
      {R"([{"configuration":{"labels":null}}])", "invalid type: null, expected a map"},
      {R"([{"configuration":{"name":"a","name":"a"}}])", "duplicate field `name`"},
      {R"([{"configuration":{"sizeInBytes":-1}}])", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [output, error] : cases) {
    auto read = volume::read_volumes(output);
    // An empty expected message marks a case that must read successfully.
    if (std::string_view(error).empty()) {
      EXPECT_TRUE(read.has_value()) << output;
      continue;
    }
    ASSERT_FALSE(read.has_value()) << output;
    // Only the start of the rendered error is compared, so anything appended after the expected
    // message does not break the case.
    EXPECT_TRUE(describe(read.error()).starts_with(std::string("failed to parse container output: ") + error))
        << describe(read.error());
  }
  // A size of exactly zero still produces UsageData with Size 0 and RefCount -1, so zero is not
  // treated like a missing size.
  auto zero = volume::read_volumes(R"([{"configuration":{"sizeInBytes":0}}])");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(volume::map_volume(zero->front())["UsageData"], (Json{{"RefCount", -1}, {"Size", 0}}));
}

TEST(AppleVolumeOutput, PruneOutput) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    std::int64_t reclaimed;
  };
  // Names are the trimmed, non-empty lines that are not a summary of the form "Reclaimed <amount>
  // <unit> in disk space", and CRLF endings are dropped. Units are decimal, so 1.5 GB is
  // 1,500,000,000. An amount that is not a number gives 0, and a bare Reclaimed line is kept as a
  // name. With two summaries only the last counts: 1 MB then 2 kB gives 2000, not 1,002,000.
  const Case cases[] = {
      {"data\ncache\nReclaimed 1.5 GB in disk space\n", {"data", "cache"}, 1'500'000'000},
      {"data\r\ncache\r\nReclaimed 1.5 GB in disk space\r\n", {"data", "cache"}, 1'500'000'000},
      {"Reclaimed Zero GB in disk space", {}, 0},
      {"Reclaimed", {"Reclaimed"}, 0},
      {"  spaced  \n\n\t\n", {"spaced"}, 0},
      {"Reclaimed 1 MB in disk space\nReclaimed 2 kB in disk space\n", {}, 2000},
      // A last line of standard output without its newline runs into standard error's first.
      {"dataReclaimed 3 B in disk space", {"dataReclaimed 3 B in disk space"}, 0},
      {"", {}, 0},
  };
  for (const auto& c : cases) {
    auto pruned = volume::parse_prune_output(c.text);
    EXPECT_EQ(pruned.volumes_deleted, c.names) << c.text;
    EXPECT_EQ(pruned.space_reclaimed, c.reclaimed) << c.text;
  }
}

// In the expected records Id mirrors Name and Scope is local for every network, and only the
// hostOnly network is Internal.
TEST(AppleNetworkOutput, NetworksOfTheRecordedList) {
  auto list = network::parse_list(FakeContainerTool::recorded("network_list.json"));
  ASSERT_TRUE(list.has_value()) << describe(list.error());
  EXPECT_EQ(*list, Json::parse(R"([
    {"Driver": "nat", "Id": "default", "Internal": false, "Labels": {}, "Name": "default",
     "Options": {"subnet": "192.168.64.0/24"}, "Scope": "local"},
    {"Driver": "hostOnly", "Id": "backend", "Internal": true, "Labels": {"team": "api"}, "Name": "backend",
     "Options": {}, "Scope": "local"},
    {"Driver": "container-network-vmnet", "Id": "custom", "Internal": false, "Labels": {}, "Name": "custom",
     "Options": {}, "Scope": "local"}])"));
}

TEST(AppleNetworkOutput, DriverAndInternalFromTheMode) {
  // A non-null mode becomes Driver as written and wins over plugin, a null mode falls back to
  // plugin, and with neither there is no Driver. Internal stays false in all four, even for a mode
  // spelled HostOnly.
  const std::pair<const char*, Json> cases[] = {
      {R"({"mode":"HostOnly"})", Json{{"Driver", "HostOnly"}, {"Internal", false}}},
      {R"({"mode":null,"plugin":"p"})", Json{{"Driver", "p"}, {"Internal", false}}},
      {R"({"mode":"nat","plugin":"p"})", Json{{"Driver", "nat"}, {"Internal", false}}},
      {R"({})", Json{{"Internal", false}}},
  };
  for (const auto& [configuration, expected] : cases) {
    // Each configuration is wrapped as the single element of a list so read_networks can take it.
    auto read = network::read_networks("[{\"configuration\":" + std::string(configuration) + "}]");
    ASSERT_TRUE(read.has_value()) << configuration;
    Json mapped = network::map_network(read->front());
    // value with a null default makes an absent Driver and a null one compare alike, which the
    // empty configuration relies on.
    EXPECT_EQ(mapped.value("Driver", Json()), expected.value("Driver", Json())) << configuration;
    EXPECT_EQ(mapped["Internal"], expected["Internal"]) << configuration;
    // Id copies Name in every case.
    EXPECT_EQ(mapped["Id"], mapped["Name"]);
  }
  // Null labels are refused here as they are by the volume reader.
  EXPECT_FALSE(network::read_networks(R"([{"configuration":{"labels":null}}])").has_value());
}

TEST(AppleSystemOutput, CleanVersion) {
  // A token shaped like a three-part version is returned with any leading lowercase v letters
  // removed, and trailing punctuation stays with it, so 0.5.0, keeps its comma. Without such a
  // token the input comes back trimmed but otherwise unchanged, as for V1.2 and version 1. Empty
  // input gives empty output.
  const std::pair<const char*, const char*> cases[] = {
      {"tool version 2.1.0 build 7", "2.1.0"},
      {"v1.2.3", "1.2.3"},
      {"vv1.2.3\n", "1.2.3"},
      {"version 0.5.0,", "0.5.0,"},
      {"V1.2 only", "V1.2 only"},
      {"  version 1  ", "version 1"},
      {"container\xE3\x80\x80" "0.9.1", "0.9.1"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(system::clean_version(text), expected) << text;
}

TEST(AppleSystemOutput, DiskUsageDefaultsAndInfo) {
  // The recorded df output supplies the image size and volume count read here.
  auto usage = system::read_disk_usage(FakeContainerTool::recorded("system_df.json"));
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->images.size_in_bytes, 5'000'000u);
  EXPECT_EQ(usage->volumes.total, 1u);
  // Sections and fields left out of the JSON default to zero, and an empty object reads fine, but
  // a section given as null is refused.
  auto partial = system::read_disk_usage(R"({"images":{"sizeInBytes":7}})");
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->volumes.size_in_bytes, 0u);
  EXPECT_EQ(partial->containers.total, 0u);
  EXPECT_TRUE(system::read_disk_usage("{}").has_value());
  EXPECT_FALSE(system::read_disk_usage(R"({"images":null})").has_value());

  // The version line is cleaned into ServerVersion beside Architecture, Name, OSType and
  // OperatingSystem; with no version text the ServerVersion key is left out.
  EXPECT_EQ(system::info_record("container CLI version 0.5.0\n"),
            Json::parse(R"({"Architecture":"arm64","Name":"apple-container","OSType":"linux",
                            "OperatingSystem":"macOS","ServerVersion":"0.5.0"})"));
  EXPECT_FALSE(system::info_record(std::nullopt).contains("ServerVersion"));
}

}  // namespace
}  // namespace kestrelyn::apple_container
