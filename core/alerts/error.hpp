#pragma once
// The one error of the alert engine: the rule store, the procedures, silence windows, rule
// matching and the event workers all report with it.

#include <string>

namespace kestrelyn::alerts {

enum class AlertErrorKind {
  Db,                // text: SQLite's own message
  Json,              // text: the JSON reader's or writer's message
  Validation,        // text: what is wrong with a rule, shown alone to clients
  NotFound,          // subject: the rule id
  BuiltinProtected,  // subject: the rule id
  HostResolve,       // subject: the host id; text: the resolution failure
  DockerEvents,      // subject: the host id; text: the engine client's failure
  Other,             // text
};

struct AlertError {
  AlertErrorKind kind{AlertErrorKind::Other};
  std::string subject;
  std::string text;
  // BuiltinProtected only: the rule is not built in, so it has no defaults to go back to.
  bool has_no_defaults{false};

  static AlertError db(std::string text) { return {AlertErrorKind::Db, {}, std::move(text)}; }
  static AlertError json(std::string text) { return {AlertErrorKind::Json, {}, std::move(text)}; }
  static AlertError validation(std::string text) { return {AlertErrorKind::Validation, {}, std::move(text)}; }
  static AlertError not_found(std::string rule_id) { return {AlertErrorKind::NotFound, std::move(rule_id), {}}; }
  static AlertError builtin_protected(std::string rule_id) {
    return {AlertErrorKind::BuiltinProtected, std::move(rule_id), {}};
  }
  static AlertError not_resettable(std::string rule_id) {
    return {AlertErrorKind::BuiltinProtected, std::move(rule_id), {}, true};
  }
  static AlertError host_resolve(std::string host_id, std::string text) {
    return {AlertErrorKind::HostResolve, std::move(host_id), std::move(text)};
  }
  static AlertError docker_events(std::string host_id, std::string text) {
    return {AlertErrorKind::DockerEvents, std::move(host_id), std::move(text)};
  }
  static AlertError other(std::string text) { return {AlertErrorKind::Other, {}, std::move(text)}; }

  friend bool operator==(const AlertError&, const AlertError&) = default;
};

// "alert sqlite: {}", "alert json: {}", "alert validation: {}", "alert rule {} not found",
// "alert rule {} is built-in and cannot be modified", "alert host resolve {}: {}",
// "alert docker events {}: {}", "alert error: {}".
std::string describe(const AlertError& error);

}  // namespace kestrelyn::alerts
