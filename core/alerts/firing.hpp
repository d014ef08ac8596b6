#pragma once
// What both alert paths do once a rule fires: make its channels ready (on the database thread,
// inside their closures), then claim the rule's cooldown, send, and record the alert. The claim
// comes first so that two paths that find the same rule due at once send it only once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <SQLiteCpp/Database.h>

#include "core/alerts/delivery.hpp"
#include "core/alerts/diagnostics.hpp"
#include "core/async/cancellation.hpp"
#include "core/db/db_handle.hpp"
#include "ipc-types/alerts/alert_rule.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::alerts {

struct PreparedChannel {
  std::string channel_id;
  std::shared_ptr<const PreparedDelivery> delivery;
};

// A diagnostic found on the database thread, reported once the closure is back.
struct Warning {
  std::string event;
  std::string fields;
};

struct FiredAlert {
  ipc::AlertRuleRecord rule;
  std::vector<PreparedChannel> channels;
  ipc::UtcTime fired_at{};
  ipc::Json context;  // what the alert event row keeps about the firing
  std::string title;
  std::string body;
};

// How one path names its diagnostics and failures.
struct FiringTexts {
  std::string_view skipped;
  std::string_view failed;
  std::string_view error;
  std::string_view claim_failed;  // prefix of the failure text
};

inline constexpr FiringTexts kEventFiringTexts{"alerts delivery skipped", "alerts delivery failed",
                                               "alerts delivery error", "alert claim+record failed: "};
inline constexpr FiringTexts kThresholdFiringTexts{"alerts threshold delivery skipped",
                                                   "alerts threshold delivery failed",
                                                   "alerts threshold delivery error",
                                                   "alert threshold claim+record failed: "};

// "Info", "Warning" or "Critical".
std::string_view severity_label(ipc::AlertSeverity severity);

// On the database thread: each of the rule's channels in order; one that cannot be prepared is
// left out and reported as "alerts prepare delivery failed".
std::vector<PreparedChannel> prepare_channels(SQLite::Database& connection, const AlertDelivery& delivery,
                                              const ipc::AlertRuleRecord& rule, std::vector<Warning>& warnings);

// For each alert in order: claim the rule's cooldown; when claimed, send to every channel one
// after another and record the alert with the channels that reported delivered. A database
// failure ends the whole call with `texts.claim_failed` and the failure's text.
boost::asio::awaitable<std::expected<void, std::string>> claim_deliver_record(
    db::DaemonDbHandle db, std::string host_id, std::vector<FiredAlert> fired, FiringTexts texts,
    DiagnosticSink sink, async::CancellationToken token);

void emit_warnings(const DiagnosticSink& sink, const std::vector<Warning>& warnings);

}  // namespace kestrelyn::alerts
