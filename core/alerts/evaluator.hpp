#pragma once
// The alert engine: the event path (one engine-event worker per known host, kept in step with
// the host list every few seconds) and the threshold path (run by the sampler after each stored
// batch), over the same rules, cooldowns and delivery.

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/alerts/delivery.hpp"
#include "core/alerts/diagnostics.hpp"
#include "core/alerts/event_handler.hpp"
#include "core/alerts/restart_source.hpp"
#include "core/alerts/threshold_handler.hpp"
#include "core/db/db_handle.hpp"
#include "base/time/clock.hpp"
#include "core/time_series/host_resolver.hpp"

namespace kestrelyn::alerts {

struct AlertEngineParts {
  std::filesystem::path app_data_dir;
  db::DaemonDbHandle db;
  std::shared_ptr<const AlertDelivery> delivery;
  std::shared_ptr<RestartBurstSource> restarts;
  std::shared_ptr<time_series::TimeSeriesHostResolver> resolver;
  std::shared_ptr<ComposeProjectResolver> compose;
  std::shared_ptr<const base::time::Clock> clock;
  DiagnosticSink sink;
  // The sampler's interval, which sets how large a hole between samples threshold rules allow.
  std::chrono::nanoseconds sample_interval{std::chrono::seconds(5)};
  std::chrono::nanoseconds reconcile_interval{std::chrono::seconds(5)};
};

class AlertEvaluator {
 public:
  explicit AlertEvaluator(AlertEngineParts parts);

  const AlertEngineParts& parts() const { return parts_; }
  const std::shared_ptr<const EventHandler>& event_handler() const { return event_handler_; }
  const std::shared_ptr<const ThresholdHandler>& threshold_handler() const { return threshold_handler_; }

 private:
  AlertEngineParts parts_;
  std::shared_ptr<const EventHandler> event_handler_;
  std::shared_ptr<const ThresholdHandler> threshold_handler_;
};

}  // namespace kestrelyn::alerts
