#include "core/docker/request.hpp"

#include <algorithm>
#include <charconv>

#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

namespace kestrelyn::docker {

namespace {

Request make(Method method, std::initializer_list<std::string_view> path) {
  Request request;
  request.method = method;
  request.path.reserve(path.size());
  for (auto segment : path) request.path.emplace_back(segment);
  return request;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

struct Version {
  unsigned major{0};
  unsigned minor{0};
  auto operator<=>(const Version&) const = default;
};

std::optional<Version> parse_version(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  Version version;
  auto major = text.substr(0, dot);
  auto minor = text.substr(dot + 1);
  if (major.empty() || minor.empty()) return std::nullopt;
  auto [major_end, major_ec] = std::from_chars(major.data(), major.data() + major.size(), version.major);
  auto [minor_end, minor_ec] = std::from_chars(minor.data(), minor.data() + minor.size(), version.minor);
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
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::expected<nlohmann::json, DockerError> Response::json() const {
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
  boost::urls::url target;
  target.set_path_absolute(true);
  auto segments = target.segments();
  if (request.versioned) segments.push_back("v" + std::string(api_version));
  for (const auto& segment : request.path) {
    if (segment.empty() || segment == "." || segment == "..") {
      return std::unexpected(DockerError{DockerErrorKind::InvalidRequest,
                                         "path segment '" + segment + "' is not allowed"});
    }
    segments.push_back(segment);
  }
  auto params = target.params();
  for (const auto& [key, value] : request.query) params.append({key, value});
  return std::string(target.buffer());
}

std::string negotiate_api_version(std::string_view ours, std::string_view engines) {
  auto mine = parse_version(ours);
  auto theirs = parse_version(engines);
  if (!mine || !theirs || *mine <= *theirs) return std::string(ours);
  return std::string(engines);
}

}  // namespace kestrelyn::docker
