#pragma once
// Reads the body of a procedure call into its parameters record and its confirmation.
//
// A body is the wrapped form {"params": record, "confirm": bool} (or [record, bool]), which the
// client always sends, or the bare record, which counts as not confirmed. An object with a
// "params" key is the wrapped form, with confirm false when "confirm" is missing, and what is
// wrong inside it is the answer, with the place it was found ("params.all: invalid type: ...").
// Falling back to the bare reading there would drop a mistyped field in silence for any record
// whose fields are all optional, the defaults standing in for what the caller asked.
//
// Records with a "params" key of their own (CreateContainerParams, UpsertAlertRuleInput) are
// the exception: their bare form has that key too, so a wrapped reading that fails is followed
// by the bare one. When both fail, the body counts as wrapped if its "params" holds a "params"
// key itself, and as bare otherwise, and that reading's error is the answer.
//
// An array is the wrapped form only when it reads as one; otherwise it is the bare record in
// its array form, and that reading's error is the answer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/backend_host/dispatch_error.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/codec/locate.hpp"

namespace kestrelyn::backend_host {

template <class T>
struct ParsedBody {
  T params;
  bool confirm = false;
};

namespace detail {

template <class T>
constexpr bool has_params_key() {
  if constexpr (ipc::codec::FieldRecord<T>) {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return ((ipc::codec::field_at<T, I>.key == std::string_view("params")) || ...);
    }(std::make_index_sequence<ipc::codec::field_count<T>>{});
  } else {
    return false;
  }
}

inline DispatchError invalid_body(std::string message) {
  return DispatchError::bad_request("invalid request body: " + std::move(message));
}

inline std::string located(std::string_view prefix, ipc::LocatedFailure failure) {
  std::string place(prefix);
  if (!failure.path.empty()) {
    if (!failure.path.starts_with('[')) place += '.';
    place += failure.path;
  }
  return place + ": " + failure.message;
}

// The object {"params": ..., "confirm": ...}: the record, or the located failure.
template <class T>
std::expected<ParsedBody<T>, std::string> read_wrapped_object(const ipc::Json& body) {
  bool confirm = false;
  if (auto flag = body.find("confirm"); flag != body.end()) {
    auto read = ipc::from_tree_located<bool>(*flag);
    if (!read) return std::unexpected(located("confirm", std::move(read).error()));
    confirm = *read;
  }
  auto record = ipc::from_tree_located<T>(body.at("params"));
  if (!record) return std::unexpected(located("params", std::move(record).error()));
  return ParsedBody<T>{std::move(*record), confirm};
}

template <class T>
std::optional<ParsedBody<T>> read_wrapped_array(const ipc::Json& body) {
  if (body.size() != 2 || !body[1].is_boolean()) return std::nullopt;
  auto record = ipc::from_tree<T>(body[0]);
  if (!record) return std::nullopt;
  return ParsedBody<T>{std::move(*record), body[1].template get<bool>()};
}

}  // namespace detail

template <class T>
std::expected<ParsedBody<T>, DispatchError> parse_body(const ipc::Json& body) {
  if (body.is_object() && body.contains("params")) {
    auto wrapped = detail::read_wrapped_object<T>(body);
    if (wrapped) return std::move(*wrapped);
    if constexpr (!detail::has_params_key<T>()) {
      // A null "params" stands for a call without parameters, as callers have always sent it:
      // the record is then read from the body itself, as before.
      if (!body.at("params").is_null()) return std::unexpected(detail::invalid_body(std::move(wrapped).error()));
    } else {
      auto bare = ipc::from_tree<T>(body);
      if (bare) return ParsedBody<T>{std::move(*bare), false};
      const auto& inner = body.at("params");
      if (inner.is_object() && inner.contains("params"))
        return std::unexpected(detail::invalid_body(std::move(wrapped).error()));
      return std::unexpected(detail::invalid_body(std::move(bare).error()));
    }
  }
  if (body.is_array()) {
    if (auto wrapped = detail::read_wrapped_array<T>(body)) return std::move(*wrapped);
  }
  auto bare = ipc::from_tree<T>(body);
  if (!bare) return std::unexpected(detail::invalid_body(std::move(bare).error()));
  return ParsedBody<T>{std::move(*bare), false};
}

}  // namespace kestrelyn::backend_host
