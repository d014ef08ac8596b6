// Figures out of engine stats readings, and how a host's previous readings become the base of
// the next CPU figure.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time_series/collector.hpp"
#include "core/time_series/stats_reading.hpp"

namespace {

namespace ts = kestrelyn::time_series;
using Json = nlohmann::json;

// When read and preread both parse and lie no more than an hour apart, CPU percent is the
// total_usage delta in nanoseconds over the wall-clock delta, times 100, not divided by the online
// CPUs. Otherwise it is the total_usage delta over the system_cpu_usage delta, times online_cpus
// (1 when absent) and 100. For example, 2e8/2e9 × 4 × 100 = 40, and exactly one hour with 36e9 ns
// of CPU gives 1.
TEST(StatsReading, CpuFromWallClockWhenBothTimesReadElseFromSystemTime) {
  struct Case {
    std::string stats;
    double cpu;
  };
  const Case cases[] = {
      // Half a second of CPU time in one second of wall clock.
      {R"({"read":"2025-03-01T10:00:01Z","preread":"2025-03-01T10:00:00Z",
           "cpu_stats":{"cpu_usage":{"total_usage":1500000000}},"precpu_stats":{"cpu_usage":{"total_usage":1000000000}}})",
       50.0},
      // Two cores busy read 200, not divided by the number of CPUs.
      {R"({"read":"2025-03-01T10:00:01Z","preread":"2025-03-01T10:00:00Z",
           "cpu_stats":{"cpu_usage":{"total_usage":2000000000},"online_cpus":4},"precpu_stats":{"cpu_usage":{"total_usage":0}}})",
       200.0},
      // A counter that went backwards reads 0.
      {R"({"read":"2025-03-01T10:00:01Z","preread":"2025-03-01T10:00:00Z",
           "cpu_stats":{"cpu_usage":{"total_usage":5}},"precpu_stats":{"cpu_usage":{"total_usage":9}}})",
       0.0},
      // An engine's first reading: "preread" is the zero time, so the system delta decides.
      {R"({"read":"2025-03-01T10:00:01Z","preread":"0001-01-01T00:00:00Z",
           "cpu_stats":{"cpu_usage":{"total_usage":300000000},"system_cpu_usage":3000000000,"online_cpus":4},
           "precpu_stats":{"cpu_usage":{"total_usage":100000000},"system_cpu_usage":1000000000}})",
       40.0},
      {R"({"cpu_stats":{"cpu_usage":{"total_usage":300000000},"system_cpu_usage":3000000000},
           "precpu_stats":{"cpu_usage":{"total_usage":100000000},"system_cpu_usage":1000000000}})",
       10.0},
      {R"({"cpu_stats":{"cpu_usage":{"total_usage":300000000},"system_cpu_usage":3000000000},
           "precpu_stats":{"cpu_usage":{"total_usage":100000000},"system_cpu_usage":3000000000}})",
       0.0},
      // More than an hour apart is no wall-clock figure.
      {R"({"read":"2025-03-01T11:00:00.000000001Z","preread":"2025-03-01T10:00:00Z",
           "cpu_stats":{"cpu_usage":{"total_usage":9}},"precpu_stats":{"cpu_usage":{"total_usage":0}}})",
       0.0},
      {R"({"read":"2025-03-01T11:00:00Z","preread":"2025-03-01T10:00:00Z",
           "cpu_stats":{"cpu_usage":{"total_usage":36000000000}},"precpu_stats":{"cpu_usage":{"total_usage":0}}})",
       1.0},
      {R"({})", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ts::cpu_percent_from_stats(Json::parse(c.stats)), c.cpu) << c.stats;
  // There is no wall-clock figure when preread does not parse or equals read, because then there
  // is no positive interval to divide by.
  EXPECT_FALSE(ts::cpu_percent_wall_clock(Json::parse(R"({"read":"2025-03-01T10:00:00Z","preread":"garbage"})")));
  EXPECT_FALSE(ts::cpu_percent_wall_clock(Json::parse(R"({"read":"2025-03-01T10:00:00Z","preread":"2025-03-01T10:00:00Z"})")));
}

