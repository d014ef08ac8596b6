#pragma once
// What can go wrong between the daemon and the public registry's search API, and how each
// failure reaches the caller: every kind has its own code and HTTP status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend_host/dispatch_error.hpp"

namespace kestrelyn::hub {

enum class HubErrorKind {
  NotFound,          // the registry answered 404
  RateLimited,       // the registry answered 429
  Network,           // no answer: the HTTP client's own text
  InvalidResponse,   // a body we could not read or decode
  InvalidInput,      // a path segment we refuse to send
  UnexpectedStatus,  // any other status than 200, 404 and 429
};

struct HubError {
  HubErrorKind kind{HubErrorKind::Network};
  // Network, InvalidResponse and InvalidInput: the text shown to the caller.
  std::string text;
  // RateLimited: the registry's Retry-After in whole seconds, when it gave a usable one.
  std::optional<std::uint64_t> retry_after_secs;
  // UnexpectedStatus: the registry's status.
  unsigned status{0};

  static HubError not_found();
  static HubError rate_limited(std::optional<std::uint64_t> retry_after_secs);
  static HubError network(std::string text);
  static HubError invalid_response(std::string text);
  static HubError invalid_input(std::string text);
  static HubError unexpected_status(unsigned status);

  friend bool operator==(const HubError&, const HubError&) = default;
};

// The message the caller reads.
std::string describe(const HubError& error);

// A Retry-After value in delta-seconds: an optional "+", then decimal digits that fit 64 bits,
// white space around them allowed. HTTP dates, negative numbers and anything else give nothing.
std::optional<std::uint64_t> parse_retry_after(std::string_view header);

// The coded procedure error of each kind ("hub_not_found", 404; "hub_rate_limited", 429 with
// {"retry_after_secs"} when known; ...).
backend_host::DispatchError to_dispatch_error(const HubError& error);

}  // namespace kestrelyn::hub
