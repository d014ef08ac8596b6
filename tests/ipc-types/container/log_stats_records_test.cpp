/*
 * Pins the JSON reading and writing of the log request records (fetch, follow, stats stream) and
 * the log line and stats snapshot payloads. The parameter reads cover optional fields, type errors
 * and the fixed array lengths of 7 and 6 positions for fetch and follow. The payload reads cover
 * required fields and integer versus float handling. The write tests contrast `to_compact`, which
 * keeps declaration order, with `to_tree`, which yields sorted keys, and show how a non-finite
 * double is written.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/container/log_line.hpp"
#include "ipc-types/container/log_params.hpp"
#include "ipc-types/container/stats.hpp"
#include "tests/support/record_cases.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::fails;
using kestrelyn::test::reads;

TEST(LogAndStatsRecords, ReadParametersAndPayloads) {
  // Designated initialisers leave every unnamed field at its default, so this equals the second
  // object read below, field for field.
  const ipc::FetchLogsParams given{
      .container_id = "web", .tail = "100", .include_stdout = true, .include_stderr = false};
  // `until` is not set here because a follow record has none; the matching read feeds it an
  // `until` key that must be skipped.
  const ipc::FollowLogsParams follow{.container_id = "web", .tail = "10"};

  // `tail` is a string, so the number 100 is refused rather than converted. An all-null array
  // reads the same as the object holding only `containerId`, but six positions are one short of
  // seven.
  kestrelyn::test::run_cases({
      reads(R"({"containerId":"web"})", ipc::FetchLogsParams{.container_id = "web"}),
      reads(R"({"containerId":"web","tail":"100","stdout":true,"stderr":false})", given),
      fails<ipc::FetchLogsParams>(R"({"containerId":"web","tail":100})",
                                  "invalid type: integer `100`, expected a string"),
      fails<ipc::FetchLogsParams>(R"({"containerId":"web","stdout":"yes"})",
                                  R"(invalid type: string "yes", expected a boolean)"),
      reads(R"(["web",null,null,null,null,null,null])", ipc::FetchLogsParams{.container_id = "web"}),
      fails<ipc::FetchLogsParams>(
          R"(["web",null,null,null,null,null])",
          "invalid length 6, expected struct FetchLogsParams with 7 elements"),
      // A follow has no end time: "until" is an unknown key to it.
      reads(R"({"containerId":"web","tail":"10","until":"2024-01-01T00:00:00Z"})", follow),
      fails<ipc::FollowLogsParams>(R"({"tail":"10"})", "missing field `containerId`"),
      fails<ipc::FollowLogsParams>(
          R"(["web",null,null,null,null])",
          "invalid length 5, expected struct FollowLogsParams with 6 elements"),
      reads(R"(["web"])", ipc::StatsStreamParams{"web"}),
      fails<ipc::StatsStreamParams>(
          R"([])", "invalid length 0, expected struct StatsStreamParams with 1 element"),
      // The client reads the payloads from the same declarations.
      reads(R"({"stream":"stdout","line":"hello"})", ipc::LogLine{"stdout", std::nullopt, "hello"}),
      reads(R"({"stream":"stderr","timestamp":null,"line":""})", ipc::LogLine{"stderr", std::nullopt, ""}),
      fails<ipc::LogLine>(R"({"timestamp":"t"})", "missing field `stream`"),
      fails<ipc::LogLine>(R"({"stream":"stdout","line":5})",
                          "invalid type: integer `5`, expected a string"),
      fails<ipc::StatsSnapshot>(
          R"({"timestamp":null,"cpuPercent":0,"memoryUsageBytes":0,"memoryLimitBytes":0,"memoryPercent":0,"networkRxBytes":0,"networkTxBytes":0,"blockReadBytes":0,"blockWriteBytes":0,"pids":0})",
          "invalid type: null, expected a string"),
      fails<ipc::StatsSnapshot>(
          R"({"timestamp":"t","cpuPercent":12,"memoryUsageBytes":0,"memoryLimitBytes":0,"memoryPercent":0,"networkRxBytes":0,"networkTxBytes":0,"blockReadBytes":0,"blockWriteBytes":0,"pids":2.0})",
          "invalid type: floating point `2.0`, expected u64"),
      fails<ipc::StatsSnapshot>(R"({"timestamp":"t","cpuPercent":12})",
                                "missing field `memoryUsageBytes`"),
  });
}

// Sorting applies inside containers too: a vector's elements are written with their keys sorted.
TEST(LogAndStatsRecords, FrameKeepsDeclarationOrderAndAnswerIsSorted) {
  const ipc::LogLine line{"stdout", std::nullopt, "ready"};
  // `timestamp` is optional, so it is written as null between the other keys, in declaration
  // position.
  EXPECT_EQ(ipc::to_compact(line), R"({"stream":"stdout","timestamp":null,"line":"ready"})");
  EXPECT_EQ(ipc::to_tree(line).dump(), R"({"line":"ready","stream":"stdout","timestamp":null})");
  EXPECT_EQ(ipc::to_tree(std::vector{line}).dump(),
            R"([{"line":"ready","stream":"stdout","timestamp":null}])");
}

// The positional initialiser follows the write order: timestamp, cpu, memory usage, limit and
// percent, network rx and tx, block read and write, then pids.
TEST(LogAndStatsRecords, StatsSnapshotWritesEveryCounter) {
  ipc::StatsSnapshot sample{"2024-05-01T10:00:00Z", 12.5, 1024, 0, 0.0, 1, 2, 3, 4, 5};
  EXPECT_EQ(ipc::to_compact(sample),
            R"({"timestamp":"2024-05-01T10:00:00Z","cpuPercent":12.5,"memoryUsageBytes":1024,)"
            R"("memoryLimitBytes":0,"memoryPercent":0.0,"networkRxBytes":1,"networkTxBytes":2,)"
            R"("blockReadBytes":3,"blockWriteBytes":4,"pids":5})");
  // A whole-number percentage from the wire reads as a float.
  ipc::Json tree = ipc::to_tree(sample);
  // Replacing the double with the integer 12 checks that a float field accepts a whole JSON
  // number, while the u64 `pids` field refuses 2.0.
  tree["cpuPercent"] = 12;
  auto read = ipc::from_tree<ipc::StatsSnapshot>(tree);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Exact equality is sound here because 12 is exactly representable as a double.
  EXPECT_EQ(read->cpu_percent, 12.0);
  // A value that is not finite has no JSON number; it goes out as null.
  sample.cpu_percent = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(ipc::to_tree(sample)["cpuPercent"].is_null());
}
