#pragma once
// The sample store: raw samples kept for an hour, and their five-minute roll-ups kept for a
// week. Each operation is synchronous and runs on the database thread; the current time is an
// argument.
//
// Times are written as RFC 3339 UTC text with the offset "+00:00" and 0, 3, 6 or 9 fraction
// digits as the instant needs; rows are selected by comparing these texts, and in this one
// form text order is time order.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/time_series/sample.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::time_series {

inline constexpr std::chrono::seconds kBucketLength{300};
inline constexpr std::chrono::seconds kRawRetention{3600};
inline constexpr std::chrono::seconds kRollupRetention{604800};

struct TimeSeriesRepositoryError {
  std::string context;  // what was being done, e.g. "Failed to insert raw time-series sample"
  std::string text;     // SQLite's own message
};

// "{context}: {text}".
std::string describe(const TimeSeriesRepositoryError& error);

// One row per sample in batch order, each committing by itself: a failing row leaves the rows
// before it.
std::expected<void, TimeSeriesRepositoryError> insert_raw_samples(SQLite::Database& connection,
                                                                  const std::vector<TimeSeriesSample>& samples);

// The start of the five-minute bucket holding `instant` (whole seconds, before 1970 too).
ipc::UtcTime bucket_start_5m(ipc::UtcTime instant);

// Rolls up, for each container's series, every complete bucket after the newest one it already
// has (a series without one starts at its oldest raw sample), as far back as raw samples are
// kept: a late or missed run loses no bucket. One row per bucket: the mean of both percentages
// and the growth of each counter within the bucket. All in one transaction.
std::expected<void, TimeSeriesRepositoryError> run_stats_aggregation(SQLite::Database& connection,
                                                                     ipc::UtcTime now);

// Deletes raw samples older than an hour and roll-ups older than a week.
std::expected<void, TimeSeriesRepositoryError> run_stats_retention_prune(SQLite::Database& connection,
                                                                         ipc::UtcTime now);

std::string format_sample_time(ipc::UtcTime instant);

}  // namespace kestrelyn::time_series
