#pragma once
// Resource threshold rules over the samples just stored for one host: a rule fires for the
// first container of the batch whose recent samples stayed beyond its limit for the whole span.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/alerts/delivery.hpp"
#include "core/alerts/diagnostics.hpp"
#include "core/alerts/error.hpp"
#include "core/alerts/threshold_evaluation.hpp"
#include "core/async/cancellation.hpp"
#include "core/db/db_handle.hpp"
#include "base/time/clock.hpp"
#include "core/time_series/sample.hpp"

namespace kestrelyn::alerts {

// The compose project of each container of a host that has one.
class ComposeProjectResolver {
 public:
  virtual ~ComposeProjectResolver() = default;
  virtual boost::asio::awaitable<std::expected<ComposeProjects, AlertError>> lookup(std::string host_id,
                                                                                   async::CancellationToken token) = 0;
};

class ThresholdHandler {
 public:
  // `sample_interval` sets how large a hole between samples still counts as covered.
  ThresholdHandler(db::DaemonDbHandle db, std::shared_ptr<const AlertDelivery> delivery,
                   std::shared_ptr<ComposeProjectResolver> compose, std::shared_ptr<const base::time::Clock> clock,
                   DiagnosticSink sink, std::chrono::nanoseconds sample_interval);

  // The projects are looked up only when some rule is scoped to one; a failed lookup leaves
  // those rules without containers for this batch. A rule that cannot be read, or names an
  // unknown metric, is skipped and reported; the others still fire. Fails with "alert threshold
  // compose probe failed: …", "alert threshold prepare failed: …" or "alert threshold
  // claim+record failed: …" when the database does.
  boost::asio::awaitable<std::expected<void, std::string>> handle(std::string host_id,
                                                                  std::vector<time_series::TimeSeriesSample> samples,
                                                                  async::CancellationToken token) const;

 private:
  db::DaemonDbHandle db_;
  std::shared_ptr<const AlertDelivery> delivery_;
  std::shared_ptr<ComposeProjectResolver> compose_;
  std::shared_ptr<const base::time::Clock> clock_;
  DiagnosticSink sink_;
  std::chrono::nanoseconds tolerance_;
};

}  // namespace kestrelyn::alerts
