/*
 * Builds the registry request for each of the three procedures and turns the answer body into a
 * record. Search uses a fixed path, while tags and detail put a validated namespace and name into
 * the path through repository_path. Each procedure sends its GET through the HubClient it is
 * given, passes a client error on as it is, and otherwise parses the whole body with parse_record.
 */
#include "core/hub/api.hpp"

#include <string>
#include <utility>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::hub::api {

namespace {

// These are used when the caller leaves page or page_size unset; both go into the query as decimal
// text.
constexpr std::uint32_t kFirstPage = 1;
constexpr std::uint32_t kPageSize = 25;

// Any reader failure becomes InvalidResponse, carrying the reader's own message.
template <class T>
std::expected<T, HubError> parse_record(std::string_view body) {
  auto parsed = ipc::from_text<T>(body);
  if (!parsed) return std::unexpected(HubError::invalid_response(std::move(parsed).error()));
  return std::move(*parsed);
}

std::expected<std::string, HubError> repository_path(const std::string& namespace_,
                                                     const std::string& name,
                                                     std::string_view tail) {
  // Both segments are checked before any text is joined, so a namespace like "a/b" or ".." never
  // reaches the path; the first failing segment is the error reported.
  auto first = validate_segment(namespace_);
  if (!first) return std::unexpected(std::move(first).error());
  auto second = validate_segment(name);
  if (!second) return std::unexpected(std::move(second).error());
  std::string path = "/repositories/";
  path += namespace_;
  path += '/';
  path += name;
  // tail starts with a slash. Example: namespace "acme", name "web" and tail "/tags/" give
  // "/repositories/acme/web/tags/".
  path += tail;
  return path;
}

}  // namespace

std::expected<void, HubError> validate_segment(std::string_view segment) {
  // The loop does not stop at the first bad character, but valid only ever drops to false, so the
  // outcome is the same. Example: "a..b" fails on the ".." check although every character is
  // allowed, and "" fails before the loop runs.
  bool valid = !segment.empty() && segment.find("..") == std::string_view::npos;
  for (char c : segment) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed) valid = false;
  }
  if (!valid) return std::unexpected(HubError::invalid_input("invalid segment: " + std::string(segment)));
  return {};
}

std::expected<ipc::HubSearchResponse, HubError> parse_search_response(std::string_view body) {
  return parse_record<ipc::HubSearchResponse>(body);
}

std::expected<ipc::HubTagsResponse, HubError> parse_tags_response(std::string_view body) {
  return parse_record<ipc::HubTagsResponse>(body);
}

std::expected<ipc::HubImageDetail, HubError> parse_image_detail_response(std::string_view body) {
  return parse_record<ipc::HubImageDetail>(body);
}

boost::asio::awaitable<std::expected<ipc::HubSearchResponse, HubError>> hub_search(
    client::HubClient client, ipc::HubSearchParams params, async::CancellationToken token) {
  client::QueryPairs query{
      {"query", std::move(params.query)},
      {"page", std::to_string(params.page.value_or(kFirstPage))},
      {"page_size", std::to_string(params.page_size.value_or(kPageSize))},
  };
  // The search text travels in the form-encoded query, not in the path, so it needs no segment
  // check.
  std::string path = "/search/repositories/";
  auto body = co_await client.get(std::move(path), std::move(query), std::move(token));
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return parse_search_response(*body);
}

boost::asio::awaitable<std::expected<ipc::HubTagsResponse, HubError>> hub_image_tags(
    client::HubClient client, ipc::HubTagsParams params, async::CancellationToken token) {
  auto path = repository_path(params.namespace_, params.name, "/tags/");
  if (!path) co_return std::unexpected(std::move(path).error());
  client::QueryPairs query{
      {"page", std::to_string(params.page.value_or(kFirstPage))},
      {"page_size", std::to_string(params.page_size.value_or(kPageSize))},
      {"ordering", "last_updated"},
  };
  auto body = co_await client.get(std::move(*path), std::move(query), std::move(token));
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return parse_tags_response(*body);
}

boost::asio::awaitable<std::expected<ipc::HubImageDetail, HubError>> hub_image_detail(
    client::HubClient client, ipc::HubImageDetailParams params, async::CancellationToken token) {
  auto path = repository_path(params.namespace_, params.name, "/");
  if (!path) co_return std::unexpected(std::move(path).error());
  // An empty query still goes through request_url, which then appends no parameters.
  client::QueryPairs no_query;
  auto body = co_await client.get(std::move(*path), std::move(no_query), std::move(token));
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return parse_image_detail_response(*body);
}

}  // namespace kestrelyn::hub::api
