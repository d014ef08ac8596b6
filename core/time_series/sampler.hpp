#pragma once
// The time-series sampler: every interval it takes one resource sample of every running
// container of every known host that is not backed off, stores the samples and hands them to
// the threshold alerts. It holds an idle guard for its whole life, so the daemon does not stop
// for idleness while it samples.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/alerts/diagnostics.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/joinable_task.hpp"
#include "core/backend_host/activity.hpp"
#include "core/db/db_handle.hpp"
#include "core/host_resolver/error.hpp"
#include "core/host_resolver/target.hpp"
#include "base/time/clock.hpp"
#include "core/time_series/collector.hpp"
#include "core/time_series/host_resolver.hpp"
#include "core/time_series/repository.hpp"
#include "core/time_series/sampler_config.hpp"

namespace kestrelyn::alerts {
class ThresholdHandler;
}

namespace kestrelyn::time_series {

enum class SampleHostErrorKind {
  ResolveTimeout,
  Resolve,
  CollectTimeout,
  Collect,
  InsertTimeout,
  InsertDbWorker,
  InsertRepository,
};

struct SampleHostError {
  SampleHostErrorKind kind{SampleHostErrorKind::Resolve};
  std::uint64_t timeout_ms{};  // the three time-outs
  std::string text;            // the others: the wrapped failure's text
};

// "resolve timed out after {}ms", "resolve host: {}", "collect timed out after {}ms",
// "collect host samples: {}", "insert timed out after {}ms", "insert db worker: {}",
// "insert repository: {}".
std::string describe(const SampleHostError& error);

enum class LoadTargetsErrorKind { DbWorker, Catalog };

struct LoadTargetsError {
  LoadTargetsErrorKind kind{LoadTargetsErrorKind::Catalog};
  std::string text;
};

// "db worker: {}" or "catalog: {}".
std::string describe(const LoadTargetsError& error);

enum class ShutdownErrorKind { GraceExpired, JoinFailed };

struct ShutdownError {
  ShutdownErrorKind kind{ShutdownErrorKind::GraceExpired};
  std::uint64_t grace_ms{};
  std::string text;
};

// "shutdown grace ({}ms) expired", "worker join failed: {}".
std::string describe(const ShutdownError& error);

// Everything the sampler task works with.
struct SamplerParts {
  std::filesystem::path app_data_dir;
  std::shared_ptr<TimeSeriesHostResolver> resolver;
  TimeSeriesSamplerConfig config;
  db::DaemonDbHandle db;
  std::shared_ptr<backend_host::ActivityState> activity;
  // Runs after every stored batch; none runs no threshold alerts.
  std::shared_ptr<const alerts::ThresholdHandler> thresholds;
  std::shared_ptr<const base::time::Clock> clock;
  alerts::DiagnosticSink sink;
};

// The list of hosts, loaded on the database thread.
boost::asio::awaitable<std::expected<std::vector<host_resolver::HostResolutionTarget>, LoadTargetsError>>
load_targets(db::DaemonDbHandle db, std::filesystem::path app_data_dir);

// One host: resolve, collect, insert, each bounded by the step time-out; then the threshold
// alerts of the stored batch, whose failure is reported but does not fail the host.
boost::asio::awaitable<std::expected<void, SampleHostError>> sample_host(
    std::shared_ptr<const SamplerParts> parts, host_resolver::HostResolutionTarget target, CpuBaselines& baselines,
    async::CancellationToken token);

class TimeSeriesSamplerHandle {
 public:
  TimeSeriesSamplerHandle(async::CancellationToken token, async::JoinableTask task,
                          std::shared_ptr<const base::time::Clock> clock, std::chrono::nanoseconds grace)
      : token_(std::move(token)), task_(std::move(task)), clock_(std::move(clock)), grace_(grace) {}

  // Cancels the sampler and waits for it at most the grace; a host being sampled then finishes
  // first. Past the grace the task is aborted and awaited.
  boost::asio::awaitable<std::expected<void, ShutdownError>> shutdown() const;

 private:
  async::CancellationToken token_;
  async::JoinableTask task_;
  std::shared_ptr<const base::time::Clock> clock_;
  std::chrono::nanoseconds grace_;
};

// Starts the sampler task; nothing when sampling is disabled. The first pass comes one interval
// after the start.
std::optional<TimeSeriesSamplerHandle> start_sampler(boost::asio::any_io_executor executor, SamplerParts parts);

}  // namespace kestrelyn::time_series
