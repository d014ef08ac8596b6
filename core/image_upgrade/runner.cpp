/*
 * Runs one scheduled pass over every enabled watch, then sends one notice per host. Each watch, in
 * load order, either gets a Retry-After skip recorded, or has its credentials and host context
 * resolved, is checked, and has the result recorded. Every store call goes through with_db on the
 * database thread. Host targets and contexts are cached per host id for the run, a failed host is
 * not tried again, and every check shares one LookupCache. Upgrades not yet notified are batched
 * per host, sent to the default channels (or the system channel when there are none) and marked.
 * When the token fires, the run ends with its counts if anything was recorded, otherwise with
 * Cancelled.
 */
#include "core/image_upgrade/runner.hpp"

#include <map>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/image_upgrade/check.hpp"
#include "core/image_upgrade/decision.hpp"
#include "core/image_upgrade/message.hpp"
#include "core/image_upgrade/store.hpp"

namespace kestrelyn::image_upgrade {

namespace {

namespace asio = boost::asio;
using host_resolver::HostResolutionTarget;
using host_resolver::ResolvedHostContext;

template <class T>
using Result = std::expected<T, ImageUpgradeError>;

// The awaited work or the token, whichever ends first; the token's side is Cancelled.
template <class T>
asio::awaitable<Result<T>> cancelable(async::CancellationToken token, asio::awaitable<Result<T>> work) {
  using namespace asio::experimental::awaitable_operators;
  // An already-fired token returns before the work is ever awaited.
  if (token.is_cancelled()) co_return std::unexpected(ImageUpgradeError::cancelled());
  // The || operator runs both and cancels the loser. Index 1 means the token's side finished
  // first.
  auto race = std::move(work) || token.cancelled();
  auto raced = co_await std::move(race);
  if (raced.index() == 1) co_return std::unexpected(ImageUpgradeError::cancelled());
  co_return std::move(std::get<0>(raced));
}

// A store call on the database thread; a failure of the thread itself is a Database error.
template <class T, class F>
asio::awaitable<Result<T>> with_db(db::DaemonDbHandle db, F operation) {
  // The outer expected reports a failure of the database thread itself, while the operation's own
  // Result travels inside it. Callers therefore check two levels.
  auto call = db.call(std::move(operation));
  auto outcome = co_await std::move(call);
  if (!outcome) co_return std::unexpected(ImageUpgradeError::database("db worker: " + db::describe(outcome.error())));
  co_return std::move(*outcome);
}

asio::awaitable<Result<CheckResult>> checked(std::shared_ptr<const ResolvedHostContext> host, Subscription watch,
                                             std::optional<ipc::RegistryCredentialParams> credentials,
                                             std::shared_ptr<const RemoteDigestResolver> resolver, LookupCache* cache,
                                             async::CancellationToken token) {
  auto work = check_one(std::move(host), std::move(watch), std::move(credentials), std::move(resolver), cache,
                        std::move(token));
  auto result = co_await std::move(work);
  co_return result;
}

const std::string& target_label(const HostResolutionTarget& target) {
  // Every alternative of the target variant must have a label member for this visit to compile.
  return std::visit([](const auto& value) -> const std::string& { return value.label; }, target.value);
}

// How a run ends when its token fired: with what it recorded, or Cancelled when nothing was.
struct Progress {
  RunCounts counts;
  bool recorded{false};

