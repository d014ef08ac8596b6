#pragma once
// How the procedure routes read a request before anything of the call is looked at: the body
// must be declared JSON and be JSON; the host header is read by its one rule.

#include <expected>
#include <optional>
#include <string_view>

#include "core/backend_host/dispatch_error.hpp"
#include "core/backend_host/dispatch_preparation.hpp"
#include "daemon/runtime/router.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::runtime {

// "application/json", or any "application/...+json", parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type);

// The body as one JSON value, or the plain-text refusal: 415 without a JSON content type, 400
// for a body that is not JSON.
std::expected<ipc::Json, HttpResponse> read_json_body(const HttpRequest& request);

backend_host::DispatchHostSelection host_selection(const HttpRequest& request);

HttpResponse plain_text(unsigned status, std::string text);

// The error body with the error's status.
HttpResponse error_response(const backend_host::DispatchError& error);

// A JSON tree as compact text; text that is not UTF-8 is replaced rather than refused.
std::string compact_json(const ipc::Json& value);

}  // namespace kestrelyn::runtime
