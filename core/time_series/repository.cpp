/*
 * Writes and maintains the sample tables with SQLiteCpp: raw inserts through one reused prepared
 * statement, a roll-up pass that fills missing five-minute buckets per series inside one
 * transaction, and two retention deletes. All time filtering compares text from
 * format_sample_time, so every timestamp bound into a query goes through it.
 */
#include "core/time_series/repository.hpp"

#include <optional>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "core/host_resolver/credential_store.hpp"

namespace kestrelyn::time_series {

namespace {

constexpr const char* kInsertRawSql =
    "INSERT INTO stats_samples_raw (id, host_id, container_id, ts, cpu_percent, mem_percent, net_rx_bytes, "
    "net_tx_bytes, blk_read_bytes, blk_write_bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// ?1 and ?2 bound the bucket [start, end), and ?3 and ?4 pick the series. The id joins host,
// container and bucket start, so rolling up a bucket again replaces its row. An empty bucket
// yields no group and so no row; a bucket with one sample records 0 growth for each counter.
constexpr const char* kRollupSql =
    "INSERT OR REPLACE INTO stats_samples_5m (id, host_id, container_id, bucket_start, cpu_percent, mem_percent, "
    "net_rx_bytes, net_tx_bytes, blk_read_bytes, blk_write_bytes) "
    "SELECT host_id || ':' || container_id || ':' || ?1, host_id, container_id, ?1, AVG(cpu_percent), "
    "AVG(mem_percent), MAX(net_rx_bytes) - MIN(net_rx_bytes), MAX(net_tx_bytes) - MIN(net_tx_bytes), "
    "MAX(blk_read_bytes) - MIN(blk_read_bytes), MAX(blk_write_bytes) - MIN(blk_write_bytes) "
    "FROM stats_samples_raw WHERE host_id = ?3 AND container_id = ?4 AND ts >= ?1 AND ts < ?2 "
    "GROUP BY host_id, container_id";

constexpr const char* kAggregateContext = "Failed to aggregate 5m stats samples";

TimeSeriesRepositoryError failure(const char* context, const SQLite::Exception& error) {
  return {context, error.what()};
}

// The reading is strict: text not in the stored form yields nothing rather than an instant.
std::optional<ipc::UtcTime> stored_time(const std::string& text) {
  auto instant = ipc::read_rfc3339(text, ipc::Rfc3339Reading::Strict);
  if (!instant) return std::nullopt;
  return ipc::UtcTime{std::chrono::seconds(instant->unix_seconds) + std::chrono::nanoseconds(instant->nanoseconds)};
}

struct Series {
  std::string host_id;
  std::string container_id;
  ipc::UtcTime oldest{};
};

// The first bucket start at or after `instant`.
ipc::UtcTime first_bucket_from(ipc::UtcTime instant) {
  auto start = bucket_start_5m(instant);
  // For example, 10:03:20 gives 10:00, which is below it, so the result is 10:05; exactly 10:05:00
  // stays 10:05.
  return start < instant ? start + kBucketLength : start;
}

}  // namespace

std::string describe(const TimeSeriesRepositoryError& error) { return error.context + ": " + error.text; }

std::string format_sample_time(ipc::UtcTime instant) { return ipc::format_utc_time(instant, ipc::UtcZone::Offset); }

std::expected<void, TimeSeriesRepositoryError> insert_raw_samples(SQLite::Database& connection,
                                                                  const std::vector<TimeSeriesSample>& samples) {
  std::optional<SQLite::Statement> insert;
  try {
    insert.emplace(connection, kInsertRawSql);
  } catch (const SQLite::Exception& error) {
    return std::unexpected(failure("Failed to prepare raw sample insert", error));
  }
  for (const auto& sample : samples) {
    try {
      insert->reset();
      insert->bind(1, host_resolver::new_uuid_v4());
      insert->bind(2, sample.host_id);
      insert->bind(3, sample.container_id);
      insert->bind(4, format_sample_time(sample.ts));
      insert->bind(5, sample.cpu_percent);
      insert->bind(6, sample.mem_percent);
      insert->bind(7, sample.net_rx_bytes);
      insert->bind(8, sample.net_tx_bytes);
      insert->bind(9, sample.blk_read_bytes);
      insert->bind(10, sample.blk_write_bytes);
      insert->exec();
    } catch (const SQLite::Exception& error) {
      return std::unexpected(failure("Failed to insert raw time-series sample", error));
    }
  }
  return {};
}

ipc::UtcTime bucket_start_5m(ipc::UtcTime instant) {
  using namespace std::chrono;
  auto seconds_since = floor<seconds>(instant.time_since_epoch()).count();
  constexpr std::int64_t length = kBucketLength.count();
  // Floor division, so an instant before 1970 lands on the bucket below it.
  std::int64_t start = seconds_since / length * length;
  // C++ division truncates toward zero: −1 s gives 0, which is above −1, so the start drops to
  // −300 s; 601 s gives 600.
  if (start > seconds_since) start -= length;
  std::int64_t nanos = 0;
  // If the start in nanoseconds overflows 64 bits, the instant itself is returned.
  if (__builtin_mul_overflow(start, std::int64_t{1'000'000'000}, &nanos)) return instant;
  return ipc::UtcTime{nanoseconds(nanos)};
}

std::expected<void, TimeSeriesRepositoryError> run_stats_aggregation(SQLite::Database& connection,
                                                                     ipc::UtcTime now) {
  // The bucket holding now is still filling, so only buckets before it are rolled up.
  const auto current = bucket_start_5m(now);
  // Only buckets wholly inside the raw retention: an older one may have lost samples to a prune.
  const auto earliest = first_bucket_from(now - kRawRetention);
  try {
    SQLite::Transaction transaction(connection);
    std::vector<Series> series;
    {
      // This block is scoped so the query is finalized before the roll-up writes start. A series
      // with no sample before the current bucket is not listed at all.
      SQLite::Statement query(connection,
                              "SELECT host_id, container_id, MIN(ts) FROM stats_samples_raw WHERE ts < ?1 "
                              "GROUP BY host_id, container_id");
      query.bind(1, format_sample_time(current));
      while (query.executeStep()) {
        auto oldest = stored_time(query.getColumn(2).getString());
        // A series whose time does not read starts where the retention does.
        series.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(), oldest.value_or(earliest)});
      }
    }
    SQLite::Statement newest(connection,
                             "SELECT MAX(bucket_start) FROM stats_samples_5m WHERE host_id = ?1 AND container_id = ?2");
    SQLite::Statement rollup(connection, kRollupSql);
    for (const auto& one : series) {
      newest.reset();
      newest.bind(1, one.host_id);
      newest.bind(2, one.container_id);
      std::optional<ipc::UtcTime> last_stored;
      // MAX over no rows returns one NULL row, which means the series has no roll-up yet.
      if (newest.executeStep() && !newest.getColumn(0).isNull()) {
        last_stored = stored_time(newest.getColumn(0).getString());
      }
      // With now at 12:07:30, current is 12:05 and earliest is 11:10. A series whose last roll-up
      // is 11:55 gets one bucket, 12:00; a new series whose oldest sample is 11:08 starts at
      // 11:05, is raised to 11:10 and gets 11 buckets up to 12:00. A stored bucket start that does
      // not read also falls back to the oldest sample.
      auto start = last_stored ? *last_stored + kBucketLength : bucket_start_5m(one.oldest);
      if (start < earliest) start = earliest;
      for (auto bucket = start; bucket < current; bucket += kBucketLength) {
        rollup.reset();
        rollup.bind(1, format_sample_time(bucket));
        rollup.bind(2, format_sample_time(bucket + kBucketLength));
        rollup.bind(3, one.host_id);
        rollup.bind(4, one.container_id);
        rollup.exec();
      }
    }
    // Any SQLite exception skips the commit, and the transaction's destructor rolls back every
    // roll-up of this run.
    transaction.commit();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(failure(kAggregateContext, error));
  }
  return {};
}

std::expected<void, TimeSeriesRepositoryError> run_stats_retention_prune(SQLite::Database& connection,
                                                                         ipc::UtcTime now) {
  try {
    // The comparison is strict less-than, so a raw sample exactly one hour old survives.
    SQLite::Statement prune(connection, "DELETE FROM stats_samples_raw WHERE ts < ?1");
    prune.bind(1, format_sample_time(now - kRawRetention));
    prune.exec();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(failure("Failed to prune raw stats samples", error));
  }
  // A failing second delete leaves the first in place, because the two do not share a transaction.
  try {
    SQLite::Statement prune(connection, "DELETE FROM stats_samples_5m WHERE bucket_start < ?1");
    prune.bind(1, format_sample_time(now - kRollupRetention));
    prune.exec();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(failure("Failed to prune aggregated stats samples", error));
  }
  return {};
}

}  // namespace kestrelyn::time_series
