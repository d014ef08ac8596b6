/*
 * Turns a stored channel record and its secret into the POST requests that deliver one message.
 * prepare_delivery_requests checks the kind, the secret and the stored URL, then hands the
 * redacted URL to one builder per service. Each builder puts the secret back, parses the result
 * with parse_labelled and shapes the URL, headers, authentication and body the way its service
 * expects. Each request records in its secret field the token or URL password it carries, if any.
 * The desktop kind yields an empty list.
 */
#include "core/notifier/delivery_request.hpp"

#include <fmt/format.h>

#include "base/text/unicode_space.hpp"
#include "core/notifier/channel_url.hpp"

namespace kestrelyn::notifier {

namespace {

using ipc::ChannelKind;

std::string with_secret(std::string_view stored, std::string_view secret) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const auto found = stored.find(kSecretPlaceholder, at);
    // A substr from npos copies the rest of the text, so the last piece is appended before the
    // loop stops.
    out += stored.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at);
    if (found == std::string_view::npos) break;
    out += secret;
    // Searching resumes after the placeholder, so placeholder text inside the secret itself is not
    // expanded again.
    at = found + kSecretPlaceholder.size();
  }
  return out;
}

// A line break in a header value would end the header and start another of the sender's
// choosing; titles come from rule names that users type.
std::string header_value(std::string_view text) {
  // Each CR, LF or NUL becomes one space, so the length stays the same; other control bytes pass
  // through.
  std::string out(text);
  for (auto& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// Unlike query_value, keys compare byte for byte with no case folding; the first match wins, and a
// present but empty value comes back as an empty string.
std::optional<std::string> first_exact_value(const WebUrl& url, std::string_view name) {
  if (!url.query) return std::nullopt;
  for (auto& [key, value] : form_pairs(*url.query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

// Builds one sendMessage request per chat id in the comma-separated chats value, in the order
// given, each posting the same formatted message.
std::expected<std::vector<DeliveryRequest>, NotifierError> telegram(const std::string& stored,
                                                                    const std::string& secret,
                                                                    std::string_view title, std::string_view body,
                                                                    const ServiceEndpoints& endpoints) {
  auto url = parse_labelled(with_secret(stored, secret), "telegram");
  if (!url) return std::unexpected(std::move(url).error());
  // Only the exact lower-case key counts, so "Chats=" reads as missing.
  auto chats = first_exact_value(*url, "chats");
  if (!chats) return std::unexpected(NotifierError::invalid_input("Telegram notification URL is missing chats"));
  const auto message = format_message(title, body);
  std::vector<DeliveryRequest> requests;
  std::string_view rest(*chats);
  while (true) {
    const auto comma = rest.find(',');
    // Entries are trimmed and empty ones skipped: "1, ,2," yields requests for "1" and "2" only.
    const auto chat = base::text::trim_unicode_space(rest.substr(0, comma));
    if (!chat.empty()) {
      // The token goes into the path after "bot"; the host of the stored URL is not used, only
      // endpoints.telegram.
      requests.push_back({fmt::format("{}/bot{}/sendMessage", endpoints.telegram, secret),
                          {},
                          std::nullopt,
                          JsonBody{ipc::Json{{"chat_id", std::string(chat)}, {"text", message}}},
                          secret});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Reached when the chats value holds only commas or white space.
  if (requests.empty()) return std::unexpected(NotifierError::invalid_input("Telegram notification URL must include at least one chat id"));
  return requests;
}

// The stored URL's host is the webhook id and the secret is the token; the request goes to
// endpoints.discord, not to that host.
std::expected<std::vector<DeliveryRequest>, NotifierError> discord(const std::string& stored,
                                                                   const std::string& secret,
                                                                   std::string_view title, std::string_view body,
                                                                   const ServiceEndpoints& endpoints) {
  auto url = parse_labelled(with_secret(stored, secret), "discord");
  if (!url) return std::unexpected(std::move(url).error());
  if (!url->host) return std::unexpected(NotifierError::invalid_input("Discord notification URL is missing a webhook id"));
  std::vector<DeliveryRequest> requests;
  requests.push_back(
      {fmt::format("{}/api/webhooks/{}/{}", endpoints.discord, host_to_string(*url->host), secret),
       {},
       std::nullopt,
       JsonBody{ipc::Json{{"content", format_message(title, body)}}},
       secret});
  return requests;
}

std::expected<std::vector<DeliveryRequest>, NotifierError> ntfy(const std::string& stored,
                                                                const std::optional<std::string>& secret,
                                                                std::string_view title, std::string_view body) {
  // The only builder with an optional secret: without one the stored URL is parsed as it stands.
  auto url = parse_labelled(secret ? with_secret(stored, *secret) : stored, "ntfy");
  if (!url) return std::unexpected(std::move(url).error());
  // User info is left out of the target and sent as Basic authentication instead; the title
  // travels in a Title header and the body as plain text.
  auto target = materialize_delivery_target(*url, false);
  if (!target) return std::unexpected(std::move(target).error());
  std::optional<BasicAuth> auth;
  // Authentication is set when either a user name or a password is present; a URL with neither
  // sends none.
  if (!url->username.empty() || url->password) auth = BasicAuth{url->username, url->password};
  std::vector<DeliveryRequest> requests;
  // The URL password, not the secret argument, is recorded, since it is what this request carries.
  requests.push_back({std::move(*target),
                      {{"Title", header_value(title)}},
                      std::move(auth),
                      TextBody{std::string(body)},
                      url->password});
  return requests;
}

std::expected<std::vector<DeliveryRequest>, NotifierError> gotify(const std::string& stored,
                                                                  const std::string& secret,
                                                                  std::string_view title, std::string_view body) {
  auto url = parse_labelled(with_secret(stored, secret), "gotify");
  if (!url) return std::unexpected(std::move(url).error());
  auto target_text = materialize_delivery_target(*url, false);
  if (!target_text) return std::unexpected(std::move(target_text).error());
  // The materialized target is parsed again so that its scheme, authority and path, chosen after
  // the scheme and disabletls keys, can be taken apart.
  auto target = parse_labelled(*target_text, "gotify delivery target");
  if (!target) return std::unexpected(std::move(target).error());
  auto authority = authority_without_userinfo(*target, "gotify");
  if (!authority) return std::unexpected(std::move(authority).error());
  auto segments = non_empty_path_segments(*target, "gotify");
  if (!segments) return std::unexpected(std::move(segments).error());
  // The last segment is the token itself: it travels in the query, never in the path.
  std::string path = "/message";
  // Example: segments ["gotify", "TOKEN"] give "/gotify/message"; a single segment gives
  // "/message".
  if (segments->size() > 1) {
    std::string leading;
    for (std::size_t i = 0; i + 1 < segments->size(); ++i) leading += (i == 0 ? "" : "/") + (*segments)[i];
    path = fmt::format("/{}/message", leading);
  }
  std::vector<DeliveryRequest> requests;
  // Only the scheme, the authority without user info and the derived path carry over; other query
  // keys of the target are dropped.
  requests.push_back({fmt::format("{}://{}{}?token={}", target->scheme, *authority, path, secret),
                      {},
                      std::nullopt,
                      FormBody{{{"title", std::string(title)}, {"message", std::string(body)}}},
                      secret});
  return requests;
}

std::expected<std::vector<DeliveryRequest>, NotifierError> webhook(const std::string& stored,
                                                                   std::string_view title, std::string_view body) {
  // The stored URL is used as is, without with_secret; the target keeps its user info, and the
  // title and body go unformatted as two JSON fields.
  auto url = parse_labelled(stored, "generic webhook");
  if (!url) return std::unexpected(std::move(url).error());
  auto target = materialize_delivery_target(*url, true);
  if (!target) return std::unexpected(std::move(target).error());
  std::vector<DeliveryRequest> requests;
  requests.push_back({std::move(*target),
                      {},
                      std::nullopt,
                      JsonBody{ipc::Json{{"title", std::string(title)}, {"body", std::string(body)}}},
                      url->password});
  return requests;
}

}  // namespace

std::expected<std::vector<DeliveryRequest>, NotifierError> prepare_delivery_requests(
    const ipc::NotificationChannelRecord& channel, const std::optional<std::string>& secret, std::string_view title,
    std::string_view body, const ServiceEndpoints& endpoints) {
  // Checks run in this order before any parsing: the desktop kind returns an empty list, then a
  // missing or empty secret fails for Telegram, Discord and Gotify, then a missing stored URL
  // fails.
  if (channel.kind == ChannelKind::System) return std::vector<DeliveryRequest>{};
  // Ntfy and webhooks may go without a secret; whatever is given is passed on.
  const bool needs_secret = channel.kind == ChannelKind::Telegram || channel.kind == ChannelKind::Discord || channel.kind == ChannelKind::Gotify;
  if (needs_secret && (!secret || secret->empty())) {
    const char* what = channel.kind == ChannelKind::Telegram  ? "Telegram token"
                       : channel.kind == ChannelKind::Discord ? "Discord webhook token"
                                                       : "Gotify token";
    return std::unexpected(NotifierError::invalid_input(fmt::format("Missing {}", what)));
  }
  if (!channel.redacted_url) {
    return std::unexpected(NotifierError::invalid_input(fmt::format("Notification channel {} is missing a redacted URL", channel.id)));
  }
  const auto& stored = *channel.redacted_url;
  switch (channel.kind) {
    // Dereferencing the secret for these three kinds rests on the check above.
    case ChannelKind::Telegram: return telegram(stored, *secret, title, body, endpoints);
    case ChannelKind::Discord: return discord(stored, *secret, title, body, endpoints);
    case ChannelKind::Ntfy: return ntfy(stored, secret, title, body);
    case ChannelKind::Gotify: return gotify(stored, *secret, title, body);
    case ChannelKind::Webhook: return webhook(stored, title, body);
    case ChannelKind::System: break;
  }
  // Reached only when the kind holds a value outside the listed enumerators.
  return std::vector<DeliveryRequest>{};
}

}  // namespace kestrelyn::notifier
