#pragma once
// A small client of the public registry's search API: GET requests below one base address,
// answered with the body of a 200 or a HubError. Built fresh for every procedure call.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/hub/error.hpp"

namespace kestrelyn::hub::client {

struct HubClientOptions {
  // The registry is a service on the internet: a call that hangs must not hold a procedure
  // forever.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::size_t max_body{16 * 1024 * 1024};
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class HubClient {
 public:
  static constexpr std::string_view kDefaultBaseUrl = "https://hub.docker.com/v2";
  static constexpr std::string_view kBaseUrlVariable = "KESTRELYN_HUB_BASE_URL";

  explicit HubClient(std::string base_url = std::string(kDefaultBaseUrl),
                     HubClientOptions options = {});

  // The base address from KESTRELYN_HUB_BASE_URL, taken verbatim when it is set and UTF-8,
  // else the built-in one. Read anew for every call.
  static HubClient from_environment(HubClientOptions options = {});

  const std::string& base_url() const { return base_url_; }

  // GET base URL + `path` (nothing added or removed between them) with `query` form-encoded.
  // The body of a 200 as text; 404, 429 and every other status as their errors. The transfer
  // runs on the blocking pool.
  boost::asio::awaitable<std::expected<std::string, HubError>> get(
      std::string path, QueryPairs query, async::CancellationToken token) const;

 private:
  std::string base_url_;
  HubClientOptions options_;
};

// The request URL: `base_url` immediately followed by `path`, then the form-encoded query
// (spaces as "+"). A base that is not a URL is a Network error.
std::expected<std::string, HubError> request_url(std::string_view base_url, std::string_view path,
                                                 const QueryPairs& query);

// A body as text in the charset its Content-Type names (UTF-8 when it names none or one we do
// not know), invalid sequences replaced.
std::string body_text(std::string_view bytes, std::string_view content_type);

}  // namespace kestrelyn::hub::client
