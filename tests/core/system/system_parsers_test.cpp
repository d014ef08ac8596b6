/*
 * Table tests for parsers that turn Docker engine and command-line output into values: size texts
 * into bytes, build-cache prune output into a record count and total, the disk-usage and info
 * answers into the kept models, and ping output into a round-trip time, plus the per-platform ping
 * arguments. Each case compares a fixed input with its expected result, and no engine or process
 * runs.
 */
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/system/disk_usage.hpp"
#include "core/system/info.hpp"
#include "core/system/ping.hpp"
#include "core/system/prune.hpp"
#include "core/system/size_text.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::system {
namespace {

using Json = nlohmann::json;

// Decimal units in any letter case scale by 1000 and the i forms by 1024, with blanks allowed
// around and inside. Fractions become whole bytes (0.5B gives 1), and a result past int64, as with
// 99999999999TB, is clamped to its maximum. Signs, a second dot, a missing number, unknown units
// or blank text give nothing.
TEST(DockerSizes, TextsOfTheDockerToolsReadAsBytes) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> bytes;
  };
  const Case cases[] = {
      {"512", 512},
      {"1.5kB", 1500},
      {"  2 MiB  ", 2 * 1048576},
      {"0.5B", 1},
      {"1.5GB", 1500000000},
      {"3 bytes", 3},
      {"1KB", 1000},
      {"1Kb", 1000},
      {"2tib", 2 * 1099511627776LL},
      {".5k", 500},
      {"99999999999TB", 9223372036854775807LL},
      {"1.2.3MB", std::nullopt},
      {"MB", std::nullopt},
      {"-1MB", std::nullopt},
      {"+1MB", std::nullopt},
      {"1 kbytes", std::nullopt},
      {"1 PB", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // The quotes make leading and trailing blanks visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parse_docker_size_bytes(c.text), c.bytes) << '"' << c.text << '"';
}

// Expected pairs are the record count, then the reclaimed bytes. Header, blank, WARNING and Total
// lines are not records. In the fifth case the scan from the end skips Total: junk and reads
// Total: 1kB, giving 1000 bytes, with only x counted.
TEST(BuildCachePrune, OutputsOfBothFormsAreCounted) {
  struct Case {
    const char* name;
    const char* output;
    BuildCachePruned expected;
  };
  const Case cases[] = {
      {"listing form", "Deleted build cache objects:\nabc123\ndef456\n\nTotal reclaimed space: 1.5GB\n", {2, 1500000000}},
      {"table form", "ID      RECLAIMABLE  SIZE\nxyz     true         2.5MB\nTotal:\t2.5MB\r\n", {1, 2500000}},
      {"empty", "", {0, 0}},
      {"warnings are not records, short lines are", "WARNING: something\nab\nc\nTotal: nonsense\n", {2, 0}},
      {"the last readable total wins, walking from the end", "x\nTotal: 1kB\nTotal: junk\n", {1, 1000}},
      {"a last line without a newline counts", "Deleted build cache objects:\nlast", {1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_build_cache_prune_output(c.output), c.expected) << c.name;
}

TEST(DiskUsage, EngineListsBecomeRowsInTheirOrder) {
  auto answer = Json::parse(R"({
    "LayersSize": 99,
    "Images": [
      {"Id":"sha256:1","RepoTags":["registry.local:5000/team/app:v2","other:x"],"Size":100,"SharedSize":120,"Containers":2},
      {"Id":"sha256:2","RepoTags":[],"Size":10,"SharedSize":0,"Containers":0},
      {"Id":"sha256:3","RepoTags":["plain"],"Size":5,"SharedSize":-1,"Containers":-1}
    ],
    "Containers": [
      {"Id":"c1","Names":["/web"],"Image":"app","SizeRw":7,"SizeRootFs":70,"State":"running"},
      {"Id":"c2"}
    ],
    "Volumes": [
      {"Name":"v1","Driver":"local","UsageData":{"Size":4096,"RefCount":1}},
      {"Name":"v2","Driver":"local"}
    ],
    "BuildCache": [
      {"ID":"b1","Type":"regular","Size":33,"InUse":true,"Shared":false,"CreatedAt":"2024-01-01T00:00:00Z"},
      {"Type":""}
    ]
  })");
  EXPECT_EQ(ipc::to_tree(df_from_engine(answer)), Json::parse(R"({
    "images": [
      {"id":"sha256:1","repository":"registry.local:5000/team/app","tag":"v2","size":100,"sharedSize":120,"uniqueSize":-20,"containers":2},
      {"id":"sha256:2","repository":"<none>","tag":"<none>","size":10,"sharedSize":0,"uniqueSize":10,"containers":0},
      {"id":"sha256:3","repository":"plain","tag":"","size":5,"sharedSize":-1,"uniqueSize":6,"containers":-1}
    ],
    "containers": [
      {"id":"c1","names":["/web"],"image":"app","sizeRw":7,"sizeRootFs":70,"state":"running"},
      {"id":"c2","names":[],"image":"","sizeRw":0,"sizeRootFs":0,"state":""}
    ],
    "volumes": [
      {"name":"v1","driver":"local","size":4096,"refCount":1},
      {"name":"v2","driver":"local","size":-1,"refCount":-1}
    ],
    "buildCache": [
      {"id":"b1","type":"regular","size":33,"inUse":true,"shared":false,"createdAt":"2024-01-01T00:00:00Z"},
      {"id":"","type":"","size":0,"inUse":false,"shared":false,"createdAt":""}
    ],
    "layersSize": 99
  })"));
  // An empty answer still gives four empty lists, and a null layersSize rather than zero.
  EXPECT_EQ(ipc::to_tree(df_from_engine(Json::object())),
            Json::parse(R"({"images":[],"containers":[],"volumes":[],"buildCache":[],"layersSize":null})"));
}

TEST(EngineInfo, OnlyTheModelsMembersAreKept) {
  auto record = info_record(Json::parse(
      R"({"ServerVersion":"20.10.24","Swarm":null,"NCPU":8,"Containers":3,"FutureField":{"a":1},"RegistryConfig":{"Mirrors":null,"IndexConfigs":{}}})"));
  // Unknown and null members are dropped, nested ones included, while an empty nested object is
  // kept.
  EXPECT_EQ(record,
            Json::parse(R"({"ServerVersion":"20.10.24","NCPU":8,"Containers":3,"RegistryConfig":{"IndexConfigs":{}}})"));
  // The dump lists keys sorted, as nlohmann::json objects keep them.
  EXPECT_EQ(record.dump(), R"({"Containers":3,"NCPU":8,"RegistryConfig":{"IndexConfigs":{}},"ServerVersion":"20.10.24"})");
}

// Only the first time= value counts; time<1 or a malformed number gives nothing rather than a
// guess.
TEST(PingTime, TheFirstTimeFieldIsRead) {
  struct Case {
    const char* name;
    const char* output;
    std::optional<double> ms;
  };
  const Case cases[] = {
      {"fraction", "64 bytes from 1.1.1.1: icmp_seq=0 ttl=57 time=12.345 ms\n", 12.345},
      {"whole milliseconds", "64 bytes: time=8 ms", 8.0},
      {"the first of several", "time=1.5 ms\ntime=9 ms", 1.5},
      {"below the resolution", "64 bytes: time<1 ms", std::nullopt},
      {"two dots", "time=1.2.3 ms", std::nullopt},
      {"no time", "Request timeout for icmp_seq 0", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ping_time(c.output), c.ms) << c.name;
}

// Both branches ask for one request and a three-second limit on the whole run, then the host;
// macOS ping spells that limit -t, others -w.
TEST(PingTime, ArgumentsAreOneRequestWithAWholeRunLimitThenTheAddress) {
  process::Command command{"ping", {}, {}, std::nullopt};
  apply_ping_args(command, "example.org");
#if defined(__APPLE__)
  EXPECT_EQ(command.args, (std::vector<std::string>{"-c", "1", "-t", "3", "example.org"}));
#else
  EXPECT_EQ(command.args, (std::vector<std::string>{"-c", "1", "-w", "3", "example.org"}));
#endif
}

}  // namespace
}  // namespace kestrelyn::system
