// The sample store against a migrated kestrelyn.db: raw inserts, five-minute buckets, roll-ups
// that catch up on every complete bucket, and retention.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "core/db/baseline.hpp"
#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"
#include "core/time_series/repository.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/utc_time.hpp"

namespace {

namespace ts = kestrelyn::time_series;
namespace ipc = kestrelyn::ipc;
using namespace std::chrono_literals;

using kestrelyn::test::utc_at;

// A migrated database in a temporary directory, with helpers that add one LOCALHOST sample and
// read back the roll-up rows and table counts.
struct SampleDatabase {
  kestrelyn::test::TempDir dir;
  // Declared after dir, so the directory exists before the database file is opened in it.
  SQLite::Database connection = open(dir / "kestrelyn.db");

  static SQLite::Database open(const std::filesystem::path& path) {
    EXPECT_TRUE(kestrelyn::db::reconcile(path).has_value());
    auto opened = kestrelyn::db::open_connection(path);
    EXPECT_TRUE(opened.has_value());
    EXPECT_TRUE(kestrelyn::db::apply_required_pragmas(*opened).has_value());
    return std::move(*opened);
  }

  void add(const std::string& container, const std::string& when, double cpu, std::int64_t rx) {
    // Memory percent is half the CPU figure and blk_read is twice rx, so one argument drives both
    // growth columns of a roll-up.
    ts::TimeSeriesSample sample{"LOCALHOST", container, cpu, cpu / 2, rx, 0, rx * 2, 0, utc_at(when)};
    auto inserted = ts::insert_raw_samples(connection, {sample});
    ASSERT_TRUE(inserted) << describe(inserted.error());
  }

  // "container bucket cpu rx blk_read" per roll-up row, in table order of bucket.
  std::vector<std::string> rollups() {
    SQLite::Statement query(connection,
                            "SELECT id, container_id, bucket_start, cpu_percent, net_rx_bytes, blk_read_bytes "
                            "FROM stats_samples_5m ORDER BY container_id, bucket_start");
    std::vector<std::string> rows;
    while (query.executeStep()) {
      auto id = query.getColumn(0).getString();
      auto container = query.getColumn(1).getString();
      auto bucket = query.getColumn(2).getString();
      EXPECT_EQ(id, "LOCALHOST:" + container + ":" + bucket);
      // Characters 11 to 18 of the stored bucket start are its hh:mm:ss part.
      rows.push_back(container + " " + bucket.substr(11, 8) + " " + std::to_string(query.getColumn(3).getDouble()) +
                     " " + query.getColumn(4).getString() + " " + query.getColumn(5).getString());
    }
    return rows;
  }

  std::string count(const std::string& table) {
    SQLite::Statement query(connection, "SELECT count(*) FROM " + table);
    query.executeStep();
    return query.getColumn(0).getString();
  }
};

TEST(SampleStore, InsertsOneRowPerSampleWithItsTimeInTheStoredForm) {
  SampleDatabase db;
  std::vector<ts::TimeSeriesSample> batch{
      {"h", "a", 12.5, 1.25, 1, 2, 3, 9223372036854775807, utc_at("2024-05-01T10:05:00Z")},
      {"h", "b", 0, 0, 0, 0, 0, 0, utc_at("2024-05-01T10:05:00.25Z")},
  };
  ASSERT_TRUE(ts::insert_raw_samples(db.connection, batch));
  // An empty batch succeeds and writes nothing.
  ASSERT_TRUE(ts::insert_raw_samples(db.connection, {}));
  SQLite::Statement query(db.connection,
                          "SELECT id, ts, cpu_percent, blk_write_bytes FROM stats_samples_raw ORDER BY container_id");
  std::vector<std::string> rows;
  while (query.executeStep()) {
    EXPECT_EQ(query.getColumn(0).getString().size(), 36u);
    rows.push_back(query.getColumn(1).getString() + " " + query.getColumn(2).getString() + " " +
                   query.getColumn(3).getString());
  }
  // The stored time gets a +00:00 offset, plus milliseconds only when they are non-zero. The
  // largest int64 is kept exactly in blk_write_bytes.
  EXPECT_EQ(rows, (std::vector<std::string>{"2024-05-01T10:05:00+00:00 12.5 9223372036854775807",
                                            "2024-05-01T10:05:00.250+00:00 0.0 0"}));
}

TEST(SampleStore, AFailingRowKeepsTheRowsBeforeIt) {
  SampleDatabase db;
  // The trigger aborts the insert of c3. A count of 2 afterwards shows that c1 and c2 stay and
  // that c4 is not written.
  db.connection.exec(
      "CREATE TRIGGER refuse_third BEFORE INSERT ON stats_samples_raw WHEN NEW.container_id = 'c3' "
      "BEGIN SELECT RAISE(ABORT, 'no third'); END");
  std::vector<ts::TimeSeriesSample> batch;
  for (const char* id : {"c1", "c2", "c3", "c4"}) batch.push_back({"h", id, 0, 0, 0, 0, 0, 0, utc_at("2024-05-01T10:00:00Z")});
  auto inserted = ts::insert_raw_samples(db.connection, batch);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(describe(inserted.error()), "Failed to insert raw time-series sample: no third");
  EXPECT_EQ(db.count("stats_samples_raw"), "2");
}

TEST(SampleStore, BucketsStartOnWholeFiveMinutes) {
  // A bucket starts at the instant rounded down to a multiple of five minutes. Before the epoch it
  // still rounds down, so 23:59:59 on 31 December 1969 falls in 23:55:00.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T10:07:42.9Z", "2024-05-01T10:05:00Z"},
      {"2024-05-01T10:05:00Z", "2024-05-01T10:05:00Z"},
      {"2024-05-01T10:04:59.999999999Z", "2024-05-01T10:00:00Z"},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:55:00Z"},
  };
  for (auto [instant, start] : cases) EXPECT_EQ(ts::bucket_start_5m(utc_at(instant)), utc_at(start)) << instant;
}

