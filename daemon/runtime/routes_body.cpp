/*
 * Helpers the procedure routes share to read a request and shape an answer. read_json_body checks
 * the declared content type before parsing, so a JSON body sent under another type gets 415
 * without being parsed, and a parse failure gets 400 with the parser's message. The rest build
 * plain-text and JSON responses and read the host selection header.
 */
#include "daemon/runtime/routes_body.hpp"
#include "base/text/ascii.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::runtime {
namespace {

// Strips only spaces and tabs at both ends; any other whitespace is kept and makes the media type
// fail to match.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // Everything from the first ';' is dropped (npos keeps the whole value), then case is folded: "
  // Application/Problem+JSON; charset=utf-8" becomes "application/problem+json" and is accepted.
  const auto media = text::lower_ascii(trim(content_type->substr(0, content_type->find(';'))));
  if (media == "application/json") return true;
  return media.starts_with("application/") && media.ends_with("+json");
}

std::expected<ipc::Json, HttpResponse> read_json_body(const HttpRequest& request) {
  if (!is_json_content_type(request.header("content-type"))) {
    return std::unexpected(
        plain_text(415, "Expected request with `Content-Type: application/json`"));
  }
  auto body = ipc::from_text<ipc::Json>(request.body);
  if (!body) {
    return std::unexpected(
        plain_text(400, "Failed to parse the request body as JSON: " + body.error()));
  }
  return std::move(*body);
}

backend_host::DispatchHostSelection host_selection(const HttpRequest& request) {
  return backend_host::DispatchHostSelection::from_header(
      request.header(backend_host::kHostHeader));
}

HttpResponse plain_text(unsigned status, std::string text) {
  HttpResponse response{.status = status, .body = std::move(text)};
  response.headers.push_back({"content-type", "text/plain; charset=utf-8"});
  return response;
}

HttpResponse error_response(const backend_host::DispatchError& error) {
  return HttpResponse::json(backend_host::http_status(error),
                            compact_json(backend_host::error_body(error)));
}

std::string compact_json(const ipc::Json& value) {
  return value.dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
}

}  // namespace kestrelyn::runtime
