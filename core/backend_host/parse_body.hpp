#pragma once
// Reads the body of a procedure call into its parameters record and its confirmation.
//
// A body is the wrapped form {"params": record, "confirm": bool} (or [record, bool]), which the
// client always sends, or the bare record, which counts as not confirmed. The wrapped reading
// is tried first; an object with "params" and no "confirm" is wrapped too, with confirm false,
// so {"params": {"all": true}} never loses its parameters by being read as an empty bare record.
// When "params" does not read as the whole record, or "confirm" is there but not a boolean, the
// body is read as the bare record, and only that reading's error is reported: records with a
// "params" key of their own (CreateContainerParams, UpsertAlertRuleInput) keep their bare form.

#include <expected>
#include <utility>

#include "core/backend_host/dispatch_error.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::backend_host {

template <class T>
struct ParsedBody {
  T params;
  bool confirm = false;
};

namespace detail {

// The wrapped reading; nullopt when the body is not in the wrapped form.
template <class T>
std::optional<ParsedBody<T>> read_wrapped(const ipc::Json& body) {
  if (body.is_object()) {
    auto params = body.find("params");
    if (params == body.end()) return std::nullopt;
    bool confirm = false;
    if (auto flag = body.find("confirm"); flag != body.end()) {
      if (!flag->is_boolean()) return std::nullopt;
      confirm = flag->template get<bool>();
    }
    auto record = ipc::from_tree<T>(*params);
    if (!record) return std::nullopt;
    return ParsedBody<T>{std::move(*record), confirm};
  }
  if (body.is_array() && body.size() == 2 && body[1].is_boolean()) {
    auto record = ipc::from_tree<T>(body[0]);
    if (!record) return std::nullopt;
    return ParsedBody<T>{std::move(*record), body[1].template get<bool>()};
  }
  return std::nullopt;
}

}  // namespace detail

template <class T>
std::expected<ParsedBody<T>, DispatchError> parse_body(const ipc::Json& body) {
  if (auto wrapped = detail::read_wrapped<T>(body)) return std::move(*wrapped);
  auto bare = ipc::from_tree<T>(body);
  if (!bare) {
    return std::unexpected(DispatchError::bad_request("invalid request body: " + bare.error()));
  }
  return ParsedBody<T>{std::move(*bare), false};
}

}  // namespace kestrelyn::backend_host
