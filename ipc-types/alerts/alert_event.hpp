/*
 * Declares the wire form of one alert firing: a plain struct and a RecordDecl table from which the
 * codec derives its reader, writer and schema.
 */
#pragma once
// One firing of an alert rule, as `alert_event_list` returns it.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::ipc {

struct AlertEventRecord {
  std::string id;
  std::string rule_id;
  std::string host_id;
  UtcTime triggered_at{};
  Json context;  // what the alert engine recorded about the firing
  std::vector<std::string> delivered_channels;

  friend bool operator==(const AlertEventRecord&, const AlertEventRecord&) = default;
};

template <>
struct RecordDecl<AlertEventRecord> {
  static constexpr std::string_view name = "AlertEventRecord";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = AlertEventRecord;
    // All six keys are required, so a body missing any of them fails to read; each member maps to
    // a camelCase key, e.g. rule_id to "ruleId".
    return std::make_tuple(required("id", &T::id),
                           required("ruleId", &T::rule_id),
                           required("hostId", &T::host_id),
                           required("triggeredAt", &T::triggered_at),
                           required("context", &T::context),
                           required("deliveredChannels", &T::delivered_channels));
  }
};

}  // namespace kestrelyn::ipc
