/*
 * Runs the background sampler: start_sampler shares the parts and spawns run_loop, which fires
 * run_tick on a fixed interval grid until the token is cancelled. Each tick loads the host list on
 * the database worker, drops the backoff and CPU baselines of hosts no longer listed, then samples
 * hosts one after another. sample_host resolves, collects and inserts, racing each step against
 * the step timeout, then passes an inserted batch to the threshold handler. The backoff table and
 * baselines map live in run_loop's frame and are passed down by reference.
 */
#include "core/time_series/sampler.hpp"

#include <map>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/alerts/threshold_handler.hpp"
#include "core/time_series/host_catalog.hpp"

namespace kestrelyn::time_series {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using host_resolver::HostResolutionTarget;
using Parts = std::shared_ptr<const SamplerParts>;

namespace {

// The conversion truncates: 1,500,999 ns becomes 1 ms.
std::uint64_t whole_millis(std::chrono::nanoseconds duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// Ends one step: once `limit` has passed it cancels the step's token, so the step stops at once
// instead of running on after its deadline. Ends quietly when the step finished first.
asio::awaitable<void> cancel_after(std::chrono::nanoseconds limit, async::CancellationToken step) {
  // The losing branch of an || race is cancelled; the timer then ends with an error, and the
  // step's token is left alone.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!ec) step.cancel();
}

using Resolved = std::expected<host_resolver::ResolvedHostContext, host_resolver::HostResolveError>;
using Collected = std::expected<std::vector<TimeSeriesSample>, CollectError>;
using Inserted = std::expected<std::expected<void, TimeSeriesRepositoryError>, db::DbError>;

// The samples move into the callable handed to the database worker; the outer expected reports the
// worker and the inner one the repository.
asio::awaitable<Inserted> insert_samples(db::DaemonDbHandle db, std::vector<TimeSeriesSample> samples) {
  auto insert = [samples = std::move(samples)](SQLite::Database& connection) {
    return insert_raw_samples(connection, samples);
  };
  auto inserted = co_await db.call(std::move(insert));
  co_return inserted;
}

void report(const Parts& parts, std::string_view event, std::string fields) {
  if (parts->sink) parts->sink(event, fields);
}

asio::awaitable<void> run_tick(Parts parts, BackoffTable& backoff, std::map<std::string, CpuBaselines>& baselines,
                               async::CancellationToken token) {
  auto loading = load_targets(parts->db, parts->app_data_dir);
  auto targets = co_await std::move(loading);
  // A failed load skips the whole tick, and the backoff and baselines stay as they were.
  if (!targets) {
    report(parts, "time-series sampler: load sample targets",
           alerts::diagnostic_fields({{"error", describe(targets.error())}}));
    co_return;
  }
  std::set<std::string, std::less<>> known;
  for (const auto& target : *targets) known.insert(target.id());
  // Hosts removed from the catalog lose their backoff and baselines, so a host added again starts
  // fresh.
  std::erase_if(backoff, [&](const auto& entry) { return !known.contains(entry.first); });
  std::erase_if(baselines, [&](const auto& entry) { return !known.contains(entry.first); });

  for (auto& target : *targets) {
    // This is checked only between hosts; within a host, the stages receive children of the same
    // token.
    if (token.is_cancelled()) co_return;
    const auto host_id = target.id();
    // A host still in backoff is skipped this tick without its baselines being touched.
    if (auto entry = backoff.find(host_id);
        entry != backoff.end() && parts->clock->steady_now() < entry->second.next_attempt) {
      continue;
    }
    // operator[] creates an empty baseline set on a host's first pass.
    auto& host_baselines = baselines[host_id];
    // The name is taken before the target is moved into sample_host.
    auto display_name = std::visit([](const auto& one) { return one.label; }, target.value);
    auto sampling = sample_host(parts, std::move(target), host_baselines, token);
    auto sampled = co_await std::move(sampling);
    if (sampled) {
      backoff.erase(host_id);
      continue;
    }
    // The delay returned is reported as backoff_secs.
    auto delay = record_failure(backoff, host_id, parts->clock->steady_now());
    auto seconds = std::to_string(delay.count());
    report(parts, "time-series sampler: host sample failed",
           alerts::diagnostic_fields({{"host_id", host_id},
                                      {"display_name", display_name},
                                      {"backoff_secs", seconds},
                                      {"error", describe(sampled.error())}}));
  }
}

asio::awaitable<void> run_loop(Parts parts, async::CancellationToken token) {
  // If an activity tracker is configured, its idle guard is held for as long as the loop runs.
  std::optional<backend_host::IdleGuard> guard;
  if (parts->activity) guard = parts->activity->idle_guard();
  const std::chrono::nanoseconds interval = parts->config.interval;
  // Ticks keep to a grid from the start; ticks that fell due during a long pass follow at once.
  auto next_tick = parts->clock->steady_now() + interval;
  BackoffTable backoff;
  std::map<std::string, CpuBaselines> baselines;
  for (;;) {
    if (token.is_cancelled()) break;
    if (parts->clock->steady_now() < next_tick) {
      auto sleeping = parts->clock->sleep_until(next_tick);
      auto cancelling = token.cancelled();
      // Either the deadline or cancellation wakes the loop, and continue rechecks both instead of
      // assuming which one did.
      auto woken = std::move(sleeping) || std::move(cancelling);
      co_await std::move(woken);
      continue;
    }
    // next_tick advances by a fixed step, not from now, so the grid does not drift with tick
    // length.
    next_tick += interval;
    auto ticking = run_tick(parts, backoff, baselines, token);
    co_await std::move(ticking);
  }
}

}  // namespace

std::string describe(const SampleHostError& error) {
  switch (error.kind) {
    case SampleHostErrorKind::ResolveTimeout: return fmt::format("resolve timed out after {}ms", error.timeout_ms);
    case SampleHostErrorKind::Resolve: return "resolve host: " + error.text;
    case SampleHostErrorKind::CollectTimeout: return fmt::format("collect timed out after {}ms", error.timeout_ms);
    case SampleHostErrorKind::Collect: return "collect host samples: " + error.text;
    case SampleHostErrorKind::InsertTimeout: return fmt::format("insert timed out after {}ms", error.timeout_ms);
    case SampleHostErrorKind::InsertDbWorker: return "insert db worker: " + error.text;
    case SampleHostErrorKind::InsertRepository: return "insert repository: " + error.text;
  }
  return error.text;
}

std::string describe(const LoadTargetsError& error) {
  return (error.kind == LoadTargetsErrorKind::DbWorker ? "db worker: " : "catalog: ") + error.text;
}

std::string describe(const ShutdownError& error) {
  if (error.kind == ShutdownErrorKind::JoinFailed) return "worker join failed: " + error.text;
  return fmt::format("shutdown grace ({}ms) expired", error.grace_ms);
}

asio::awaitable<std::expected<std::vector<HostResolutionTarget>, LoadTargetsError>> load_targets(
    db::DaemonDbHandle db, std::filesystem::path app_data_dir) {
  auto load = [dir = std::move(app_data_dir)](SQLite::Database& connection) {
    return load_sample_targets(dir, connection);
  };
  // The catalog load runs on the database connection through the worker; a worker failure maps to
  // DbWorker and a catalog failure to Catalog.
  auto loaded = co_await db.call(std::move(load));
  if (!loaded) co_return std::unexpected(LoadTargetsError{LoadTargetsErrorKind::DbWorker, db::describe(loaded.error())});
  if (!*loaded) {
    co_return std::unexpected(LoadTargetsError{LoadTargetsErrorKind::Catalog, host_resolver::describe(loaded->error())});
  }
  co_return std::move(**loaded);
}

asio::awaitable<std::expected<void, SampleHostError>> sample_host(Parts parts, HostResolutionTarget target,
                                                                  CpuBaselines& baselines,
                                                                  async::CancellationToken token) {
  const std::chrono::nanoseconds limit = parts->config.step_timeout;
  const auto limit_ms = whole_millis(limit);
  const auto host_id = target.id();

  // Each stage gets its own child of token, which cancel_after cancels when the step timeout
  // passes first.
  auto resolve_token = token.child();
  auto resolving = parts->resolver->resolve_host_context(std::move(target), resolve_token);
  auto resolve_deadline = cancel_after(limit, resolve_token);
  auto resolve_racing = std::move(resolving) || std::move(resolve_deadline);
  auto resolve_race = co_await std::move(resolve_racing);
  // Index 1 means the deadline branch finished first, so the stage was cancelled.
  if (resolve_race.index() == 1) {
    // Timeout errors carry the limit in whole milliseconds and no text; other errors carry 0 and a
    // description.
    co_return std::unexpected(SampleHostError{SampleHostErrorKind::ResolveTimeout, limit_ms, {}});
  }
  auto& resolved = std::get<0>(resolve_race);
  if (!resolved) {
    co_return std::unexpected(
        SampleHostError{SampleHostErrorKind::Resolve, 0, host_resolver::describe(resolved.error())});
  }

  auto collect_token = token.child();
  auto collecting = collect_host_samples(std::move(*resolved), baselines, parts->clock, parts->sink, collect_token);
  auto collect_deadline = cancel_after(limit, collect_token);
  auto collect_racing = std::move(collecting) || std::move(collect_deadline);
  auto collect_race = co_await std::move(collect_racing);
  if (collect_race.index() == 1) {
    co_return std::unexpected(SampleHostError{SampleHostErrorKind::CollectTimeout, limit_ms, {}});
  }
  auto& collected = std::get<0>(collect_race);
  if (!collected) co_return std::unexpected(SampleHostError{SampleHostErrorKind::Collect, 0, describe(collected.error())});
  // When there is no running container or every read failed, the result is success, with nothing
  // inserted and no threshold check.
  if (collected->empty()) co_return std::expected<void, SampleHostError>{};

  // The batch is copied before the move into the insert so the threshold handler gets the same
  // samples.
  auto batch = *collected;
  auto inserting = insert_samples(parts->db, std::move(*collected));
  auto insert_deadline = cancel_after(limit, token.child());
  auto insert_racing = std::move(inserting) || std::move(insert_deadline);
  auto insert_race = co_await std::move(insert_racing);
  if (insert_race.index() == 1) {
    co_return std::unexpected(SampleHostError{SampleHostErrorKind::InsertTimeout, limit_ms, {}});
  }
  auto& inserted = std::get<0>(insert_race);
  if (!inserted) {
    co_return std::unexpected(SampleHostError{SampleHostErrorKind::InsertDbWorker, 0, db::describe(inserted.error())});
  }
  if (!*inserted) {
    co_return std::unexpected(SampleHostError{SampleHostErrorKind::InsertRepository, 0, describe(inserted->error())});
  }

  // Thresholds run only after a successful insert, and a handler failure is only reported: the
  // host still counts as sampled and enters no backoff.
  if (parts->thresholds) {
    auto handling = parts->thresholds->handle(host_id, std::move(batch), token);
    auto handled = co_await std::move(handling);
    if (!handled) {
      report(parts, "alerts handle_samples failed", alerts::diagnostic_fields({{"host_id", host_id}, {"error", handled.error()}}));
    }
  }
  co_return std::expected<void, SampleHostError>{};
}

asio::awaitable<std::expected<void, ShutdownError>> shut_down(async::CancellationToken token, async::JoinableTask task,
                                                              std::shared_ptr<const base::time::Clock> clock,
                                                              std::chrono::nanoseconds grace) {
  // Cancelling first lets the loop leave at its next token check, while the join is raced against
  // the grace period on the injected clock.
  token.cancel();
  auto joining = task.join();
  auto waiting = clock->sleep_until(clock->steady_now() + grace);
  auto racing = std::move(joining) || std::move(waiting);
  auto raced = co_await std::move(racing);
  // Index 0 means the task ended within grace; a failure text, when present, becomes JoinFailed.
  if (raced.index() == 0) {
    auto& failure = std::get<0>(raced);
    if (failure) co_return std::unexpected(ShutdownError{ShutdownErrorKind::JoinFailed, 0, *failure});
    co_return std::expected<void, ShutdownError>{};
  }
  // Past grace the task is aborted, then joined again so it has ended before GraceExpired is
  // returned.
  task.abort();
  auto ending = task.join();
  co_await std::move(ending);
  co_return std::unexpected(ShutdownError{ShutdownErrorKind::GraceExpired, whole_millis(grace), {}});
}

asio::awaitable<std::expected<void, ShutdownError>> TimeSeriesSamplerHandle::shutdown() const {
  return shut_down(token_, task_, clock_, grace_);
}

std::optional<TimeSeriesSamplerHandle> start_sampler(asio::any_io_executor executor, SamplerParts parts) {
  // A disabled config starts nothing and yields no handle.
  if (parts.config.disabled) return std::nullopt;
  async::CancellationToken token;
  auto shared = std::make_shared<const SamplerParts>(std::move(parts));
  auto task = async::JoinableTask::spawn(executor, run_loop(shared, token));
  // The handle holds the token the loop was spawned with, plus the clock and shutdown grace from
  // the shared parts.
  return TimeSeriesSamplerHandle(token, std::move(task), shared->clock, shared->config.shutdown_grace);
}

}  // namespace kestrelyn::time_series
