#pragma once
// One request to an engine's API and its answer, kept free of HTTP library types so that
// callers include nothing heavy.

#include <chrono>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/docker/error.hpp"

namespace kestrelyn::docker {

enum class Method { Get, Head, Post, Put, Delete };

struct Request {
  Method method{Method::Get};
  // Path segments after the version prefix; each is percent-encoded on its own, so a name that
  // holds "/", "?" or "#" stays one segment.
  std::vector<std::string> path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::string content_type{"application/json"};
  // Unversioned paths (/_ping) skip the "/v{api}" prefix.
  bool versioned{true};
  // Overrides the client's request time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Bound on a body read whole; streams bound their lines and frames instead.
  std::size_t max_body{64 * 1024 * 1024};

  static Request get(std::initializer_list<std::string_view> path);
  static Request head(std::initializer_list<std::string_view> path);
  static Request post(std::initializer_list<std::string_view> path);
  static Request put(std::initializer_list<std::string_view> path);
  static Request del(std::initializer_list<std::string_view> path);

  Request& with_query(std::string key, std::string value);
  Request& with_header(std::string name, std::string value);
  Request& with_json(const nlohmann::json& value);
  Request& with_body(std::string bytes, std::string content_type);
};

struct Response {
  unsigned status{0};
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  std::expected<nlohmann::json, DockerError> json() const;
};

// 2xx, 101 (upgraded) and 304 (nothing to do) count as success.
bool is_success_status(unsigned status);

// The engine's own words for a failed answer: the "message" member of its JSON body, else the
// body's text.
std::string failure_message(std::string_view body);

// The request target: "/v{api_version}" (when versioned), the encoded segments, the encoded
// query. Empty, "." and ".." segments are refused: they would address another endpoint.
std::expected<std::string, DockerError> request_target(const Request& request,
                                                       std::string_view api_version);

// The version the client speaks: the lower of what we were built for and what the engine
// reports; ours when the engine reports nothing readable.
std::string negotiate_api_version(std::string_view ours, std::string_view engines);

inline constexpr std::string_view kMaxApiVersion = "1.47";

}  // namespace kestrelyn::docker
