/*
 * Turns a channel's delivery requests into HTTP exchanges and sends them in order. A same-origin
 * redirect is followed by rewriting the exchange's URL and sending it again.
 * dispatch_external_message builds the requests and hands them to send_delivery_requests. That
 * function stops at the first failure and turns it into an Http error, whose text comes from
 * status_text or from the transport failure with the request's secret masked.
 */
#include "core/notifier/external_delivery.hpp"

#include <fmt/format.h>

#include "base/text/base64.hpp"
#include "core/notifier/web_url.hpp"

namespace kestrelyn::notifier {

namespace {

// Every delivery is a POST, and the body variant picks the content type. JSON is dumped, form
// fields are encoded, and plain text leaves content_type unset, so no Content-Type goes out.
HttpExchange exchange_of(const DeliveryRequest& request) {
  HttpExchange exchange{.method = "POST", .url = request.url, .headers = request.headers};
  if (request.basic_auth) {
    // Basic authentication: user and password joined by a colon, then base64-encoded into the
    // header.
    const auto credentials = request.basic_auth->user + ":" + request.basic_auth->password.value_or("");
    exchange.headers.emplace_back("Authorization", "Basic " + base::text::base64_encode(credentials));
  }
  if (const auto* json = std::get_if<JsonBody>(&request.body)) {
    exchange.body = json->value.dump();
    exchange.content_type = "application/json";
  } else if (const auto* form = std::get_if<FormBody>(&request.body)) {
    exchange.body = form_serialize(form->fields);
    exchange.content_type = "application/x-www-form-urlencoded";
  } else {
    exchange.body = std::get<TextBody>(request.body).text;
  }
  return exchange;
}

// A transport failure's text with any copy of the secret blotted out, in case the transfer
// library ever quotes the request.
std::string without_secret(std::string text, const std::optional<std::string>& secret) {
  if (!secret || secret->empty()) return text;
  std::size_t at = 0;
  // Each match becomes three asterisks and the search resumes after them. For the text "a=KEY
  // b=KEY" and the secret KEY, the result is "a=*** b=***".
  while ((at = text.find(*secret, at)) != std::string::npos) {
    text.replace(at, secret->size(), "***");
    at += 3;
  }
  return text;
}

}  // namespace

bool same_origin(const std::string& current, const std::string& next) {
  auto from = parse_web_url(current);
  auto to = parse_web_url(next);
  // A URL that fails to parse, or one without a host, is never the same origin, so such a redirect
  // is refused.
  if (!from || !to || !from->host || !to->host) return false;
  return from->scheme == to->scheme && *from->host == *to->host && from->port == to->port;
}

boost::asio::awaitable<std::expected<void, NotifierError>> send_delivery_requests(std::vector<DeliveryRequest> requests,
                                                                                  DeliverySettings settings,
                                                                                  async::CancellationToken token) {
  for (const auto& request : requests) {
    auto exchange = exchange_of(request);
    for (int redirects = 0;; ++redirects) {
      // A copy is sent so that exchange keeps its URL for the origin check and can be rewritten
      // for the next hop.
      auto current = exchange;
      auto answered = co_await perform_exchange(std::move(current), settings.limits, token);
      if (!answered) {
        co_return std::unexpected(
            NotifierError::http("notification request failed: " + without_secret(answered.error(), request.secret)));
      }
      const unsigned status = answered->status;
      // A 3xx answer without a location falls through to the status checks below and counts as
      // success.
      if (status >= 300 && status < 400 && answered->location) {
        if (!same_origin(exchange.url, *answered->location)) {
          co_return std::unexpected(NotifierError::http(fmt::format(
              "notification service answered {} with a redirect to another origin, which is not followed",
              status_text(status))));
        }
        // With max_redirects of 5, redirects is 0 at the first redirect and 5 at the sixth, so
        // five hops are followed and the sixth fails.
        if (redirects >= settings.max_redirects) {
          co_return std::unexpected(NotifierError::http(
              fmt::format("notification service answered {} after {} redirects", status_text(status), redirects)));
        }
        exchange.url = *answered->location;
        continue;
      }
      if (status >= 400) {
        co_return std::unexpected(
            NotifierError::http(fmt::format("notification service answered {}", status_text(status))));
      }
      break;
    }
  }
  co_return std::expected<void, NotifierError>{};
}

boost::asio::awaitable<std::expected<void, NotifierError>> dispatch_external_message(
    ipc::NotificationChannelRecord channel, std::optional<std::string> secret, std::string title, std::string body,
    DeliverySettings settings, async::CancellationToken token) {
  auto requests = prepare_delivery_requests(channel, secret, title, body, settings.endpoints);
  if (!requests) co_return std::unexpected(std::move(requests).error());
  auto sending = send_delivery_requests(std::move(*requests), std::move(settings), std::move(token));
  auto sent = co_await std::move(sending);
  co_return sent;
}

}  // namespace kestrelyn::notifier