TEST(StatsReading, MemoryNetworkAndBlockFigures) {
  // Memory percent is usage over limit, times 100, so 256/1024 gives 25. A zero or missing limit,
  // or a missing usage, gives 0.
  EXPECT_DOUBLE_EQ(ts::mem_percent_from_stats(Json::parse(R"({"memory_stats":{"usage":256,"limit":1024}})")), 25.0);
  EXPECT_DOUBLE_EQ(ts::mem_percent_from_stats(Json::parse(R"({"memory_stats":{"usage":256,"limit":0}})")), 0.0);
  EXPECT_DOUBLE_EQ(ts::mem_percent_from_stats(Json::parse(R"({"memory_stats":{"usage":256}})")), 0.0);
  EXPECT_DOUBLE_EQ(ts::mem_percent_from_stats(Json::parse(R"({"memory_stats":{"limit":1024}})")), 0.0);

  // Network figures add rx and tx over every interface: 10+5 and 1+2.
  auto networks = Json::parse(R"({"networks":{"eth0":{"rx_bytes":10,"tx_bytes":1},"eth1":{"rx_bytes":5,"tx_bytes":2}}})");
  EXPECT_EQ(ts::network_io_from_stats(networks), (std::pair<std::uint64_t, std::uint64_t>{15, 3}));
  EXPECT_EQ(ts::network_io_from_stats(Json::parse("{}")), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  // The rx sum saturates at the largest unsigned 64-bit value instead of wrapping round.
  auto saturating = Json::parse(
      R"({"networks":{"a":{"rx_bytes":18446744073709551615,"tx_bytes":0},"b":{"rx_bytes":5,"tx_bytes":0}}})");
  EXPECT_EQ(ts::network_io_from_stats(saturating).first, 18446744073709551615u);

  // Only the ops spelt "Read" or "read" and "Write" or "write" count, giving 100+50 read and 7+1
  // written. "READ", "Total" and "Sync" are ignored.
  auto block = Json::parse(R"({"blkio_stats":{"io_service_bytes_recursive":[
      {"op":"Read","value":100},{"op":"read","value":50},{"op":"Total","value":150},{"op":"READ","value":9},
      {"op":"Write","value":7},{"op":"Sync","value":3},{"op":"write","value":1}]}})");
  EXPECT_EQ(ts::block_io_from_stats(block), (std::pair<std::uint64_t, std::uint64_t>{150, 8}));
  EXPECT_EQ(ts::block_io_from_stats(Json::parse(R"({"blkio_stats":{}})")), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(StatsReading, SampleCapsCountersAtTheSignedRange) {
  auto stats = Json::parse(R"({"networks":{"a":{"rx_bytes":18446744073709551615,"tx_bytes":7}},
                              "memory_stats":{"usage":1,"limit":4}})");
  auto sample = ts::sample_from_stats("h", "c", stats, kestrelyn::ipc::UtcTime{});
  // The unsigned rx total goes into a signed field, so it is capped at the largest int64 instead
  // of turning negative.
  EXPECT_EQ(sample.net_rx_bytes, 9223372036854775807);
  EXPECT_EQ(sample.net_tx_bytes, 7);
  EXPECT_DOUBLE_EQ(sample.mem_percent, 25.0);
  EXPECT_EQ(sample.host_id, "h");
  EXPECT_EQ(sample.container_id, "c");
}

// One one-shot reading as an engine gives it: no previous counters of its own.
Json one_shot(const char* read, std::uint64_t total) {
  // The zero preread and the zero previous total give the reading no base of its own, so its CPU
  // figure depends on what the baselines carry into it.
  return Json{{"read", read},
              {"preread", "0001-01-01T00:00:00Z"},
              {"cpu_stats", {{"cpu_usage", {{"total_usage", total}}}}},
              {"precpu_stats", {{"cpu_usage", {{"total_usage", 0}}}}}};
}

TEST(CpuBaselines, GiveEachContainerItsPreviousReadingAndDropThoseNotReadAgain) {
  ts::CpuBaselines baselines;
  std::vector<std::pair<std::string, Json>> first{{"a", one_shot("2025-03-01T10:00:00Z", 1000000000)},
                                                  {"b", one_shot("2025-03-01T10:00:00Z", 5000000000)}};
  // The containers have no earlier reading, so each is measured against itself, which gives 0.
  // Their readings are kept as the next bases.
  baselines.carry(first);
  // A first reading is measured against itself.
  EXPECT_DOUBLE_EQ(ts::cpu_percent_from_stats(first[0].second), 0.0);
  EXPECT_EQ(baselines.size(), 2u);

  std::vector<std::pair<std::string, Json>> second{{"a", one_shot("2025-03-01T10:00:05Z", 3500000000)},
                                                   {"b", one_shot("2025-03-01T10:00:05Z", 1000)}};
  baselines.carry(second);
  // "a" went from 1e9 to 3.5e9 ns of CPU in 5 s: 2.5e9 / 5e9 × 100 = 50.
  EXPECT_DOUBLE_EQ(ts::cpu_percent_from_stats(second[0].second), 50.0);
  // b restarted (its counter went back): measured against itself, then based on this reading.
  EXPECT_DOUBLE_EQ(ts::cpu_percent_from_stats(second[1].second), 0.0);

  std::vector<std::pair<std::string, Json>> third{{"b", one_shot("2025-03-01T10:00:10Z", 500001000)}};
  baselines.carry(third);
  // "b" is based on its 1000 ns reading: (500001000 - 1000) / 5e9 × 100 = 10. "a" was not read
  // this round, so its base is dropped and one base remains.
  EXPECT_DOUBLE_EQ(ts::cpu_percent_from_stats(third[0].second), 10.0);
  EXPECT_EQ(baselines.size(), 1u);

  std::vector<std::pair<std::string, Json>> none;
  // An empty round drops every base.
  baselines.carry(none);
  EXPECT_EQ(baselines.size(), 0u);
}

}  // namespace
