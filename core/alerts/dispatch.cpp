/*
 * Routes each alert procedure request to one rule-store operation. dispatch_alerts visits the
 * request's variant, and the alternative's type selects a dispatch overload. That overload wraps
 * the store function in a closure, runs it on the database thread through store_call, and hands
 * the closure's result to backend_host::answer. A failure of the database call itself, as opposed
 * to the store operation, becomes an Other AlertError. to_dispatch_error maps it and every other
 * AlertError to a coded error with a status.
 */
#include "core/alerts/dispatch.hpp"

#include <variant>

#include <fmt/format.h>

#include "core/alerts/repository.hpp"
#include "core/backend_host/answer.hpp"

namespace kestrelyn::alerts {

namespace asio = boost::asio;
using backend_host::AlertsDispatch;
using backend_host::DispatchError;
using backend_host::DispatchResult;

namespace {

// Runs one store operation on the database thread and answers its result.
template <class Closure>
asio::awaitable<DispatchResult> store_call(db::DaemonDbHandle db, Closure closure) {
  // The closure runs on the database thread. outcome holds either the closure's return value or
  // the failure of the call itself.
  auto outcome = co_await db.call(std::move(closure));
  if (!outcome) {
    // A failed call answers a plain 500 whose text starts "db.call failed: ".
    co_return std::unexpected(to_dispatch_error(AlertError::other("db.call failed: " + db::describe(outcome.error()))));
  }
  co_return backend_host::answer(std::move(*outcome));
}

asio::awaitable<DispatchResult> dispatch(db::DaemonDbHandle db, AlertsDispatch::RuleList) {
  auto listing = [](SQLite::Database& connection) { return list_rules(connection); };
  auto answered = co_await store_call(std::move(db), std::move(listing));
  co_return answered;
}

asio::awaitable<DispatchResult> dispatch(db::DaemonDbHandle db, AlertsDispatch::RuleUpsert request) {
  // The closure takes ownership of the parameters, because it runs on the database thread after
  // this coroutine has suspended.
  auto storing = [input = std::move(request.params)](SQLite::Database& connection) {
    return upsert_rule(connection, input);
  };
  auto answered = co_await store_call(std::move(db), std::move(storing));
  co_return answered;
}

asio::awaitable<DispatchResult> dispatch(db::DaemonDbHandle db, AlertsDispatch::RuleDelete request) {
  auto deleting = [id = std::move(request.params.rule_id)](SQLite::Database& connection) {
    return delete_rule(connection, id);
  };
  auto answered = co_await store_call(std::move(db), std::move(deleting));
  co_return answered;
}

asio::awaitable<DispatchResult> dispatch(db::DaemonDbHandle db, AlertsDispatch::RuleReset request) {
  auto resetting = [id = std::move(request.params.rule_id)](SQLite::Database& connection) {
    return reset_rule_to_defaults(connection, id);
  };
  auto answered = co_await store_call(std::move(db), std::move(resetting));
  co_return answered;
}

asio::awaitable<DispatchResult> dispatch(db::DaemonDbHandle db, AlertsDispatch::EventList request) {
  // Example: with no limit, 100 events are asked for. A given limit is passed through as it
  // stands, with no cap applied here.
  std::uint64_t limit = request.params.limit ? request.params.limit->value : kDefaultEventListLimit;
  auto listing = [limit](SQLite::Database& connection) { return list_events(connection, limit); };
  auto answered = co_await store_call(std::move(db), std::move(listing));
  co_return answered;
}

}  // namespace

DispatchError to_dispatch_error(const AlertError& error) {
  switch (error.kind) {
    case AlertErrorKind::Db: return DispatchError::coded("alert_rule_sqlite_error", 500, describe(error));
    case AlertErrorKind::Json: return DispatchError::coded("alert_rule_decode_failure", 500, describe(error));
    case AlertErrorKind::Validation: return DispatchError::coded("alert_rule_invalid", 400, error.text);
    case AlertErrorKind::NotFound:
      return DispatchError::coded("alert_rule_not_found", 404, fmt::format("rule {} not found", error.subject));
    case AlertErrorKind::BuiltinProtected:
      // Only a not_resettable error sets this flag. It still answers 409 with the same code, but
      // with a text saying the rule has no defaults.
      if (error.has_no_defaults) {
        return DispatchError::coded("alert_rule_builtin_protected", 409,
                                    fmt::format("rule {} is not built-in and has no defaults", error.subject));
      }
      return DispatchError::coded("alert_rule_builtin_protected", 409, fmt::format("rule {} is built-in", error.subject));
    // Both host failures share one code and status 500, and keep their describe text, which names
    // the host.
    case AlertErrorKind::HostResolve:
    case AlertErrorKind::DockerEvents:
      return DispatchError::coded("alert_rule_host_unavailable", 500, describe(error));
    case AlertErrorKind::Other: return DispatchError::other(error.text);
  }
  // Reached only for a kind value outside the enumerators, and answered like Other.
  return DispatchError::other(error.text);
}

asio::awaitable<DispatchResult> dispatch_alerts(db::DaemonDbHandle db, AlertsDispatch request) {
  // The visitor moves the active alternative out of request.value, and db is taken by value in
  // each overload. The resulting awaitable therefore holds its own copy of db and of the
  // alternative.
  auto call = std::visit([&db](auto& arm) { return dispatch(db, std::move(arm)); }, request.value);
  auto answered = co_await std::move(call);
  co_return answered;
}

}  // namespace kestrelyn::alerts
