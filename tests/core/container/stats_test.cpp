#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/container/stats.hpp"
#include "core/time/rfc3339.hpp"

namespace kestrelyn::container::stats {
namespace {

using Json = nlohmann::json;

Json cpu_record(Json cpu, Json precpu) { return Json{{"cpu_stats", cpu}, {"precpu_stats", precpu}}; }

TEST(StatsSnapshot, CpuPercentFollowsTheDeltaFormula) {
  struct Case {
    const char* name;
    Json record;
    double expected;
  };
  const Case cases[] = {
      {"two cpus, a quarter of the system",
       cpu_record({{"cpu_usage", {{"total_usage", 300}}}, {"system_cpu_usage", 1400}, {"online_cpus", 2}},
                  {{"cpu_usage", {{"total_usage", 100}}}, {"system_cpu_usage", 600}}),
       50.0},
      {"first sample against zero",
       cpu_record({{"cpu_usage", {{"total_usage", 100}}}, {"system_cpu_usage", 1000}, {"online_cpus", 1}},
                  Json::object()),
       10.0},
      {"not clamped above 100",
       cpu_record({{"cpu_usage", {{"total_usage", 900}}}, {"system_cpu_usage", 1000}, {"online_cpus", 4}},
                  Json::object()),
       360.0},
      {"percpu list counts cpus when online_cpus is absent",
       cpu_record({{"cpu_usage", {{"total_usage", 100}, {"percpu_usage", {1, 2, 3, 4}}}},
                   {"system_cpu_usage", 1000}},
                  Json::object()),
       40.0},
      {"online_cpus 0 wins over the list",
       cpu_record({{"cpu_usage", {{"total_usage", 100}, {"percpu_usage", {1, 2}}}},
                   {"system_cpu_usage", 1000}, {"online_cpus", 0}},
                  Json::object()),
       0.0},
      {"no cpu count at all",
       cpu_record({{"cpu_usage", {{"total_usage", 100}}}, {"system_cpu_usage", 1000}}, Json::object()), 0.0},
      {"paused: no cpu delta",
       cpu_record({{"cpu_usage", {{"total_usage", 100}}}, {"system_cpu_usage", 2000}, {"online_cpus", 1}},
                  {{"cpu_usage", {{"total_usage", 100}}}, {"system_cpu_usage", 1000}}),
       0.0},
      {"counter reset: negative delta",
       cpu_record({{"cpu_usage", {{"total_usage", 50}}}, {"system_cpu_usage", 2000}, {"online_cpus", 1}},
                  {{"cpu_usage", {{"total_usage", 100}}}, {"system_cpu_usage", 1000}}),
       0.0},
      {"no system delta",
       cpu_record({{"cpu_usage", {{"total_usage", 200}}}, {"system_cpu_usage", 1000}, {"online_cpus", 1}},
                  {{"cpu_usage", {{"total_usage", 100}}}, {"system_cpu_usage", 1000}}),
       0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(snapshot_from(c.record).cpu_percent, c.expected) << c.name;
  }
}

TEST(StatsSnapshot, SumsInterfacesAndDevicesAndReadsMemory) {
  Json record = {
      {"memory_stats", {{"usage", 256}, {"limit", 1024}, {"stats", {{"cache", 100}}}}},
      {"networks", {{"eth0", {{"rx_bytes", 100}, {"tx_bytes", 7}}}, {"eth1", {{"rx_bytes", 50}, {"tx_bytes", 3}}}}},
      {"blkio_stats",
       {{"io_service_bytes_recursive",
         {{{"op", "Read"}, {"value", 10}}, {{"op", "Read"}, {"value", 5}}, {{"op", "Write"}, {"value", 4}},
          {{"op", "read"}, {"value", 1000}}, {{"op", "write"}, {"value", 1000}},
          {{"op", "Total"}, {"value", 1000}}, {{"op", "Sync"}, {"value", 1000}}}}}},
      {"pids_stats", {{"current", 9}}},
  };
  auto snapshot = snapshot_from(record);
  EXPECT_EQ(snapshot.memory_usage_bytes, 256u);  // no cache subtracted
  EXPECT_EQ(snapshot.memory_limit_bytes, 1024u);
  EXPECT_DOUBLE_EQ(snapshot.memory_percent, 25.0);
  EXPECT_EQ(snapshot.network_rx_bytes, 150u);
  EXPECT_EQ(snapshot.network_tx_bytes, 10u);
  EXPECT_EQ(snapshot.block_read_bytes, 15u);
  EXPECT_EQ(snapshot.block_write_bytes, 4u);
  EXPECT_EQ(snapshot.pids, 9u);
  EXPECT_TRUE(time::parse_rfc3339(snapshot.timestamp).has_value()) << snapshot.timestamp;
  EXPECT_TRUE(snapshot.timestamp.ends_with("+00:00")) << snapshot.timestamp;
}

TEST(StatsSnapshot, AbsentCountersAreZero) {
  for (const Json& record : {Json::object(), Json{{"memory_stats", {{"usage", 5}, {"limit", 0}}}},
                             Json{{"networks", nullptr}, {"blkio_stats", {{"io_service_bytes_recursive", nullptr}}}}}) {
    auto snapshot = snapshot_from(record);
    EXPECT_EQ(snapshot.memory_limit_bytes, 0u) << record.dump();
    EXPECT_DOUBLE_EQ(snapshot.memory_percent, 0.0) << record.dump();
    EXPECT_EQ(snapshot.network_rx_bytes, 0u) << record.dump();
    EXPECT_EQ(snapshot.block_read_bytes, 0u) << record.dump();
    EXPECT_EQ(snapshot.pids, 0u) << record.dump();
    EXPECT_DOUBLE_EQ(snapshot.cpu_percent, 0.0) << record.dump();
  }
}

}  // namespace
}  // namespace kestrelyn::container::stats
