/*
 * Evaluates resource threshold rules against one host's newly stored samples and passes any
 * breaches to claim_deliver_record. A batch first asks the database whether any rule is scoped to
 * a compose project, and looks up the host's projects only then. It fixes the evaluation instant
 * and its local wall-clock time, then reads and evaluates every rule in one database call. That
 * call collects fired alerts and warnings in a Preparation; the warnings go to the sink
 * afterwards, and the fired alerts go out with the threshold texts.
 */
#include "core/alerts/threshold_handler.hpp"

#include <fmt/format.h>

#include "core/alerts/firing.hpp"
#include "core/alerts/instant_math.hpp"
#include "core/alerts/repository.hpp"
#include "core/alerts/silence.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::alerts {

namespace asio = boost::asio;
using time_series::TimeSeriesSample;

namespace {

// What one database call produces: alerts to fire and warnings to emit once control is back off
// the database thread.
struct Preparation {
  std::vector<FiredAlert> fired;
  std::vector<Warning> warnings;
};

// Turns a rule's error into a warning carrying the rule id and the error text; evaluation moves on
// to the next rule.
void skip_rule(std::vector<Warning>& warnings, const std::string& rule_id, const AlertError& error) {
  warnings.push_back({"alerts rule skipped", diagnostic_fields({{"rule", rule_id}, {"error", describe(error)}})});
}

// A failure to record the evaluation is reported like a skipped rule and does not fail the batch.
void mark_evaluated(SQLite::Database& connection, const std::string& rule_id, ipc::UtcTime now, Preparation& prep) {
  if (auto marked = update_evaluation_state_evaluated(connection, rule_id, now); !marked) {
    skip_rule(prep.warnings, rule_id, marked.error());
  }
}

// Everything the batch's rules are evaluated against, built before the database call and moved
// into it; now, local and tolerance are the same for every rule of the batch.
struct BatchContext {
  std::string host_id;
  std::vector<TimeSeriesSample> samples;
  ComposeProjects projects;
  ipc::UtcTime now{};
  LocalDateTime local;
  std::chrono::nanoseconds tolerance{};
};

// One rule against the batch, on the database thread. Its own faults skip it alone.
void evaluate_rule(SQLite::Database& connection, const ipc::AlertRuleRecord& rule, const BatchContext& batch,
                   const AlertDelivery& delivery, Preparation& prep) {
  // Disabled rules and rules of other kinds return without touching their evaluation state.
  if (!rule.enabled || rule.kind != ipc::AlertRuleKind::ResourceThreshold) return;
  // A silenced rule is recorded as evaluated before its state or params are read, so params that
  // do not parse are not reported while the silence lasts.
  if (is_silenced(rule, batch.local)) return mark_evaluated(connection, rule.id, batch.now, prep);
  auto state = read_evaluation_state(connection, rule.id);
  if (!state) return skip_rule(prep.warnings, rule.id, state.error());
  // Example: with a cooldown of 300 s and now at 12:10:00, a last firing at 12:06:00 is later than
  // 12:05:00, so the rule returns here without recording an evaluation.
  if (state->last_fired_at && *state->last_fired_at > minus_seconds(batch.now, rule.cooldown_seconds)) return;
  auto params = ipc::from_tree<ipc::ResourceThresholdParams>(rule.params);
  if (!params) return skip_rule(prep.warnings, rule.id, AlertError::json(params.error()));
  auto metric = parse_resource_metric(params->metric);
  if (!metric) return skip_rule(prep.warnings, rule.id, metric.error());

  // The coverage window reaches duration_seconds back from now, the same span the points are
  // loaded for.
  auto window_start = minus_seconds(batch.now, params->duration_seconds);
  for (const auto& sample : batch.samples) {
    // Containers outside the rule's scope are passed over. After a failed compose lookup, that
    // means every container for a ComposeProject rule.
    if (!sample_matches_scope(rule, sample.container_id, batch.projects)) continue;
    auto points = load_recent_metric_points(connection, sample.host_id, sample.container_id, *metric,
                                            params->duration_seconds, batch.now);
    // A database error for one container skips the whole rule, not just that container.
    if (!points) return skip_rule(prep.warnings, rule.id, points.error());
    std::vector<double> values;
    values.reserve(points->size());
    for (const auto& point : *points) values.push_back(point.value);
    // A container whose samples leave a hole is passed over rather than failing the rule; a later
    // container may still breach.
    if (!has_continuous_sample_coverage(*points, window_start, batch.now, batch.tolerance)) continue;
    if (!evaluate_resource_threshold(*params, values)) continue;
    // Channels are prepared only once a breach is found; their warnings join the batch's warnings.
    auto channels = prepare_channels(connection, delivery, rule, prep.warnings);
    ipc::Json context = {{"containerId", sample.container_id}, {"kind", "ResourceThreshold"}};
    auto title = fmt::format("{}: {}", severity_label(rule.severity), rule.name);
    auto body = fmt::format("Threshold breached on container {}", sample.container_id);
    prep.fired.push_back({rule, std::move(channels), batch.now, std::move(context), std::move(title), std::move(body)});
    // The first breaching container ends the rule, so a rule fires at most once per batch, and
    // this path never reaches mark_evaluated.
    return;
  }
  // Reached only when no container in scope breached.
  mark_evaluated(connection, rule.id, batch.now, prep);
}

AlertResult<Preparation> prepare(SQLite::Database& connection, const BatchContext& batch,
                                 const AlertDelivery& delivery) {
  auto listing = list_rules_for_evaluation(connection);
  if (!listing) return std::unexpected(listing.error());
  Preparation prep;
  // Rules the listing could not read are reported, but the readable rules are still evaluated.
  for (const auto& unreadable : listing->unreadable) skip_rule(prep.warnings, unreadable.id, unreadable.error);
  for (const auto& rule : listing->rules) evaluate_rule(connection, rule, batch, delivery, prep);
  return prep;
}

// Counts any listed rule with that scope, whether or not it is enabled and whatever its kind.
AlertResult<bool> any_compose_scoped_rule(SQLite::Database& connection) {
  auto listing = list_rules_for_evaluation(connection);
  if (!listing) return std::unexpected(listing.error());
  for (const auto& rule : listing->rules) {
    if (rule.scope == ipc::AlertScope::ComposeProject) return true;
  }
  return false;
}

asio::awaitable<std::expected<void, std::string>> handle_batch(
    db::DaemonDbHandle db, std::shared_ptr<const AlertDelivery> delivery,
    std::shared_ptr<ComposeProjectResolver> compose, std::shared_ptr<const base::time::Clock> clock, DiagnosticSink sink,
    std::chrono::nanoseconds tolerance, std::string host_id, std::vector<TimeSeriesSample> samples,
    async::CancellationToken token) {
  // The outer expected carries the database call's own failure, the inner one the repository's.
  auto probed = co_await db.call([](SQLite::Database& connection) { return any_compose_scoped_rule(connection); });
  if (!probed) co_return std::unexpected("alert threshold compose probe failed: " + db::describe(probed.error()));
  if (!*probed) co_return std::unexpected("alert threshold compose probe failed: " + describe(probed->error()));

  BatchContext batch;
  // Without a compose-scoped rule the resolver is never asked; after a failed lookup projects
  // stays empty, so ComposeProject rules match no container.
  if (**probed) {
    auto looking = compose->lookup(host_id, token);
    auto looked = co_await std::move(looking);
    if (looked) {
      batch.projects = std::move(*looked);
    } else if (sink) {
      sink("alerts compose lookup failed; ComposeProject rules skipped",
           diagnostic_fields({{"host", host_id}, {"error", describe(looked.error())}}));
    }
  }
  batch.host_id = host_id;
  batch.samples = std::move(samples);
  // The clock is read after the compose lookup; that instant is both the window's end and the
  // instant recorded for evaluation and firing.
  batch.now = clock->now();
  batch.local = local_date_time(batch.now);
  batch.tolerance = tolerance;

  // The batch is moved into the callable and delivery's shared pointer is copied, so both live as
  // long as the database call needs them.
  auto preparing = [batch = std::move(batch), delivery](SQLite::Database& connection) {
    return prepare(connection, batch, *delivery);
  };
  auto prepared = co_await db.call(std::move(preparing));
  if (!prepared) co_return std::unexpected("alert threshold prepare failed: " + db::describe(prepared.error()));
  if (!*prepared) co_return std::unexpected("alert threshold prepare failed: " + describe(prepared->error()));
  // Warnings are emitted even when nothing fired.
  emit_warnings(sink, (*prepared)->warnings);
  // With no breach the batch succeeds without reaching the firing path.
  if ((*prepared)->fired.empty()) co_return std::expected<void, std::string>{};
  auto firing = claim_deliver_record(db, std::move(host_id), std::move((*prepared)->fired), kThresholdFiringTexts,
                                     sink, std::move(token));
  auto fired = co_await std::move(firing);
  co_return fired;
}

}  // namespace

// The tolerance is derived once here, from the interval, and every batch uses it.
ThresholdHandler::ThresholdHandler(db::DaemonDbHandle db, std::shared_ptr<const AlertDelivery> delivery,
                                   std::shared_ptr<ComposeProjectResolver> compose,
                                   std::shared_ptr<const base::time::Clock> clock, DiagnosticSink sink,
                                   std::chrono::nanoseconds sample_interval)
    : db_(std::move(db)),
      delivery_(std::move(delivery)),
      compose_(std::move(compose)),
      clock_(std::move(clock)),
      sink_(std::move(sink)),
      tolerance_(coverage_tolerance(sample_interval)) {}

asio::awaitable<std::expected<void, std::string>> ThresholdHandler::handle(std::string host_id,
                                                                           std::vector<TimeSeriesSample> samples,
                                                                           async::CancellationToken token) const {
  // handle_batch takes every member by value, so the returned coroutine owns its copies and does
  // not refer back to this handler.
  return handle_batch(db_, delivery_, compose_, clock_, sink_, tolerance_, std::move(host_id), std::move(samples),
                      std::move(token));
}

}  // namespace kestrelyn::alerts
