/*
 * Parses channel URLs by WHATWG rules in one pass. parse_web_url trims the input, takes the
 * scheme, cuts off the fragment and query, splits the authority into credentials, host and port,
 * then escapes the path and resolves its dots. Hosts go through parse_host, which hands IP
 * literals to Boost.URL, and each component is escaped with escape and one of the encode sets.
 * form_pairs and form_serialize read and write query strings as form pairs, apart from the parser.
 */
#include "core/notifier/web_url.hpp"

#include <charconv>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "base/text/utf8.hpp"

namespace kestrelyn::notifier {

namespace {

namespace urls = boost::urls;

// The percent-encode sets of the standard, each given by the bytes it leaves alone.
struct Unescaped {
  std::string_view escaped;  // printable ASCII that is escaped all the same
  // Controls and bytes from 0x7F upward are always escaped; kC0Set lists nothing else, so it
  // escapes only those.
  constexpr bool operator()(char c) const noexcept {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) return false;
    for (char e : escaped) {
      if (e == c) return false;
    }
    return true;
  }
};

constexpr Unescaped kC0Set{""};
constexpr Unescaped kQuerySet{" \"#<>"};
constexpr Unescaped kSpecialQuerySet{" \"#<>'"};
constexpr Unescaped kPathSet{" \"#<>?`{}"};
constexpr Unescaped kUserinfoSet{" \"#<>?`{}/:;=@[\\]^|"};

struct FormKept {
  constexpr bool operator()(char c) const noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
  }
};
// Unlike RFC 3986 encoders (Boost.URL's among them), the standard's sets leave "%" alone, so a
// URL that is already escaped is not escaped twice.
template <class Kept>
std::string escape(std::string_view text, const Kept& kept, bool space_as_plus = false) {
  // Each escaped byte becomes "%" and two upper-case hex digits: a space under kPathSet gives
  // "%20", and the byte 0xC3 gives "%C3".
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (space_as_plus && c == ' ') {
      out += '+';
    } else if (kept(c)) {
      out += c;
    } else {
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes are decoded where they are well-formed; a stray "%" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the "%": "%4" at the end, or "%zz", is copied unchanged, while
    // "%41" becomes "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::expected<WebHost, std::string> parse_host(std::string_view text, bool special) {
  // A bracketed host is IPv6 whatever the scheme; Boost.URL's canonical text is stored without the
  // brackets.
  if (text.starts_with('[')) {
    if (!text.ends_with(']')) return std::unexpected("invalid IPv6 address");
    auto address = urls::parse_ipv6_address(text.substr(1, text.size() - 2));
    if (!address) return std::unexpected("invalid IPv6 address");
    return WebHost{HostKind::Ipv6, address->to_string()};
  }
  // Hosts of other schemes stay opaque: only forbidden characters are refused, and "%" passes
  // because it is not among them.
  if (!special) {
    for (char c : text) {
      if (forbidden_host_char(c)) return std::unexpected("invalid domain character");
    }
    return WebHost{HostKind::Opaque, escape(text, kC0Set)};
  }
  // Decoding comes before the checks, so an escaped forbidden character such as "%2F" is refused
  // like a plain one, and any "%" left after decoding is refused too.
  std::string domain = percent_decode(text);
  for (char& c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::unexpected("invalid international domain name");
    if (forbidden_host_char(c) || u < 0x20 || u == 0x7F || c == '%') return std::unexpected("invalid domain character");
    c = lower(c);
  }
  if (domain.empty()) return std::unexpected("empty host");
  // A last label made of digits asks for an address; only the dotted-decimal form is taken.
  auto last = std::string_view(domain);
  // The last label is found ignoring one trailing dot, so "host.10." looks at "10". Then the whole
  // text must parse as IPv4, which is why "example.123" fails with "invalid IPv4 address".
  if (last.ends_with('.')) last.remove_suffix(1);
  last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
  if (!last.empty() && is_digit(last.front())) {
    auto address = urls::parse_ipv4_address(domain);
    if (!address) return std::unexpected("invalid IPv4 address");
    return WebHost{HostKind::Ipv4, address->to_string()};
  }
  return WebHost{HostKind::Domain, std::move(domain)};
}

bool single_dot(std::string_view segment) { return segment == "." || segment == "%2e" || segment == "%2E"; }

bool double_dot(std::string_view segment) {
  // Two to six characters cover ".." through "%2e%2e"; the bound keeps longer segments from being
  // folded at all.
  if (segment.size() < 2 || segment.size() > 6) return false;
  std::string folded;
  for (char c : segment) folded += lower(c);
  return folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// "/a/./b/../c" as "/a/c", segment by segment as the standard's path state does.
std::string resolve_dots(std::string_view path) {
  std::vector<std::string_view> segments;
  // Starts after the leading "/", which the caller's escaped path always has.
  std::size_t at = 1;
  while (true) {
    const auto next = path.find('/', at);
    const auto segment = path.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    const bool last = next == std::string_view::npos;
    // ".." drops the previous segment, and as the last segment it leaves an empty one so the
    // result ends in "/": "/a/b/.." gives "/a/". At the root it drops nothing, so "/../x" gives
    // "/x".
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.push_back({});
    } else if (single_dot(segment)) {
      if (last) segments.push_back({});
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    at = next + 1;
  }
  std::string out;
  for (auto segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

std::expected<WebUrl, std::string> parse_web_url(std::string_view raw) {
  // Leading and trailing controls and spaces go, and so do tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  WebUrl url;
  std::size_t colon = 0;
  // The scheme must start with a letter and run to a colon over letters, digits, "+", "-" and ".";
  // anything else, or no colon at all, is a relative URL.
  if (input.empty() || !is_alpha(input.front())) return std::unexpected("relative URL without a base");
  while (colon < input.size() && input[colon] != ':') {
    const char c = input[colon];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::unexpected("relative URL without a base");
    }
    url.scheme += lower(c);
    ++colon;
  }
  if (colon == input.size()) return std::unexpected("relative URL without a base");
  const bool special = is_special(url.scheme);
  std::string rest = input.substr(colon + 1);
  if (special) {
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
  }

  // The fragment is of no use to a channel and is dropped.
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  // The fragment is cut before the query is looked for, so a "?" inside the fragment never starts
  // a query.
  std::optional<std::string> query;
  if (auto question = rest.find('?'); question != std::string::npos) {
    query = escape(std::string_view(rest).substr(question + 1), special ? kSpecialQuerySet : kQuerySet);
    rest.resize(question);
  }
  url.query = std::move(query);

  std::string_view remaining(rest);
  bool has_authority = false;
  if (special) {
    while (remaining.starts_with('/')) remaining.remove_prefix(1);
    has_authority = true;
  } else if (remaining.starts_with("//")) {
    remaining.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    const auto end = remaining.find('/');
    auto authority = remaining.substr(0, end);
    remaining = end == std::string_view::npos ? std::string_view{} : remaining.substr(end);
    // The last "@" ends the credentials, so an "@" in a password needs no escape: "u:p@ss@host"
    // gives user "u", password "p@ss" and host "host". The first ":" splits user from password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      const auto credentials = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (authority.empty()) return std::unexpected("empty host");
      const auto split = credentials.find(':');
      url.username = escape(credentials.substr(0, split), kUserinfoSet);
      if (split != std::string_view::npos && split + 1 < credentials.size()) {
        url.password = escape(credentials.substr(split + 1), kUserinfoSet);
      }
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    const auto bracket = authority.find(']');
    // For a bracketed IPv6 host the port colon is searched from the "]", so the colons inside the
    // address are skipped.
    const auto port_colon =
        authority.find(':', authority.starts_with('[') && bracket != std::string_view::npos ? bracket : 0);
    if (port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }
    // An empty port, as in "host:", sets no port. Digits are checked one at a time, so "65536"
    // fails as soon as the value passes 65535.
    if (port_text && !port_text->empty()) {
      unsigned value = 0;
      for (char c : *port_text) {
        if (!is_digit(c)) return std::unexpected("invalid port number");
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::unexpected("invalid port number");
      }
      if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
    }
    if (host_text.empty()) {
      if (special) return std::unexpected("empty host");
      if (port_text || !url.username.empty() || url.password) return std::unexpected("empty host");
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return std::unexpected(std::move(host).error());
      url.host = std::move(*host);
    }
  }

  // Without an authority or a leading slash the path is opaque and only C0-escaped: "mailto:a@b"
  // has path "a@b".
  if (!has_authority && !remaining.starts_with('/')) {
    url.opaque_path = true;
    url.path = escape(remaining, kC0Set);
  } else if (!remaining.empty()) {
    url.path = resolve_dots(escape(remaining, kPathSet));
  } else if (special) {
    url.path = "/";
  }
  return url;
}

std::string host_to_string(const WebHost& host) {
  if (host.kind == HostKind::Ipv6) return "[" + host.text + "]";
  return host.text;
}

// Splits on every "&" and skips empty pieces, so "a=1&&b" gives ("a","1") and ("b",""). "+"
// becomes a space before escapes are decoded, so "%2B" stays "+".
FormPairs form_pairs(std::string_view query) {
  FormPairs pairs;
  std::size_t at = 0;
  while (at <= query.size()) {
    const auto next = query.find('&', at);
    const auto piece = query.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (!piece.empty()) {
      const auto equals = piece.find('=');
      std::string name(piece.substr(0, equals));
      std::string value(equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1));
      for (char& c : name) c = c == '+' ? ' ' : c;
      for (char& c : value) c = c == '+' ? ' ' : c;
      pairs.emplace_back(base::text::utf8_lossy(percent_decode(name)), base::text::utf8_lossy(percent_decode(value)));
    }
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return pairs;
}

// Each pair gives "name=value", with "=" even for an empty value, joined by "&": ("a b","é") gives
// "a+b=%C3%A9".
std::string form_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += escape(name, FormKept{}, true);
    out += '=';
    out += escape(value, FormKept{}, true);
  }
  return out;
}

}  // namespace kestrelyn::notifier
