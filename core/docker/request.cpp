/*
 * Builds engine API requests and reads their answers. The static constructors and `with_` methods
 * fill a `Request`. `request_target` turns its version, path and query into a percent-encoded
 * target, and `Response`'s helpers read headers and JSON. `is_success_status` and
 * `failure_message` classify an answer. `negotiate_api_version` picks the lower of two
 * "major.minor" versions.
 */
#include "core/docker/request.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace kestrelyn::docker {

namespace {

// Each view is copied into an owned string, so the request outlives the literals or buffers it was
// built from.
Request make(Method method, std::initializer_list<std::string_view> path) {
  Request request;
  request.method = method;
  request.path.reserve(path.size());
  for (auto segment : path) request.path.emplace_back(segment);
  return request;
}

// Besides letters, digits and "-._~", the characters each part of a target carries as they
// are; every other byte is percent-encoded. A name holding "/", "?", "#" or "&" stays one
// segment or one value.
constexpr std::string_view kSegmentChars = "!$&'()*+,;=:@";
// Keys keep neither "=" nor "&", and values do not keep "&", so a key or value holding them cannot
// split or end its pair. Example: value "a&b" is written as "a%26b".
constexpr std::string_view kQueryKeyChars = "!$'()*+,;:@/?[]";
constexpr std::string_view kQueryValueChars = "!$'()*+,;=:@/?";

void append_encoded(std::string& out, std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Letters and digits are tested by ASCII range, not by locale, so every byte from 0x80 up is
    // encoded. Example: the UTF-8 bytes C3 A9 become "%C3%A9".
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                 byte == '-' || byte == '.' || byte == '_' || byte == '~' || kept.find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      // The high nibble is written before the low one. Example: a space (0x20) becomes "%20".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Views of different lengths compare unequal. Only ASCII letters are folded.
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

struct Version {
  unsigned major{0};
  unsigned minor{0};
  // The defaulted comparison orders by major and then by minor, numerically, so 1.9 is below 1.10.
  auto operator<=>(const Version&) const = default;
};

// Exactly one dot is accepted. In "1.2.3", the minor part "2.3" leaves text after the number, so
// the result is nothing.
std::optional<Version> parse_version(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  Version version;
  auto major = text.substr(0, dot);
  auto minor = text.substr(dot + 1);
  if (major.empty() || minor.empty()) return std::nullopt;
  auto [major_end, major_ec] = std::from_chars(major.data(), major.data() + major.size(), version.major);
  auto [minor_end, minor_ec] = std::from_chars(minor.data(), minor.data() + minor.size(), version.minor);
  // The end check refuses trailing text such as "47a". A number too large for `unsigned` sets an
  // error code and also gives nothing.
  if (major_ec != std::errc{} || major_end != major.data() + major.size()) return std::nullopt;
  if (minor_ec != std::errc{} || minor_end != minor.data() + minor.size()) return std::nullopt;
  return version;
}

}  // namespace

Request Request::get(std::initializer_list<std::string_view> path) { return make(Method::Get, path); }
Request Request::head(std::initializer_list<std::string_view> path) { return make(Method::Head, path); }
Request Request::post(std::initializer_list<std::string_view> path) { return make(Method::Post, path); }
Request Request::put(std::initializer_list<std::string_view> path) { return make(Method::Put, path); }
Request Request::del(std::initializer_list<std::string_view> path) { return make(Method::Delete, path); }

Request& Request::with_query(std::string key, std::string value) {
  query.emplace_back(std::move(key), std::move(value));
  return *this;
}

Request& Request::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::with_json(const nlohmann::json& value) {
  // A compact dump replaces any earlier body, and the content type is set to match.
  body = value.dump();
  content_type = "application/json";
  return *this;
}

Request& Request::with_body(std::string bytes, std::string type) {
  body = std::move(bytes);
  content_type = std::move(type);
  return *this;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first matching header wins; later headers of the same name are never seen.
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::expected<nlohmann::json, DockerError> Response::json() const {
  // Parsing without exceptions returns a discarded value instead of throwing. An empty body
  // therefore ends as a `Decode` error too.
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    return std::unexpected(DockerError{DockerErrorKind::Decode, "the body is not JSON"});
  }
  return parsed;
}

bool is_success_status(unsigned status) {
  return (status >= 200 && status < 300) || status == 101 || status == 304;
}

std::string failure_message(std::string_view body) {
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Example: {"message":"no such container"} gives "no such container". A non-string message, or a
  // body that is not JSON, falls back to the trimmed text, so "  oops\n" gives "oops". An
  // all-whitespace body gives "".
  if (parsed.is_object()) {
    auto message = parsed.find("message");
    if (message != parsed.end() && message->is_string()) return message->get<std::string>();
  }
  auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = body.find_last_not_of(" \t\r\n");
  return std::string(body.substr(first, last - first + 1));
}

std::expected<std::string, DockerError> request_target(const Request& request,
                                                       std::string_view api_version) {
  std::string target;
  target.reserve(64);
  if (request.versioned) {
    target += "/v";
    // The version is encoded with the segment set, like any other path segment.
    append_encoded(target, api_version, kSegmentChars);
  }
  for (const auto& segment : request.path) {
    // Refused segments would be resolved away or merged by the server, which would address another
    // endpoint.
    if (segment.empty() || segment == "." || segment == "..") {
      return std::unexpected(DockerError{DockerErrorKind::InvalidRequest,
                                         "path segment '" + segment + "' is not allowed"});
    }
    target += '/';
    append_encoded(target, segment, kSegmentChars);
  }
  // An unversioned request with no segments still gets the root path "/".
  if (target.empty()) target += '/';
  // The first pair is opened with "?" and every later pair with "&". Example: version "1.47", path
  // {"containers", "json"} and query all=1 give "/v1.47/containers/json?all=1".
  char separator = '?';
  for (const auto& [key, value] : request.query) {
    target += separator;
    separator = '&';
    append_encoded(target, key, kQueryKeyChars);
    target += '=';
    append_encoded(target, value, kQueryValueChars);
  }
  return target;
}

std::string negotiate_api_version(std::string_view ours, std::string_view engines) {
  auto mine = parse_version(ours);
  auto theirs = parse_version(engines);
  // Example: with ours "1.47", engine "1.43" gives "1.43", engine "1.50" gives "1.47", and an
  // unreadable engine version gives "1.47". The chosen side's text is returned as given.
  if (!mine || !theirs || *mine <= *theirs) return std::string(ours);
  return std::string(engines);
}

}  // namespace kestrelyn::docker
