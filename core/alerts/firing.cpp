/*
 * Turns rules that fired into sent and recorded alerts, for both the event path and the threshold
 * path. prepare_channels runs inside a database closure and collects Warning values instead of
 * calling the sink there; emit_warnings reports them once the closure is back.
 * claim_deliver_record then handles each alert in turn: it claims the rule in the database, sends
 * to one channel after another, and records the alert with the channels that took it. Database
 * failures end the call; delivery problems go to the sink and do not.
 */
#include "core/alerts/firing.hpp"

#include "core/alerts/instant_math.hpp"
#include "core/alerts/repository.hpp"
#include "core/host_resolver/credential_store.hpp"

namespace kestrelyn::alerts {

namespace asio = boost::asio;

namespace {

// The database call's own failure, or the store's.
template <class T>
std::optional<std::string> failure_text(const std::expected<AlertResult<T>, db::DbError>& outcome) {
  // The two layers fail separately: the database call itself, or the AlertResult that the closure
  // returned.
  if (!outcome) return db::describe(outcome.error());
  if (!*outcome) return describe(outcome->error());
  return std::nullopt;
}

asio::awaitable<std::vector<std::string>> send_to_channels(const FiredAlert& alert, FiringTexts texts,
                                                           DiagnosticSink sink, async::CancellationToken token) {
  std::vector<std::string> delivered;
  for (const auto& channel : alert.channels) {
    // Once cancelled, the remaining channels are not tried; the alert is still recorded with the
    // channels delivered so far.
    if (token.is_cancelled()) break;
    auto sending = channel.delivery->deliver(alert.title, alert.body, token);
    auto sent = co_await std::move(sending);
    // A delivery error, a skip and a failure each use their own diagnostic text from texts; only
    // Delivered adds the channel to the record.
    if (!sent) {
      if (sink) sink(texts.error, diagnostic_fields({{"channel", channel.channel_id}, {"error", sent.error()}}));
      continue;
    }
    switch (sent->kind) {
      case DeliveryOutcomeKind::Delivered: delivered.push_back(channel.channel_id); break;
      case DeliveryOutcomeKind::Skipped:
        if (sink) sink(texts.skipped, diagnostic_fields({{"channel", channel.channel_id}, {"reason", sent->reason}}));
        break;
      case DeliveryOutcomeKind::Failed:
        if (sink) sink(texts.failed, diagnostic_fields({{"channel", channel.channel_id}, {"reason", sent->reason}}));
        break;
    }
  }
  co_return delivered;
}

}  // namespace

std::string_view severity_label(ipc::AlertSeverity severity) {
  switch (severity) {
    case ipc::AlertSeverity::Info: return "Info";
    case ipc::AlertSeverity::Warning: return "Warning";
    case ipc::AlertSeverity::Critical: return "Critical";
  }
  // Reached only for a value outside the listed enumerators.
  return "Warning";
}

std::vector<PreparedChannel> prepare_channels(SQLite::Database& connection, const AlertDelivery& delivery,
                                              const ipc::AlertRuleRecord& rule, std::vector<Warning>& warnings) {
  std::vector<PreparedChannel> prepared;
  for (const auto& channel : rule.channels) {
    auto ready = delivery.prepare(connection, channel);
    // A channel that fails to prepare is left out of this firing; the others still go out.
    if (!ready) {
      warnings.push_back({"alerts prepare delivery failed",
                          diagnostic_fields({{"rule", rule.id}, {"channel", channel}, {"error", ready.error()}})});
      continue;
    }
    prepared.push_back({channel, std::move(*ready)});
  }
  return prepared;
}

asio::awaitable<std::expected<void, std::string>> claim_deliver_record(db::DaemonDbHandle db, std::string host_id,
                                                                        std::vector<FiredAlert> fired,
                                                                        FiringTexts texts, DiagnosticSink sink,
                                                                        async::CancellationToken token) {
  for (auto& alert : fired) {
    // cutoff is fired_at minus the cooldown, and the claim holds only if the rule last fired at or
    // before it. Example: cooldown 300 and fired_at 10:00:00 give cutoff 09:55:00, so a rule last
    // fired at 09:57:00 is not claimed. A huge cooldown saturates cutoff at the earliest instant,
    // so only a rule that never fired is claimed.
    auto claim = [id = alert.rule.id, at = alert.fired_at,
                  cutoff = minus_seconds(alert.fired_at, alert.rule.cooldown_seconds)](SQLite::Database& connection) {
      return claim_for_fire(connection, id, at, cutoff);
    };
    auto claimed = co_await db.call(std::move(claim));
    if (auto failed = failure_text(claimed)) co_return std::unexpected(std::string(texts.claim_failed) + *failed);
    // Another path fired the rule first; it sends and records that firing.
    if (!**claimed) continue;

    auto sending = send_to_channels(alert, texts, sink, token);
    auto delivered = co_await std::move(sending);

    // Each recorded firing gets a fresh UUID v4; the delivered list may be empty.
    ipc::AlertEventRecord event{host_resolver::new_uuid_v4(), alert.rule.id, host_id, alert.fired_at,
                                std::move(alert.context), std::move(delivered)};
    auto record = [event = std::move(event)](SQLite::Database& connection) {
      return record_alert_event_with_cap(connection, event.rule_id, event);
    };
    auto recorded = co_await db.call(std::move(record));
    if (auto failed = failure_text(recorded)) co_return std::unexpected(std::string(texts.claim_failed) + *failed);
  }
  co_return std::expected<void, std::string>{};
}

// Does nothing without a sink.
void emit_warnings(const DiagnosticSink& sink, const std::vector<Warning>& warnings) {
  if (!sink) return;
  for (const auto& warning : warnings) sink(warning.event, warning.fields);
}

}  // namespace kestrelyn::alerts
