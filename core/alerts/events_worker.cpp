/*
 * Keeps one coroutine per host following that host's engine event feed, under a manager coroutine
 * that decides which hosts have one. WorkersShared is the state they all hold: the evaluator,
 * which supplies the database, clock, resolver, restart source and sink, and the host-to-worker
 * map, which the manager changes and hosts() reads under the mutex. A worker resolves its host,
 * opens the events stream, records restarts and passes each event to the evaluator's event
 * handler, then waits a backoff delay and starts over. Stopping cancels tokens first and then
 * joins the tasks.
 */
#include "core/alerts/events_worker.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "core/alerts/event_matching.hpp"
#include "core/docker/client.hpp"
#include "core/time_series/sampler.hpp"

namespace kestrelyn::alerts {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using host_resolver::HostResolutionTarget;

namespace {

// An event message is a few hundred bytes; the bound only keeps a broken engine in check.
constexpr std::size_t kMaxEventLine = 1024 * 1024;

// target is kept to compare with freshly loaded settings; each worker has its own token, so one
// can be stopped without touching the others.
struct WorkerSlot {
  HostResolutionTarget target;
  async::CancellationToken token;
  async::JoinableTask task;
};

}  // namespace

namespace detail {

struct WorkersShared {
  explicit WorkersShared(std::shared_ptr<const AlertEvaluator> evaluator) : evaluator(std::move(evaluator)) {}

  const AlertEngineParts& parts() const { return evaluator->parts(); }

  // Does nothing when no sink was given.
  void warn(std::string_view event, std::string fields) const {
    if (parts().sink) parts().sink(event, fields);
  }

