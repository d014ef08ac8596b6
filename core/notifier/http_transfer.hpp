#pragma once
// One HTTP exchange of the notifier, run with libcurl on the blocking pool: deliveries to the
// services and the relay to the desktop application. Redirects are never followed here (the
// caller decides whether a redirect may be followed), every transfer has a connect and a total
// time-out, and a cancelled token ends the transfer within about a second.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"

namespace kestrelyn::notifier {

struct TransferLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  // What is kept of an answer's body; the rest is read and dropped.
  std::size_t max_body{64 * 1024};
};

struct HttpExchange {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // When a body is sent without a content type of our own, none is sent at all (libcurl would
  // otherwise call every POST body a form).
  std::optional<std::string> content_type;
};

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
  // Where a redirect points, made absolute against the request URL.
  std::optional<std::string> location;
};

// The status with its standard reason phrase: "401 Unauthorized".
std::string status_text(unsigned status);

// The answer, or libcurl's text for a transport failure, a time-out or a cancellation. The
// text never holds the request URL.
boost::asio::awaitable<std::expected<HttpAnswer, std::string>> perform_exchange(HttpExchange exchange,
                                                                                TransferLimits limits,
                                                                                async::CancellationToken token);

}  // namespace kestrelyn::notifier
