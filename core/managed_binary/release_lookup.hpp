#pragma once
// The release-metadata requests and the checksum-list request, with their failures in the
// installer's terms.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/managed_binary/error.hpp"
#include "core/managed_binary/http_client.hpp"
#include "core/managed_binary/release.hpp"

namespace kestrelyn::managed_binary {

// "/repos/{repo}/releases/tags/{tag}" below the API base, or "/repos/{repo}/releases/latest"
// without a tag.
std::string release_url(const ReleaseEndpoint& endpoint, const std::string& repo, const std::optional<std::string>& tag);

// The release record; 404 is ReleaseNotFound with the URL's last segment as the tag.
boost::asio::awaitable<std::expected<ReleaseSummary, BinaryError>> fetch_release(ReleaseHttpClient client,
                                                                                std::string repo,
                                                                                std::optional<std::string> tag,
                                                                                async::CancellationToken token);

// A checksum list or other small text from an allowed host.
boost::asio::awaitable<std::expected<std::string, BinaryError>> fetch_text(ReleaseHttpClient client, std::string url,
                                                                          std::vector<std::string> hosts,
                                                                          async::CancellationToken token);

}  // namespace kestrelyn::managed_binary
