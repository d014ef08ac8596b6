#pragma once
// The HTTP requests that deliver one message to one external channel, exactly as each service
// expects them. Every request is a POST; building them touches nothing outside.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/notifier/error.hpp"
#include "core/notifier/web_url.hpp"
#include "ipc-types/alerts/notification_channel.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::notifier {

struct BasicAuth {
  std::string user;
  std::optional<std::string> password;

  friend bool operator==(const BasicAuth&, const BasicAuth&) = default;
};

// Json: sent compact, as application/json. Text: the raw bytes with no content type at all.
// Form: application/x-www-form-urlencoded pairs in order.
struct JsonBody {
  ipc::Json value;
  friend bool operator==(const JsonBody&, const JsonBody&) = default;
};
struct TextBody {
  std::string text;
  friend bool operator==(const TextBody&, const TextBody&) = default;
};
struct FormBody {
  FormPairs fields;
  friend bool operator==(const FormBody&, const FormBody&) = default;
};
using DeliveryRequestBody = std::variant<JsonBody, TextBody, FormBody>;

struct DeliveryRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<BasicAuth> basic_auth;
  DeliveryRequestBody body;
  // The secret this request carries (in its URL or authentication), so that no failure text
  // can show it.
  std::optional<std::string> secret;

  friend bool operator==(const DeliveryRequest&, const DeliveryRequest&) = default;
};

// Where the two services with fixed hosts are reached. The daemon always uses the published
// endpoints; only unit tests put a loopback stand-in here.
struct ServiceEndpoints {
  std::string telegram = "https://api.telegram.org";
  std::string discord = "https://discord.com";
};

// The channel's requests in sending order, with the secret put back where "{{secret_ref}}"
// stands. The built-in desktop channel has none: it is never sent over HTTP from here.
std::expected<std::vector<DeliveryRequest>, NotifierError> prepare_delivery_requests(
    const ipc::NotificationChannelRecord& channel, const std::optional<std::string>& secret, std::string_view title,
    std::string_view body, const ServiceEndpoints& endpoints = {});

}  // namespace kestrelyn::notifier
