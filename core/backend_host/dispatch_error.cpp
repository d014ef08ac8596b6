/*
 * Builds DispatchError values and turns them into the answer's text, HTTP status and JSON body.
 * Each factory fills only the fields its kind uses: text stays empty for HostNotAllowed and
 * UnknownHost, and status stays 0 for every kind but Coded. describe, http_status and error_body
 * then switch on the kind, and only the Coded path reads status, code and details.
 */
#include "core/backend_host/dispatch_error.hpp"

#include <utility>

namespace kestrelyn::backend_host {

DispatchError DispatchError::bad_request(std::string text) {
  return {.kind = DispatchErrorKind::BadRequest, .text = std::move(text)};
}

DispatchError DispatchError::host_not_allowed() {
  return {.kind = DispatchErrorKind::HostNotAllowed};
}

DispatchError DispatchError::unknown_host() { return {.kind = DispatchErrorKind::UnknownHost}; }

DispatchError DispatchError::json(std::string text) {
  return {.kind = DispatchErrorKind::Json, .text = std::move(text)};
}

DispatchError DispatchError::internal(std::string text) {
  return {.kind = DispatchErrorKind::Internal, .text = std::move(text)};
}

DispatchError DispatchError::other(std::string text) {
  return {.kind = DispatchErrorKind::Other, .text = std::move(text)};
}

DispatchError DispatchError::coded(std::string code, std::uint16_t status, std::string message,
                                   std::optional<ipc::Json> details) {
  return {.kind = DispatchErrorKind::Coded,
          .text = std::move(message),
          .code = std::move(code),
          .details = std::move(details),
          .status = status};
}

std::string describe(const DispatchError& error) {
  switch (error.kind) {
    case DispatchErrorKind::BadRequest:
      return "bad request: " + error.text;
    case DispatchErrorKind::HostNotAllowed:
      return "host header is not allowed for this rpc";
    case DispatchErrorKind::UnknownHost:
      return "unknown host";
    case DispatchErrorKind::Json:
    case DispatchErrorKind::Internal:
    case DispatchErrorKind::Other:
    case DispatchErrorKind::Coded:
      return error.text;
  }
  // Reached only for a value outside the enumerators, since every case above returns.
  return error.text;
}

std::uint16_t http_status(const DispatchError& error) {
  switch (error.kind) {
    case DispatchErrorKind::BadRequest:
    case DispatchErrorKind::HostNotAllowed:
      return 400;
    case DispatchErrorKind::UnknownHost:
      return 404;
    case DispatchErrorKind::Json:
    case DispatchErrorKind::Internal:
    case DispatchErrorKind::Other:
      return 500;
    case DispatchErrorKind::Coded:
      return error.status;
  }
  // Same fallback for a kind outside the enumerators: it is treated as a server failure.
  return 500;
}

ipc::Json error_body(const DispatchError& error) {
  if (error.kind != DispatchErrorKind::Coded) {
    // For example, bad_request("x") gives the body {"error": "bad request: x"} with status 400.
    return ipc::Json{{"error", describe(error)}};
  }
  ipc::Json inner = ipc::Json::object();
  inner["code"] = error.code;
  inner["message"] = error.text;
  // When details is absent, the key is left out of the body rather than set to null.
  if (error.details) inner["details"] = *error.details;
  return ipc::Json{{"error", std::move(inner)}};
}

DispatchError from_core_error(const error::CoreError& error) {
  // Only InvalidParam maps to 400. Because the core error's text goes through bad_request, the
  // reply text is "bad request: " followed by that text.
  if (error.kind == error::CoreErrorKind::InvalidParam) {
    return DispatchError::bad_request(describe(error));
  }
  return DispatchError::internal(describe(error));
}

DispatchError not_implemented() {
  // A Coded error with status 501 and no details, so its body is {"error": {"code":
  // "not_implemented", "message": ...}}.
  return DispatchError::coded("not_implemented", 501,
                              "this procedure is not implemented by this daemon yet");
}

}  // namespace kestrelyn::backend_host
