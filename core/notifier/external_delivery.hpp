#pragma once
// Sending one message to one external channel: its requests in order, one after the other; the
// first transport failure or status of 400 and above ends the delivery, and later requests are
// not sent. Nothing is retried.
//
// A redirect is followed only within the request's origin (scheme, host and port), at most a few
// times, so credentials never travel to a host the user did not name; a redirect elsewhere fails
// the delivery with its status. Failure texts never show a URL or a secret.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/notifier/delivery_request.hpp"
#include "core/notifier/error.hpp"
#include "core/notifier/http_transfer.hpp"
#include "ipc-types/alerts/notification_channel.hpp"

namespace kestrelyn::notifier {

struct DeliverySettings {
  ServiceEndpoints endpoints;
  TransferLimits limits;
  int max_redirects = 5;
};

// Every request sent and answered below 400: success. Otherwise an Http error.
boost::asio::awaitable<std::expected<void, NotifierError>> send_delivery_requests(std::vector<DeliveryRequest> requests,
                                                                                  DeliverySettings settings,
                                                                                  async::CancellationToken token);

// Builds the channel's requests (a failure there sends nothing) and sends them.
boost::asio::awaitable<std::expected<void, NotifierError>> dispatch_external_message(
    ipc::NotificationChannelRecord channel, std::optional<std::string> secret, std::string title, std::string body,
    DeliverySettings settings, async::CancellationToken token);

// Whether `next` has the scheme, host and port of `current`.
bool same_origin(const std::string& current, const std::string& next);

}  // namespace kestrelyn::notifier