  const std::shared_ptr<const AlertEvaluator> evaluator;
  // Changed only by the manager task; the lock lets others look.
  mutable std::mutex mutex;
  std::map<std::string, WorkerSlot> workers;
};

}  // namespace detail

namespace {

using Shared = std::shared_ptr<detail::WorkersShared>;

// True when the token was cancelled first.
asio::awaitable<bool> sleep_or_cancel(std::shared_ptr<const base::time::Clock> clock, std::chrono::nanoseconds delay,
                                      async::CancellationToken token) {
  // Checked first so that an already cancelled token never starts a sleep.
  if (token.is_cancelled()) co_return true;
  auto sleeping = clock->sleep_until(clock->steady_now() + delay);
  auto cancelling = token.cancelled();
  auto racing = std::move(sleeping) || std::move(cancelling);
  auto raced = co_await std::move(racing);
  // Index 1 means the cancellation finished first; the second check also counts a cancel that
  // arrived while the sleep was ending.
  co_return raced.index() == 1 || token.is_cancelled();
}

docker::Request events_request() { return docker::Request::get({"events"}).with_query("filters", "{}"); }

// Follows the host's events until the engine ends the feed, the feed fails, or `token` is
// cancelled (no error then).
asio::awaitable<std::optional<std::string>> consume_events(Shared shared, std::string host_id,
                                                           std::shared_ptr<docker::DockerClient> client,
                                                           async::CancellationToken token) {
  const auto& parts = shared->parts();
  auto request = events_request();
  auto opened = co_await client->stream(std::move(request), token);
  // Cancellation is checked before the outcome, so a stream that failed because of cancelling
  // reports no error.
  if (token.is_cancelled()) co_return std::nullopt;
  if (!opened) co_return "events stream: " + docker::describe(opened.error());
  for (;;) {
    auto line = co_await opened->next_line(kMaxEventLine);
    if (token.is_cancelled()) co_return std::nullopt;
    if (!line) co_return "events stream: " + docker::describe(line.error());
    // An empty line value means the engine closed the feed; both an error and an end return text,
    // which leads to a reconnect.
    if (!*line) co_return std::string("events stream ended");
    if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
    // Parsed without exceptions; a single line that is not a JSON object ends the feed with an
    // error rather than being skipped.
    auto message = ipc::Json::parse(**line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      co_return std::string("events stream: engine event is not a JSON object");
    }
    auto event = engine_event_from_json(message);
    // Recorded before the rules see the event, so a burst counts the restart that ends it.
    if (event.action && *event.action == "restart" && event.actor_id) {
      parts.restarts->record(host_id, *event.actor_id, event_timestamp(event, parts.clock->now()));
    }
    auto handling = shared->evaluator->event_handler()->handle(host_id, std::move(event), token);
    auto handled = co_await std::move(handling);
    // A failed handle is only warned about; the feed goes on with the next event.
    if (!handled) shared->warn("alerts handle event failed", diagnostic_fields({{"host", host_id}, {"error", handled.error()}}));
  }
}

// Loops through resolve, stream and wait until cancelled. The backoff grows only across
// consecutive resolve failures: a successful resolve resets attempt to 0, so the wait after a
// stream error is reconnect_delay(0), which is 2 s.
asio::awaitable<void> run_per_host(Shared shared, HostResolutionTarget target, async::CancellationToken token) {
  const auto& parts = shared->parts();
  const auto host_id = target.id();
  std::uint32_t attempt = 0;
  // A host that stays unreachable is reported once, not at every attempt.
  std::optional<std::string> last_failure;
  auto report = [&](std::string_view event, std::string error) {
    // Compared with the last reported text, so the same failure repeated across attempts is warned
    // once; a different text is warned and replaces it.
    if (last_failure == error) return;
    shared->warn(event, diagnostic_fields({{"host", host_id}, {"error", error}}));
    last_failure = std::move(error);
  };
  auto next_attempt = [&attempt] {
    // Stops at the maximum instead of wrapping to 0.
    if (attempt != std::numeric_limits<std::uint32_t>::max()) ++attempt;
  };
  for (;;) {
    if (token.is_cancelled()) co_return;
    auto resolving = parts.resolver->resolve_host_context(target, token);
    auto resolved = co_await std::move(resolving);
    if (token.is_cancelled()) co_return;
    if (!resolved) {
      report("alerts events_worker resolve failed", host_resolver::describe(resolved.error()));
      auto waiting = sleep_or_cancel(parts.clock, reconnect_delay(attempt), token);
      auto cancelled = co_await std::move(waiting);
      if (cancelled) co_return;
      next_attempt();
      continue;
    }
    attempt = 0;
    std::optional<std::string> stream_error;
    auto client = resolved->docker();
    // A host that resolves but yields no engine client is reported like a stream error.
    if (!client) {
      stream_error = error::describe(client.error());
    } else {
      auto consuming = consume_events(shared, host_id, std::move(*client), token);
      stream_error = co_await std::move(consuming);
    }
    if (stream_error) {
      report("alerts events_worker stream error", *stream_error);
    } else {
      last_failure.reset();
    }
    auto waiting = sleep_or_cancel(parts.clock, reconnect_delay(attempt), token);
    auto cancelled = co_await std::move(waiting);
    if (cancelled) co_return;
    next_attempt();
  }
}

// Stops the workers of `slots`: cancels each, then waits for each.
asio::awaitable<void> stop_workers(Shared shared, std::vector<std::pair<std::string, WorkerSlot>> slots) {
  // All tokens are cancelled before any join, so the workers wind down together rather than one
  // after another.
  for (auto& [host, slot] : slots) slot.token.cancel();
  for (auto& [host, slot] : slots) {
    auto joining = slot.task.join();
    auto failure = co_await std::move(joining);
    // A worker's failure is only warned about; the remaining workers are still joined.
    if (failure) shared->warn("alerts events_worker failed", diagnostic_fields({{"host", host}, {"error", *failure}}));
  }
}

// A failed target load returns its text and leaves every worker as it is.
asio::awaitable<std::optional<std::string>> reconcile_once(Shared shared) {
  const auto& parts = shared->parts();
  auto loading = time_series::load_targets(parts.db, parts.app_data_dir);
  auto targets = co_await std::move(loading);
  if (!targets) co_return "db.call failed: " + time_series::describe(targets.error());

  // A worker goes when its host left the list, when the host's saved settings changed (it
  // would go on watching the old address), or when its task failed.
  std::vector<std::pair<std::string, WorkerSlot>> leaving;
  {
    std::lock_guard lock(shared->mutex);
    for (auto slot = shared->workers.begin(); slot != shared->workers.end();) {
      auto wanted = std::find_if(targets->begin(), targets->end(),
                                 [&](const HostResolutionTarget& target) { return target.id() == slot->first; });
      // A worker is kept only when its host is still listed with equal settings and its task is
      // still running; any other worker is removed.
      if (wanted != targets->end() && *wanted == slot->second.target && !slot->second.task.finished()) {
        ++slot;
        continue;
      }
      // Slots leave the map under the lock but are stopped after the lock is released, because
      // stopping awaits.
      leaving.emplace_back(slot->first, std::move(slot->second));
      slot = shared->workers.erase(slot);
    }
  }
  // Old workers are stopped before new ones start, so a host whose worker is replaced never has
  // two running.
  auto stopping = stop_workers(shared, std::move(leaving));
  co_await std::move(stopping);

  auto executor = co_await asio::this_coro::executor;
  std::lock_guard lock(shared->mutex);
  for (auto& target : *targets) {
    if (shared->workers.contains(target.id())) continue;
    // A fresh token that is not linked to the manager's; the manager cancels the workers itself
    // when it stops.
    async::CancellationToken token;
    auto task = async::JoinableTask::spawn(executor, run_per_host(shared, target, token));
    auto id = target.id();
    shared->workers.emplace(std::move(id), WorkerSlot{std::move(target), token, std::move(task)});
  }
  co_return std::nullopt;
}

asio::awaitable<void> run_manager(Shared shared, async::CancellationToken token) {
  const auto& parts = shared->parts();
  auto first = reconcile_once(shared);
  auto first_failure = co_await std::move(first);
  // A failed first reconcile is warned about and the manager keeps going; the next interval tries
  // again.
  if (auto& failed = first_failure) {
    shared->warn("alerts events_worker initial reconcile failed", diagnostic_fields({{"error", *failed}}));
  }
  for (;;) {
    auto waiting = sleep_or_cancel(parts.clock, parts.reconcile_interval, token);
    auto cancelled = co_await std::move(waiting);
    if (cancelled) break;
    auto again = reconcile_once(shared);
    auto failure = co_await std::move(again);
    if (auto& failed = failure) {
      shared->warn("alerts events_worker reconcile failed", diagnostic_fields({{"error", *failed}}));
    }
  }
  // The map is emptied under the lock before the joins, so hosts() reports none while the workers
  // are stopping.
  std::vector<std::pair<std::string, WorkerSlot>> all;
  {
    std::lock_guard lock(shared->mutex);
    for (auto& [host, slot] : shared->workers) all.emplace_back(host, std::move(slot));
    shared->workers.clear();
  }
  auto stopping = stop_workers(shared, std::move(all));
  co_await std::move(stopping);
}

}  // namespace

// Joins only the manager, which joins every worker before it ends.
asio::awaitable<std::optional<std::string>> EventsWorkers::join() const { return manager_.join(); }

std::vector<std::string> EventsWorkers::hosts() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::string> hosts;
  for (const auto& [host, slot] : shared_->workers) hosts.push_back(host);
  return hosts;
}

EventsWorkers spawn_events_workers(std::shared_ptr<const AlertEvaluator> evaluator, asio::any_io_executor executor,
                                   async::CancellationToken token) {
  // shared is held by the manager, every worker and the returned object, so it lives as long as
  // any of them.
  auto shared = std::make_shared<detail::WorkersShared>(std::move(evaluator));
  auto manager = async::JoinableTask::spawn(executor, run_manager(shared, std::move(token)));
  return EventsWorkers(std::move(shared), std::move(manager));
}

}  // namespace kestrelyn::alerts
