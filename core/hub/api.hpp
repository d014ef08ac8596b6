#pragma once
// The three registry search procedures: repositories matching a text, the tags of a repository,
// and a repository's description, read from the registry's JSON into our records.

#include <expected>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/hub/client.hpp"
#include "core/hub/error.hpp"
#include "ipc-types/hub/hub_image_detail.hpp"
#include "ipc-types/hub/hub_image_detail_params.hpp"
#include "ipc-types/hub/hub_search_params.hpp"
#include "ipc-types/hub/hub_search_response.hpp"
#include "ipc-types/hub/hub_tags_params.hpp"
#include "ipc-types/hub/hub_tags_response.hpp"

namespace kestrelyn::hub::api {

// GET /search/repositories/ with query, page (1) and page_size (25); the query is sent as it is,
// also when empty.
boost::asio::awaitable<std::expected<ipc::HubSearchResponse, HubError>> hub_search(
    client::HubClient client, ipc::HubSearchParams params, async::CancellationToken token);

// GET /repositories/{namespace}/{name}/tags/ with page, page_size and ordering=last_updated.
boost::asio::awaitable<std::expected<ipc::HubTagsResponse, HubError>> hub_image_tags(
    client::HubClient client, ipc::HubTagsParams params, async::CancellationToken token);

// GET /repositories/{namespace}/{name}/.
boost::asio::awaitable<std::expected<ipc::HubImageDetail, HubError>> hub_image_detail(
    client::HubClient client, ipc::HubImageDetailParams params, async::CancellationToken token);

// A path segment we put into a URL: not empty, no "..", only ASCII letters, digits, "-", "."
// and "_". Anything else is InvalidInput "invalid segment: {segment}".
std::expected<void, HubError> validate_segment(std::string_view segment);

// The whole body as one JSON document of the record; InvalidResponse with the reader's message.
std::expected<ipc::HubSearchResponse, HubError> parse_search_response(std::string_view body);
std::expected<ipc::HubTagsResponse, HubError> parse_tags_response(std::string_view body);
std::expected<ipc::HubImageDetail, HubError> parse_image_detail_response(std::string_view body);

}  // namespace kestrelyn::hub::api
