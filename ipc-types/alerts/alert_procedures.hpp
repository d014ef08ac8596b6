/*
 * Declares the bodies of the alert list, delete, reset and event-list procedures as plain structs
 * whose RecordDecl tables the codec reads and writes from.
 */
#pragma once
// Request bodies of the alert procedures other than the upsert, whose body is the rule itself.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Declared below with an empty field tuple rather than as a unit record, so it is not the null
// that a unit record is written as.
struct ListAlertRulesParams {
  friend bool operator==(const ListAlertRulesParams&, const ListAlertRulesParams&) = default;
};

struct DeleteAlertRuleParams {
  std::string rule_id;

  friend bool operator==(const DeleteAlertRuleParams&, const DeleteAlertRuleParams&) = default;
};

struct ResetAlertRuleParams {
  std::string rule_id;

  friend bool operator==(const ResetAlertRuleParams&, const ResetAlertRuleParams&) = default;
};

struct ListAlertEventsParams {
  std::optional<Usize> limit;  // absent: the handler lists 100; there is no upper bound

  friend bool operator==(const ListAlertEventsParams&, const ListAlertEventsParams&) = default;
};

template <>
struct RecordDecl<ListAlertRulesParams> {
  static constexpr std::string_view name = "ListAlertRulesParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<DeleteAlertRuleParams> {
  static constexpr std::string_view name = "DeleteAlertRuleParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // ruleId is required: a body without it fails to read, though an empty string still reads.
    return std::make_tuple(required("ruleId", &DeleteAlertRuleParams::rule_id));
  }
};

template <>
struct RecordDecl<ResetAlertRuleParams> {
  static constexpr std::string_view name = "ResetAlertRuleParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // Same single required key as the delete body.
    return std::make_tuple(required("ruleId", &ResetAlertRuleParams::rule_id));
  }
};

template <>
struct RecordDecl<ListAlertEventsParams> {
  static constexpr std::string_view name = "ListAlertEventsParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // optional_omitted: limit is written only when set, so an unset limit sends an object with no
    // keys.
    return std::make_tuple(optional_omitted("limit", &ListAlertEventsParams::limit));
  }
};

}  // namespace kestrelyn::ipc
