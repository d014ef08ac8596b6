/*
 * Builds release-API URLs and fetches release records and small text files through the release
 * HTTP client, turning its failures into installer errors. fetch_release derives the URL from the
 * client's endpoint, allows redirects only to the API's own host, reports a 404 as a missing
 * release named by the URL's last segment, and decodes the body with read_release. fetch_text
 * refuses a URL whose origin is not in the given host list before any request, then passes the
 * same list to the client. Both map every other failure through from_hop_failure.
 */
#include "core/managed_binary/release_lookup.hpp"

#include <fmt/format.h>

namespace kestrelyn::managed_binary {

namespace {

// Cancellation, untrusted hops and file failures keep their own error kinds; transport and status
// failures fall through to a network error whose text gets the prefix (the repo and ": " from
// fetch_release, nothing from fetch_text).
BinaryError from_hop_failure(const HttpFailure& failure, const std::string& prefix) {
  switch (failure.kind) {
    case HttpFailure::Kind::Cancelled: return BinaryError::cancelled();
    case HttpFailure::Kind::UntrustedHop: return BinaryError::untrusted_url(failure.url);
    case HttpFailure::Kind::File: return BinaryError::io_text(failure.text);
    case HttpFailure::Kind::Transport:
    case HttpFailure::Kind::Status: break;
  }
  return BinaryError::network(prefix + failure.text);
}

}  // namespace

std::string release_url(const ReleaseEndpoint& endpoint, const std::string& repo, const std::optional<std::string>& tag) {
  // Example: repo "a/b" with tag "v1" gives "{api_base}/repos/a/b/releases/tags/v1"; without a tag
  // the last segment is "latest".
  if (tag) return fmt::format("{}/repos/{}/releases/tags/{}", endpoint.api_base, repo, *tag);
  return fmt::format("{}/repos/{}/releases/latest", endpoint.api_base, repo);
}

boost::asio::awaitable<std::expected<ReleaseSummary, BinaryError>> fetch_release(ReleaseHttpClient client,
                                                                                std::string repo,
                                                                                std::optional<std::string> tag,
                                                                                async::CancellationToken token) {
  auto url = release_url(client.endpoint(), repo, tag);
  // The API may move a renamed repository; it stays on its own host.
  std::vector<std::string> hosts;
  // When the base yields no host, the list stays empty and the client is given no allowed host.
  if (auto host = origin_host(client.endpoint().api_base)) hosts.push_back(*host);
  auto answer = co_await client.get_text(url, std::move(hosts), std::move(token));
  if (!answer) {
    const auto& failure = answer.error();
    if (failure.kind == HttpFailure::Kind::Status && failure.status == 404) {
      // The last segment is the tag for a tagged lookup and "latest" otherwise, so a missing
      // latest release is reported with tag "latest".
      co_return std::unexpected(BinaryError::release_not_found(repo, url.substr(url.rfind('/') + 1)));
    }
    co_return std::unexpected(from_hop_failure(failure, repo + ": "));
  }
  auto release = read_release(answer->body);
  // A body that arrives but does not decode is still reported as a network error, prefixed "decode
  // release: ".
  if (!release) co_return std::unexpected(BinaryError::network("decode release: " + release.error()));
  co_return std::move(*release);
}

boost::asio::awaitable<std::expected<std::string, BinaryError>> fetch_text(ReleaseHttpClient client, std::string url,
                                                                          std::vector<std::string> hosts,
                                                                          async::CancellationToken token) {
  // The origin check comes first so a disallowed URL is never requested.
  if (!is_origin_allowed(url, hosts)) co_return std::unexpected(BinaryError::untrusted_url(url));
  auto answer = co_await client.get_text(url, std::move(hosts), std::move(token));
  if (!answer) co_return std::unexpected(from_hop_failure(answer.error(), ""));
  co_return std::move(answer->body);
}

}  // namespace kestrelyn::managed_binary