TEST(SampleStore, RollsUpTheLastCompleteBucketIntoMeansAndGrowth) {
  SampleDatabase db;
  db.add("a", "2024-05-01T10:00:00Z", 10, 100);
  db.add("a", "2024-05-01T10:02:30Z", 20, 150);
  db.add("a", "2024-05-01T10:04:59.999Z", 30, 400);
  db.add("a", "2024-05-01T10:05:00Z", 90, 900);  // the next bucket, still open at 10:07:42
  db.add("b", "2024-05-01T10:01:00Z", 5, 7);
  // At 10:07:42 the last complete bucket is 10:00 to 10:05. For "a" the mean CPU is (10+20+30)/3 =
  // 20, net growth is 400-100 = 300 and block growth is 800-200 = 600. "b" has a single sample, so
  // its growth is 0. The 10:05 sample waits for a later run, and at 10:09 that bucket is still
  // open.
  ASSERT_TRUE(ts::run_stats_aggregation(db.connection, utc_at("2024-05-01T10:07:42Z")));
  EXPECT_EQ(db.rollups(), (std::vector<std::string>{"a 10:00:00 20.000000 300 600", "b 10:00:00 5.000000 0 0"}));

  // Again in the same bucket: nothing new, nothing doubled.
  ASSERT_TRUE(ts::run_stats_aggregation(db.connection, utc_at("2024-05-01T10:09:00Z")));
  EXPECT_EQ(db.count("stats_samples_5m"), "2");
}

TEST(SampleStore, ALateRunRollsUpEveryBucketItMissedWithinTheRawRetention) {
  SampleDatabase db;
  // One sample a minute from 09:00 to 10:29.
  for (int minute = 0; minute < 90; ++minute) {
    char when[32];
    std::snprintf(when, sizeof when, "2024-05-01T%02d:%02d:00Z", 9 + minute / 60, minute % 60);
    // Minute m has CPU m and rx 10m. Each five-sample bucket therefore has a mean CPU of its first
    // minute plus 2 and a growth of 40 in rx and 80 in block reads.
    db.add("a", when, minute, minute * 10);
  }
  // At 09:11 only the buckets at 09:00 and 09:05 are complete.
  ASSERT_TRUE(ts::run_stats_aggregation(db.connection, utc_at("2024-05-01T09:11:00Z")));
  EXPECT_EQ(db.rollups(), (std::vector<std::string>{"a 09:00:00 2.000000 40 80", "a 09:05:00 7.000000 40 80"}));

  // Missed runs from 09:15 to 10:00: the next one catches up on every bucket after 09:05.
  ASSERT_TRUE(ts::run_stats_aggregation(db.connection, utc_at("2024-05-01T10:02:00Z")));
  auto rows = db.rollups();
  // At 10:02 the complete buckets run from 09:00 to 09:55, twelve in all, and the one at 10:00 is
  // still open.
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[2], "a 09:10:00 12.000000 40 80");
  EXPECT_EQ(rows.back(), "a 09:55:00 57.000000 40 80");

  // A series seen for the first time starts at its oldest sample, but never before the first
  // bucket wholly inside the raw retention.
  db.add("b", "2024-05-01T09:31:00Z", 1, 0);
  db.add("b", "2024-05-01T10:12:00Z", 3, 0);
  // At 10:32 an hour of raw retention goes back to 09:32, so the first bucket wholly inside it
  // starts at 09:35. The 09:31 sample of "b" falls in the 09:30 bucket and is skipped, which
  // leaves only its 10:10 bucket. Series "a" gains six buckets, 10:00 to 10:25.
  ASSERT_TRUE(ts::run_stats_aggregation(db.connection, utc_at("2024-05-01T10:32:00Z")));
  rows = db.rollups();
  std::vector<std::string> b_rows;
  for (const auto& row : rows) {
    if (row.starts_with("b ")) b_rows.push_back(row);
  }
  EXPECT_EQ(b_rows, (std::vector<std::string>{"b 10:10:00 3.000000 0 0"}));
  EXPECT_EQ(rows.size(), 12u + 6u + 1u);  // a: 10:00 … 10:25
}

TEST(SampleStore, PrunesRawSamplesAfterAnHourAndRollUpsAfterAWeek) {
  SampleDatabase db;
  db.add("a", "2024-05-01T10:59:59.999Z", 1, 0);
  db.add("a", "2024-05-01T11:00:00Z", 1, 0);
  db.connection.exec(
      "INSERT INTO stats_samples_5m VALUES ('x', 'h', 'c', '2024-04-24T11:55:00+00:00', 0, 0, 0, 0, 0, 0), "
      "('y', 'h', 'c', '2024-04-24T12:00:00+00:00', 0, 0, 0, 0, 0, 0)");
  // At 12:00 the raw cutoff is 11:00 and the roll-up cutoff is 24 April 12:00. Rows exactly at a
  // cutoff are kept and rows just before it are deleted, which leaves one raw sample and the
  // roll-up "y".
  ASSERT_TRUE(ts::run_stats_retention_prune(db.connection, utc_at("2024-05-01T12:00:00Z")));
  EXPECT_EQ(db.count("stats_samples_raw"), "1");
  SQLite::Statement kept(db.connection, "SELECT id FROM stats_samples_5m");
  ASSERT_TRUE(kept.executeStep());
  EXPECT_EQ(kept.getColumn(0).getString(), "y");
  EXPECT_FALSE(kept.executeStep());
}

}  // namespace
