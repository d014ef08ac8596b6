#pragma once
// An alert rule as the alert procedures return it, and as a caller sends it for saving.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/alerts/alert_kinds.hpp"
#include "ipc-types/alerts/silence_window.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct AlertRuleRecord {
  std::string id;
  std::string name;
  AlertRuleKind kind{};
  AlertScope scope{};
  std::vector<std::string> target_ids;  // project names or container ids, as `scope` says
  Json params;  // kind-specific; see ResourceThresholdParams and RestartBurstParams
  std::int64_t cooldown_seconds{};
  std::vector<SilenceWindow> silence_windows;
  AlertSeverity severity{};
  std::vector<std::string> channels;
  bool enabled{};
  bool is_builtin{};

  friend bool operator==(const AlertRuleRecord&, const AlertRuleRecord&) = default;
};

// There is no `isBuiltin`: a saved rule is never built in.
struct UpsertAlertRuleInput {
  std::optional<std::string> id;  // none: the daemon gives the new rule a fresh id
  std::string name;
  AlertRuleKind kind{};
  AlertScope scope{};
  std::vector<std::string> target_ids;
  Json params;  // passed on unchanged; null is a value here, not an absence
  std::int64_t cooldown_seconds{};
  std::vector<SilenceWindow> silence_windows;
  AlertSeverity severity{};
  std::vector<std::string> channels;
  bool enabled = true;

  friend bool operator==(const UpsertAlertRuleInput&, const UpsertAlertRuleInput&) = default;
};

template <>
struct RecordDecl<AlertRuleRecord> {
  static constexpr std::string_view name = "AlertRuleRecord";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = AlertRuleRecord;
    return std::make_tuple(required("id", &T::id),
                           required("name", &T::name),
                           required("kind", &T::kind),
                           required("scope", &T::scope),
                           required("targetIds", &T::target_ids),
                           required("params", &T::params),
                           required("cooldownSeconds", &T::cooldown_seconds),
                           required("silenceWindows", &T::silence_windows),
                           required("severity", &T::severity),
                           required("channels", &T::channels),
                           required("enabled", &T::enabled),
                           required("isBuiltin", &T::is_builtin));
  }
};

template <>
struct RecordDecl<UpsertAlertRuleInput> {
  static constexpr std::string_view name = "UpsertAlertRuleInput";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = UpsertAlertRuleInput;
    return std::make_tuple(optional_null("id", &T::id),
                           required("name", &T::name),
                           required("kind", &T::kind),
                           required("scope", &T::scope),
                           defaulted("targetIds", &T::target_ids),
                           required("params", &T::params),
                           defaulted("cooldownSeconds", &T::cooldown_seconds),
                           defaulted("silenceWindows", &T::silence_windows),
                           required("severity", &T::severity),
                           defaulted("channels", &T::channels),
                           defaulted("enabled", &T::enabled, "", [] { return true; }));
  }
};

}  // namespace kestrelyn::ipc
