#pragma once
// The one error of a procedure call. It decides the HTTP status of the answer and the shape of
// its body; every step between a route and a handler reports failure with it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::backend_host {

enum class DispatchErrorKind {
  BadRequest,      // 400, "bad request: {text}"
  HostNotAllowed,  // 400, "host header is not allowed for this rpc"
  UnknownHost,     // 404, "unknown host"
  Json,            // 500, the JSON reader's or writer's text
  Internal,        // 500, the text
  Other,           // 500, the text (unknown procedure names, database and host failures)
  Coded,           // its own status; body {"error": {"code", "details", "message"}}
};

struct DispatchError {
  DispatchErrorKind kind = DispatchErrorKind::Internal;
  // The carried text of BadRequest, Json, Internal and Other; the message of Coded.
  std::string text;
  // Coded only. The code is a constant of the program in lower-case snake_case.
  std::string code;
  std::optional<ipc::Json> details;
  std::uint16_t status = 0;

  static DispatchError bad_request(std::string text);
  static DispatchError host_not_allowed();
  static DispatchError unknown_host();
  static DispatchError json(std::string text);
  static DispatchError internal(std::string text);
  static DispatchError other(std::string text);
  static DispatchError coded(std::string code, std::uint16_t status, std::string message,
                             std::optional<ipc::Json> details = std::nullopt);

  friend bool operator==(const DispatchError&, const DispatchError&) = default;
};

// The display text: the "error" string of the body for every kind but Coded.
std::string describe(const DispatchError& error);

std::uint16_t http_status(const DispatchError& error);

// {"error": text}, or {"error": {"code", "details", "message"}} with "details" only when present.
ipc::Json error_body(const DispatchError& error);

// A domain failure at the procedure edge: an invalid parameter is the caller's fault (400),
// every other kind is ours (500). The text is the core error's display text.
DispatchError from_core_error(const error::CoreError& error);

// The one answer of every procedure family whose handler is not built yet. All of them give
// exactly this error, so a client can tell "missing" from "failed".
DispatchError not_implemented();

}  // namespace kestrelyn::backend_host
