/*
 * Parses notification URLs for ntfy, gotify, discord, telegram and generic webhooks into a stored
 * form whose secret is replaced by kSecretPlaceholder, with the secret returned separately, and
 * rebuilds a delivery URL from a parsed WebUrl. parse_channel_url dispatches on the scheme to one
 * parser per kind, each checking the parts that kind needs and reporting invalid input otherwise.
 * materialize_delivery_target chooses http or https from the scheme or disabletls query options or
 * the generic+ transport, strips those options from the query and can restore the user info.
 */
#include "core/notifier/channel_url.hpp"

#include <fmt/format.h>

#include "base/text/unicode_space.hpp"

namespace kestrelyn::notifier {

namespace {

// Only ASCII A–Z are folded; every other byte, including UTF-8 sequences, is left unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

NotifierError invalid(std::string message) { return NotifierError::invalid_input(std::move(message)); }

std::string query_part(const WebUrl& url) {
  // An absent or empty query adds nothing, so no lone "?" is produced.
  if (!url.query || url.query->empty()) return {};
  return "?" + *url.query;
}

// Example: port 8080 gives ":8080"; no port gives an empty string.
std::string port_suffix(const WebUrl& url) { return url.port ? fmt::format(":{}", *url.port) : std::string{}; }

// The first pair whose key is exactly `name`, decoded.
std::optional<std::string> exact_query_value(const WebUrl& url, std::string_view name) {
  // Key match is case-sensitive, unlike query_value, so telegram's "chats" must be spelt exactly.
  if (!url.query) return std::nullopt;
  for (auto& [key, value] : form_pairs(*url.query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::expected<ParsedChannelUrl, NotifierError> parse_ntfy(const WebUrl& url) {
  if (!url.host) return std::unexpected(invalid("Missing ntfy host in notification URL"));
  std::string authority;
  if (!url.username.empty()) {
    authority = url.username;
    if (url.password) authority += ":" + std::string(kSecretPlaceholder);
    authority += "@" + host_to_string(*url.host);
  } else if (url.password) {
    return std::unexpected(invalid("Missing username in ntfy notification URL"));
  } else {
    authority = host_to_string(*url.host);
  }
  authority += port_suffix(url);
  // A path of just "/" has no topic and is refused like an empty one.
  if (url.path.empty() || url.path == "/") return std::unexpected(invalid("Missing ntfy topic in notification URL"));
  return ParsedChannelUrl{fmt::format("ntfy://{}{}", authority, url.path) + query_part(url), url.password,
                          ipc::ChannelKind::Ntfy};
}

std::expected<ParsedChannelUrl, NotifierError> parse_gotify(const WebUrl& url) {
  // User info is dropped from the stored URL, so gotify's only secret is the token in the path.
  auto authority = authority_without_userinfo(url, "gotify");
  if (!authority) return std::unexpected(std::move(authority).error());
  auto segments = non_empty_path_segments(url, "gotify token");
  if (!segments) return std::unexpected(std::move(segments).error());
  // The last non-empty path segment is the token: "/api/tok" gives secret "tok" and stored path
  // "api/<placeholder>".
  std::string secret = std::move(segments->back());
  segments->back() = std::string(kSecretPlaceholder);
  std::string path;
  // Segments are rejoined with single slashes, so empty segments in the input (as in "//a//b") do
  // not survive.
  for (const auto& segment : *segments) path += (path.empty() ? "" : "/") + segment;
  return ParsedChannelUrl{fmt::format("gotify://{}/{}", *authority, path) + query_part(url), std::move(secret),
                          ipc::ChannelKind::Gotify};
}

std::expected<ParsedChannelUrl, NotifierError> parse_discord(const WebUrl& url) {
  // The user name is the webhook token and the host is the webhook id; the stored URL keeps only
  // the id.
  if (url.username.empty()) return std::unexpected(invalid("Missing discord secret in notification URL"));
  if (!url.host) return std::unexpected(invalid("Missing discord webhook id host in notification URL"));
  // Only the user name is the token; a password, if any, is dropped and never stored.
  return ParsedChannelUrl{
      fmt::format("discord://{}@{}", kSecretPlaceholder, host_to_string(*url.host)) + query_part(url),
      url.username, ipc::ChannelKind::Discord};
}

std::expected<ParsedChannelUrl, NotifierError> parse_telegram(const WebUrl& url) {
  if (url.username.empty()) return std::unexpected(invalid("Missing telegram secret in notification URL"));
  std::string secret = url.username;
  // The user name and optional password, joined by ":", together form the secret.
  if (url.password) secret += ":" + *url.password;
  if (!url.host) return std::unexpected(invalid("Missing telegram host in notification URL"));
  if (host_to_string(*url.host) != "telegram") {
    return std::unexpected(invalid("Telegram notification URL must use telegram as the host"));
  }
  // Only the chats value is kept in the stored URL; every other query pair is dropped.
  auto chats = exact_query_value(url, "chats");
  // A chats parameter that is present but empty is refused like a missing one.
  if (!chats || chats->empty()) return std::unexpected(invalid("Missing chats parameter in telegram notification URL"));
  return ParsedChannelUrl{fmt::format("telegram://{}@telegram?chats={}", kSecretPlaceholder, *chats),
                          std::move(secret), ipc::ChannelKind::Telegram};
}

std::expected<ParsedChannelUrl, NotifierError> parse_generic(const WebUrl& url) {
  // Other generic+ transports are refused; generic channels carry no secret and their user info is
  // dropped by authority_without_userinfo.
  if (url.scheme != "generic" && url.scheme != "generic+http" && url.scheme != "generic+https") {
    return std::unexpected(invalid("Unsupported generic notification transport: " + url.scheme));
  }
  auto authority = authority_without_userinfo(url, "generic webhook");
  if (!authority) return std::unexpected(std::move(authority).error());
  // An empty path is stored as "/".
  const std::string path = url.path.empty() ? "/" : url.path;
  return ParsedChannelUrl{fmt::format("{}://{}{}", url.scheme, *authority, path) + query_part(url), std::nullopt,
                          ipc::ChannelKind::Webhook};
}

}  // namespace

std::expected<WebUrl, NotifierError> parse_labelled(std::string_view text, std::string_view label) {
  auto url = parse_web_url(text);
  if (!url) return std::unexpected(NotifierError::invalid_url(std::string(label), std::move(url).error()));
  return std::move(*url);
}

std::expected<ParsedChannelUrl, NotifierError> parse_channel_url(std::string_view text) {
  auto url = parse_labelled(text, "notification");
  if (!url) return std::unexpected(std::move(url).error());
  if (url->scheme == "ntfy") return parse_ntfy(*url);
  if (url->scheme == "gotify") return parse_gotify(*url);
  if (url->scheme == "discord") return parse_discord(*url);
  if (url->scheme == "telegram") return parse_telegram(*url);
  // Every generic+ scheme reaches parse_generic, which refuses all but http and https.
  if (url->scheme == "generic" || url->scheme.starts_with("generic+")) return parse_generic(*url);
  return std::unexpected(invalid("Unsupported notification URL scheme: " + url->scheme));
}

// Keys are compared case-insensitively and the first match wins, so "Scheme" and "scheme" are the
// same option.
std::optional<std::string> query_value(const WebUrl& url, std::string_view name) {
  if (!url.query) return std::nullopt;
  const auto wanted = ascii_lower(name);
  for (auto& [key, value] : form_pairs(*url.query)) {
    if (ascii_lower(key) == wanted) return std::move(value);
  }
  return std::nullopt;
}

// Both parts are trimmed; two non-empty parts are joined by a newline, one empty part yields the
// other, and two empty parts yield an empty string.
std::string format_message(std::string_view title, std::string_view body) {
  const auto trimmed_title = base::text::trim_unicode_space(title);
  const auto trimmed_body = base::text::trim_unicode_space(body);
  if (!trimmed_title.empty() && !trimmed_body.empty()) {
    return std::string(trimmed_title) + "\n" + std::string(trimmed_body);
  }
  return std::string(trimmed_title.empty() ? trimmed_body : trimmed_title);
}

// User info is always dropped; only host and port remain.
std::expected<std::string, NotifierError> authority_without_userinfo(const WebUrl& url, std::string_view label) {
  if (!url.host) return std::unexpected(invalid(fmt::format("Missing {} host in notification URL", label)));
  return host_to_string(*url.host) + port_suffix(url);
}

std::expected<std::vector<std::string>, NotifierError> non_empty_path_segments(const WebUrl& url,
                                                                                std::string_view label) {
  std::vector<std::string> segments;
  // An opaque path yields no segments, so it is always reported as a missing path.
  if (!url.opaque_path) {
    std::string_view path(url.path);
    while (!path.empty()) {
      const auto slash = path.find('/');
      const auto segment = path.substr(0, slash);
      if (!segment.empty()) segments.emplace_back(segment);
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  }
  if (segments.empty()) return std::unexpected(invalid(fmt::format("Missing {} path in notification URL", label)));
  return segments;
}

std::expected<std::string, NotifierError> materialize_delivery_target(const WebUrl& url, bool include_userinfo) {
  // A scheme query option wins; disabletls is read only without it; only after both comes the
  // generic+http transport. Any other scheme, such as ntfy, defaults to https.
  bool plain = false;
  if (auto scheme = query_value(url, "scheme")) {
    const auto value = ascii_lower(*scheme);
    // Example: "?scheme=HTTP" is folded to "http" and gives a plain http target; any value other
    // than http or https is refused.
    if (value != "http" && value != "https") {
      return std::unexpected(invalid("Unsupported notification delivery scheme: " + value));
    }
    plain = value == "http";
  } else if (auto disable = query_value(url, "disabletls")) {
    const auto value = ascii_lower(*disable);
    // Accepted true spellings are 1, on, yes and true; false spellings are 0, no, off and false;
    // anything else is refused.
    if (value == "1" || value == "on" || value == "yes" || value == "true") {
      plain = true;
    } else if (value != "0" && value != "no" && value != "off" && value != "false") {
      return std::unexpected(invalid("Unsupported disabletls value for notification URL: " + value));
    }
  } else if (url.scheme == "generic+http") {
    plain = true;
  } else if (url.scheme.starts_with("generic+") && url.scheme != "generic+https") {
    return std::unexpected(invalid("Unsupported generic notification transport: " + url.scheme));
  }

  // The URL's own scheme serves as the label in a missing-host error.
  auto authority = authority_without_userinfo(url, url.scheme);
  if (!authority) return std::unexpected(std::move(authority).error());
  // With include_userinfo the username and optional password are put back before the host; a
  // password without a username is not restored.
  if (include_userinfo && !url.username.empty()) {
    std::string userinfo = url.username;
    if (url.password) userinfo += ":" + *url.password;
    *authority = userinfo + "@" + *authority;
  }
  const std::string path = url.path.empty() ? "/" : url.path;

  FormPairs kept;
  if (url.query) {
    // Keys named scheme or disabletls in any case are removed; the remaining pairs keep their
    // order.
    for (auto& [key, value] : form_pairs(*url.query)) {
      const auto folded = ascii_lower(key);
      if (folded != "scheme" && folded != "disabletls") kept.emplace_back(std::move(key), std::move(value));
    }
  }
  // When no pairs remain the target has no "?" at all.
  const std::string query = kept.empty() ? std::string{} : "?" + form_serialize(kept);
  return fmt::format("{}://{}{}{}", plain ? "http" : "https", *authority, path, query);
}

}  // namespace kestrelyn::notifier
