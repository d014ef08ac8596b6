#pragma once
// Channel URLs are read the way browsers read URLs (the WHATWG URL Standard), not by RFC 3986:
// users paste them from service documentation, with "@" or spaces in a password, and expect the
// scheme to match in any letter case while the host keeps its own. Boost.URL keeps RFC 3986 and
// refuses such text, so this layer splits and percent-encodes by the WHATWG rules and leaves the
// address grammars (IPv4, IPv6) to Boost.URL.
//
// Only what channel URLs need is kept: no fragment, no base URL, no international domain names.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrelyn::notifier {

enum class HostKind { Opaque, Domain, Ipv4, Ipv6 };

struct WebHost {
  HostKind kind{HostKind::Opaque};
  // Opaque: percent-encoded as kept; Domain: lower-case; Ipv4: dotted decimal; Ipv6: canonical,
  // without brackets.
  std::string text;

  friend bool operator==(const WebHost&, const WebHost&) = default;
};

struct WebUrl {
  std::string scheme;  // lower-case
  // Percent-encoded as kept; a password is present only when it is not empty.
  std::string username;
  std::optional<std::string> password;
  std::optional<WebHost> host;  // none also for an empty host
  // Known only when the URL names one; for http and https not when it is the default port.
  std::optional<std::uint16_t> port;
  // Percent-encoded. Empty or beginning with "/", unless the URL cannot carry segments.
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;  // percent-encoded, without "?"

  friend bool operator==(const WebUrl&, const WebUrl&) = default;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The URL, or the reason it is not one ("invalid port number", "empty host", ...).
std::expected<WebUrl, std::string> parse_web_url(std::string_view text);

// A host as written in a URL: an IPv6 address inside square brackets, others as they are.
std::string host_to_string(const WebHost& host);

// Query pairs read as application/x-www-form-urlencoded: "+" is a space, escapes are decoded,
// bytes that are not UTF-8 become U+FFFD.
FormPairs form_pairs(std::string_view query);

// The application/x-www-form-urlencoded serializer: a space as "+", every byte outside
// ASCII letters, digits and "*-._" as an upper-case escape.
std::string form_serialize(const FormPairs& pairs);

}  // namespace kestrelyn::notifier