  // Once any row has been written, a cancellation reports the counts so far instead of an error,
  // so the caller sees what was persisted.
  Result<RunCounts> cancelled_end() const {
    if (recorded) return counts;
    return std::unexpected(ImageUpgradeError::cancelled());
  }
};

asio::awaitable<Result<ChannelOutcome>> deliver_channel(std::shared_ptr<NoticeDelivery> channels, std::string channel_id,
                                                        std::string title, std::string body,
                                                        async::CancellationToken token) {
  auto work = channels->deliver(std::move(channel_id), std::move(title), std::move(body), std::move(token));
  auto outcome = co_await std::move(work);
  co_return outcome;
}

}  // namespace

asio::awaitable<Result<RunCounts>> run_with_delivery(ScheduledRunContext context, ScheduledRunDelivery delivery) {
  const auto token = context.cancel;
  // The warning sink is optional; without it, warnings are dropped.
  auto warn = [&delivery](const std::string& message) {
    if (delivery.warn) delivery.warn(message);
  };
  if (token.is_cancelled()) co_return std::unexpected(ImageUpgradeError::cancelled());

  auto loading = [](SQLite::Database& connection) { return store::load_enabled_subscriptions(connection); };
  auto load_work = with_db<Result<store::EnabledWatches>>(context.db, loading);
  auto loaded_outer_race = cancelable<Result<store::EnabledWatches>>(token, std::move(load_work));
  auto loaded_outer = co_await std::move(loaded_outer_race);
  if (!loaded_outer) co_return std::unexpected(std::move(loaded_outer).error());
  auto loaded = std::move(*loaded_outer);
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  // Rechecked after each await, because the token may have fired while the store call was
  // finishing.
  if (token.is_cancelled()) co_return std::unexpected(ImageUpgradeError::cancelled());
  for (const auto& skipped : loaded->skipped) {
    warn(fmt::format("image_upgrade watch {} skipped: {}", skipped.id, skipped.reason));
  }
  // With no watches the run writes nothing and returns zero counts.
  if (loaded->watches.empty()) co_return RunCounts{};

  // One timestamp for the whole run. It is compared with each Retry-After deadline and stored as
  // the check time of every history row.
  const TimePoint started = std::chrono::time_point_cast<TimePoint::duration>(context.clock->now());
  Progress progress;
  LookupCache lookups;
  std::map<std::string, HostResolutionTarget> targets;
  std::map<std::string, std::shared_ptr<const ResolvedHostContext>> contexts;
  std::map<std::string, std::string> host_failures;
  std::map<std::string, std::vector<UpgradeFound>> batches;

  for (auto& watch : loaded->watches) {
    if (token.is_cancelled()) co_return progress.cancelled_end();

    // A watch still inside the registry's Retry-After window is recorded as skipped without any
    // request. It does not add to the checked count.
    if (watch.retry_after_until && started < *watch.retry_after_until) {
      if (token.is_cancelled()) co_return progress.cancelled_end();
      auto skipping = [id = watch.id, started](SQLite::Database& connection) {
        return store::record_skipped_retry_after(connection, id, started);
      };
      auto skip_work = with_db<Result<void>>(context.db, std::move(skipping));
      auto skipped = co_await std::move(skip_work);
      if (!skipped) co_return std::unexpected(std::move(skipped).error());
      if (!*skipped) co_return std::unexpected(std::move(*skipped).error());
      progress.recorded = true;
      continue;
    }

    auto resolving = [image = watch.image_ref](SQLite::Database& connection) {
      return store::resolve_registry_credentials(connection, image);
    };
    using Credentials = Result<std::optional<ipc::RegistryCredentialParams>>;
    auto credentials_work = with_db<Credentials>(context.db, std::move(resolving));
    auto credentials_outer_race = cancelable<Credentials>(token, std::move(credentials_work));
    auto credentials_outer = co_await std::move(credentials_outer_race);
    // Only a cancelled race ends the run here. Any other failure flows on as this watch's
    // credentials error.
    if (!credentials_outer && credentials_outer.error().kind == ImageUpgradeErrorKind::Cancelled) {
      co_return progress.cancelled_end();
    }
    // A failing database thread is this watch's credentials error, like any other.
    Credentials credentials = credentials_outer ? std::move(*credentials_outer)
                                                : Credentials(std::unexpected(std::move(credentials_outer).error()));
    if (!credentials && credentials.error().kind == ImageUpgradeErrorKind::Cancelled) {
      co_return progress.cancelled_end();
    }
    if (token.is_cancelled()) co_return progress.cancelled_end();

    std::shared_ptr<const ResolvedHostContext> host;
    // A host that already failed this run is not resolved again, and its watches reuse the stored
    // reason below.
    if (!host_failures.contains(watch.host_id)) {
      auto target = targets.find(watch.host_id);
      if (target == targets.end()) {
        // The target is loaded at most once per host id and then reused from targets.
        auto target_work = context.host_resolver->load_host_target(context.app_data_dir, context.db, watch.host_id, token);
        auto loaded_target_race = cancelable<HostResolutionTarget>(token, std::move(target_work));
        auto loaded_target = co_await std::move(loaded_target_race);
        if (!loaded_target) {
          if (loaded_target.error().kind == ImageUpgradeErrorKind::Cancelled) co_return progress.cancelled_end();
          host_failures[watch.host_id] = describe(loaded_target.error());
        } else {
          target = targets.emplace(watch.host_id, std::move(*loaded_target)).first;
        }
      }
      if (target != targets.end()) {
        auto cached = contexts.find(watch.host_id);
        if (cached != contexts.end()) {
          host = cached->second;
        } else {
          auto context_work = context.host_resolver->resolve_host_context(target->second, token);
          auto resolved_race = cancelable<ResolvedHostContext>(token, std::move(context_work));
          auto resolved = co_await std::move(resolved_race);
          if (!resolved) {
            if (resolved.error().kind == ImageUpgradeErrorKind::Cancelled) co_return progress.cancelled_end();
            host_failures[watch.host_id] = describe(resolved.error());
          } else {
            // The resolved context is shared by every later watch on the same host.
            host = std::make_shared<const ResolvedHostContext>(std::move(*resolved));
            contexts.emplace(watch.host_id, host);
          }
        }
      }
    }

    if (token.is_cancelled()) co_return progress.cancelled_end();
    CheckResult check;
    // A credentials error is reported before a host error, so a watch with both shows
    // "credentials: ...".
    if (!credentials) {
      check = CheckResult::error("credentials: " + describe(credentials.error()));
    } else if (!host) {
      auto failure = host_failures.find(watch.host_id);
      check = CheckResult::error(
          "host: " + (failure != host_failures.end() ? failure->second : std::string("unknown host resolution error")));
    } else {
      auto check_work = checked(host, watch, *credentials, context.digest_resolver, &lookups, token);
      auto result_race = cancelable<CheckResult>(token, std::move(check_work));
      auto result = co_await std::move(result_race);
      // Any error from the raced check ends the run through cancelled_end.
      if (!result) co_return progress.cancelled_end();
      check = std::move(*result);
    }
    if (token.is_cancelled()) co_return progress.cancelled_end();

    // Writes the history row and then the last-check state, stopping at the first failure. An
    // UpToDate result also clears the watch's last-notified state.
    auto recording = [id = watch.id, check, started](SQLite::Database& connection) -> Result<void> {
      auto history = store::insert_check_history(connection, id, store::Trigger::Scheduled, check, started, false);
      if (!history) return history;
      auto last = store::update_subscription_last_check(connection, id, check, started);
      if (!last) return last;
      if (check.status == Status::UpToDate) return store::clear_last_notified(connection, id);
      return {};
    };
    auto record_work = with_db<Result<void>>(context.db, std::move(recording));
    auto recorded = co_await std::move(record_work);
    // A failed write ends the whole run with that error, even after earlier watches were recorded.
    if (!recorded) co_return std::unexpected(std::move(recorded).error());
    if (!*recorded) co_return std::unexpected(std::move(*recorded).error());
    ++progress.counts.checked;
    progress.recorded = true;

    // An upgrade already notified with this same remote digest is not batched again, so repeated
    // runs do not repeat the notice.
    if (check.status == Status::UpgradeAvailable && check.remote_digest &&
        watch.last_notified_digest != check.remote_digest) {
      batches[watch.host_id].push_back({watch.id, watch.host_id, watch.image_ref, *check.remote_digest,
                                        stale_containers(check, *check.remote_digest)});
    }
  }

  // Without batches, the channels are never loaded.
  if (batches.empty()) co_return progress.counts;

  if (token.is_cancelled()) co_return progress.cancelled_end();
  auto channel_loading = [](SQLite::Database& connection) { return store::load_default_channels(connection); };
  using Channels = Result<std::vector<std::string>>;
  auto channels_work = with_db<Channels>(context.db, channel_loading);
  auto channels_outer_race = cancelable<Channels>(token, std::move(channels_work));
  auto channels_outer = co_await std::move(channels_outer_race);
  if (!channels_outer) {
    if (channels_outer.error().kind == ImageUpgradeErrorKind::Cancelled) co_return progress.cancelled_end();
    co_return std::unexpected(std::move(channels_outer).error());
  }
  auto channels = std::move(*channels_outer);
  if (!channels) {
    if (channels.error().kind == ImageUpgradeErrorKind::Cancelled) co_return progress.cancelled_end();
    co_return std::unexpected(std::move(channels).error());
  }
  if (token.is_cancelled()) co_return progress.cancelled_end();
  // With no default channels configured, the notice goes to the system channel alone.
  if (channels->empty()) channels->push_back(std::string(kSystemChannelId));

  // batches is an ordered map, so hosts are notified in host-id order.
  for (auto& [host_id, upgrades] : batches) {
    if (token.is_cancelled()) co_return progress.cancelled_end();
    auto target = targets.find(host_id);
    const std::string label = target != targets.end() ? target_label(target->second) : host_id;
    auto [title, body] = render_batched_message(label, upgrades);

    // A batch counts as delivered when any channel delivers it. Skipped channels count neither as
    // reached nor as failed.
    bool reached = false;
    std::vector<std::string> failed;
    for (const auto& channel_id : *channels) {
      // Delivery is not raced against the token. The token goes to the channel itself, and
      // cancellation is checked only between hosts.
      auto sending = deliver_channel(delivery.channels, channel_id, title, body, token);
      auto outcome = co_await std::move(sending);
      if (!outcome) {
        failed.push_back(channel_id);
        warn(fmt::format("image_upgrade dispatch failed for host {} channel {}: {}", host_id, channel_id,
                         describe(outcome.error())));
      } else if (outcome->kind == ChannelOutcomeKind::Delivered) {
        reached = true;
      } else if (outcome->kind == ChannelOutcomeKind::Skipped) {
        warn(fmt::format("image_upgrade dispatch skipped for host {} channel {}: {}", host_id, channel_id,
                         outcome->reason));
      } else {
        failed.push_back(channel_id);
        warn(fmt::format("image_upgrade dispatch failed for host {} channel {}: {}", host_id, channel_id,
                         outcome->reason));
      }
    }
    if (reached && !failed.empty()) {
      warn(fmt::format("image_upgrade partial delivery for host {}: {}/{} channels failed ({}); batch marked "
                       "delivered via remaining channels",
                       host_id, failed.size(), channels->size(), fmt::join(failed, ", ")));
    }
    std::set<std::string> delivered;
    if (reached) {
      // Delivery is all or nothing per batch: every watch in it, or none, joins the delivered set.
      for (const auto& upgrade : upgrades) delivered.insert(upgrade.watch_id);
      progress.counts.notified += upgrades.size();
    }
    // The notification time is taken per host and kept apart from the run's start time.
    const TimePoint notified_at = std::chrono::time_point_cast<TimePoint::duration>(context.clock->now());
    // mark_notified receives every upgrade of the batch together with the delivered set, so it can
    // tell reached watches from the rest.
    auto marking = [upgrades, delivered, started, notified_at](SQLite::Database& connection) {
      return store::mark_notified(connection, upgrades, delivered, started, notified_at);
    };
    auto mark_work = with_db<Result<void>>(context.db, std::move(marking));
    auto marked = co_await std::move(mark_work);
    // A failed mark ends the run with that error; hosts after this one are not notified.
    if (!marked) co_return std::unexpected(std::move(marked).error());
    if (!*marked) co_return std::unexpected(std::move(*marked).error());
    progress.recorded = true;
  }
  co_return progress.counts;
}

}  // namespace kestrelyn::image_upgrade
