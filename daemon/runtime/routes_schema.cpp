// GET /v1/schema and /v1/schema/{rpc}: the schema document, or with ?format=mcp-tools the
// tool export. Neither keeps the daemon awake.

#include <optional>
#include <string>
#include <variant>

#include <boost/url/params_view.hpp>
#include <boost/url/pct_string_view.hpp>

#include "core/backend_host/schema.hpp"
#include "daemon/runtime/routes_body.hpp"
#include "daemon/runtime/routes_parts.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::runtime {
namespace {

namespace bh = backend_host;

struct SchemaQuery {
  std::optional<std::string> format;

  // Any other format value, including an empty one from a bare "format" key, falls back to the
  // schema document.
  bool wants_tools() const { return format && *format == "mcp-tools"; }
};

// Unknown keys are ignored; "format" given twice is refused, as is broken percent-encoding.
std::expected<SchemaQuery, std::string> read_query(std::string_view query) {
  // Broken percent-encoding anywhere in the query, e.g. "x=%zz", is refused before any key is
  // read, even under an unknown key.
  auto checked = boost::urls::make_pct_string_view(query);
  if (!checked) return std::unexpected(checked.error().message());
  SchemaQuery read;
  for (auto param : boost::urls::params_view(query)) {
    if (param.key != "format") continue;
    // A second "format" is refused even when both values agree, e.g. "format=a&format=a".
    if (read.format) return std::unexpected(std::string("duplicate field `format`"));
    // "?format" with no '=' reads as an empty format, which still counts for the duplicate check.
    read.format = param.has_value ? std::string(param.value) : std::string();
  }
  return read;
}

HttpResponse query_refusal(const std::string& reason) {
  return plain_text(400, "Failed to deserialize query string: " + reason);
}

template <class T>
HttpResponse schema_response(const T& payload) {
  return HttpResponse::json(200, ipc::to_compact(payload));
}

boost::asio::awaitable<HttpResponse> whole_schema(HttpRequest request, async::CancellationToken) {
  auto query = read_query(request.query);
  if (!query) co_return query_refusal(query.error());
  if (query->wants_tools()) co_return schema_response(bh::tools_export());
  co_return schema_response(bh::schema_document());
}

boost::asio::awaitable<HttpResponse> one_schema(HttpRequest request, async::CancellationToken) {
  // The segment is percent-decoded before lookup, so /v1/schema/list%5Fcontainer names
  // list_container; bad escapes give 400 before the query is read.
  const std::string captured = request.capture.value_or("");
  auto segment = boost::urls::make_pct_string_view(captured);
  if (!segment) co_return plain_text(400, "Invalid URL: " + segment.error().message());
  const std::string rpc = segment->decode();
  auto query = read_query(request.query);
  if (!query) co_return query_refusal(query.error());
  // With the tools format, an rpc without a tool export is 404 even if it has a schema document;
  // without it, only the schema document is looked up.
  if (query->wants_tools()) {
    auto tools = bh::tool_export_for_rpc(rpc);
    if (!tools) co_return HttpResponse::empty(404);
    co_return schema_response(*tools);
  }
  auto command = bh::schema_document_for_rpc(rpc);
  if (!command) co_return HttpResponse::empty(404);
  co_return schema_response(*command);
}

}  // namespace

void add_schema_routes(Router& router) {
  // Plain function pointers convert to UnaryHandler; the handlers ignore the token since they
  // answer without waiting on anything.
  router.add_unary("GET", "/v1/schema", RouteActivity::None, &whole_schema);
  router.add_unary("GET", "/v1/schema/{rpc}", RouteActivity::None, &one_schema);
}

}  // namespace kestrelyn::runtime
