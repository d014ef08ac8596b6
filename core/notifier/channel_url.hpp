#pragma once
// Channel URLs: what a user submits (with the channel's secret inside) and what is stored (the
// same URL with "{{secret_ref}}" where the secret was). The scheme names the service: "telegram",
// "discord", "ntfy", "gotify", or "generic", "generic+http" and "generic+https" for any webhook.
// Pure functions; nothing here touches the network, the database or the secret file.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notifier/error.hpp"
#include "core/notifier/web_url.hpp"
#include "ipc-types/alerts/notification_channel.hpp"

namespace kestrelyn::notifier {

inline constexpr std::string_view kSecretPlaceholder = "{{secret_ref}}";

struct ParsedChannelUrl {
  std::string redacted_url;           // never holds the secret
  std::optional<std::string> secret;  // none for webhooks and an ntfy URL without password
  ipc::ChannelKind kind{ipc::ChannelKind::Webhook};  // never System

  friend bool operator==(const ParsedChannelUrl&, const ParsedChannelUrl&) = default;
};

// Validates a submitted URL, cuts its secret out and gives the URL to store. Failures are
// InvalidUrl (labelled "notification") or InvalidInput with the rule that was broken.
std::expected<ParsedChannelUrl, NotifierError> parse_channel_url(std::string_view text);

// The URL parsed for sending; a failure is InvalidUrl with `label`.
std::expected<WebUrl, NotifierError> parse_labelled(std::string_view text, std::string_view label);

// The decoded value of the first query pair whose decoded key equals `name` under ASCII case
// folding; an empty value is present.
std::optional<std::string> query_value(const WebUrl& url, std::string_view name);

// Title and body trimmed of white space, joined by one line feed when both are left.
std::string format_message(std::string_view title, std::string_view body);

// Host and, when the URL names one, ":port"; never the user name or password.
std::expected<std::string, NotifierError> authority_without_userinfo(const WebUrl& url, std::string_view label);

// The non-empty path segments, percent-encoded as kept; none at all is "Missing {label} path in
// notification URL".
std::expected<std::vector<std::string>, NotifierError> non_empty_path_segments(const WebUrl& url,
                                                                                std::string_view label);

// The real HTTP target of an ntfy, Gotify or generic URL: "http" or "https" as the "scheme" or
// "disabletls" query keys or the scheme decide, the authority (with the user info when asked
// and present), the path ("/" when empty) and the query without those two keys.
std::expected<std::string, NotifierError> materialize_delivery_target(const WebUrl& url, bool include_userinfo);

}  // namespace kestrelyn::notifier
