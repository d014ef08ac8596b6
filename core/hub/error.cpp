/*
 * Builds HubError values through one named constructor per kind, turns each into the caller's
 * message, and maps each kind to a coded procedure error with its own code and HTTP status.
 * parse_retry_after reads the registry's Retry-After header into the optional seconds that
 * rate_limited stores and to_dispatch_error later copies into the error's details.
 */
#include "core/hub/error.hpp"

#include <charconv>
#include <utility>

namespace kestrelyn::hub {

HubError HubError::not_found() { return {.kind = HubErrorKind::NotFound}; }

HubError HubError::rate_limited(std::optional<std::uint64_t> retry_after_secs) {
  return {.kind = HubErrorKind::RateLimited, .retry_after_secs = retry_after_secs};
}

HubError HubError::network(std::string text) {
  return {.kind = HubErrorKind::Network, .text = std::move(text)};
}

HubError HubError::invalid_response(std::string text) {
  return {.kind = HubErrorKind::InvalidResponse, .text = std::move(text)};
}

HubError HubError::invalid_input(std::string text) {
  return {.kind = HubErrorKind::InvalidInput, .text = std::move(text)};
}

HubError HubError::unexpected_status(unsigned status) {
  return {.kind = HubErrorKind::UnexpectedStatus, .status = status};
}

// Kinds with a fixed meaning get a fixed message. The three kinds that carry text pass it through
// unchanged, so a Network error built from the HTTP client's text shows exactly that text.
std::string describe(const HubError& error) {
  switch (error.kind) {
    case HubErrorKind::NotFound: return "docker hub returned 404";
    case HubErrorKind::RateLimited: return "docker hub rate limited";
    case HubErrorKind::UnexpectedStatus: return "docker hub returned " + std::to_string(error.status);
    case HubErrorKind::Network:
    case HubErrorKind::InvalidResponse:
    case HubErrorKind::InvalidInput: return error.text;
  }
  // Reached only when kind holds a value that none of the enumerators above names.
  return error.text;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view header) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = header.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  // find_last_not_of cannot return npos here because a non-space character exists. For example, "
  // \t+120\r\n" becomes "+120".
  header = header.substr(first, header.find_last_not_of(kSpace) - first + 1);
  // front() is safe because trimming left at least one character. A lone "+" empties the view and
  // is rejected on the next line.
  if (header.front() == '+') header.remove_prefix(1);
  if (header.empty()) return std::nullopt;
  for (char c : header) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t seconds = 0;
  // The digits were already checked, so from_chars can fail only on overflow.
  // "18446744073709551616" gives result_out_of_range and so no value.
  const auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), seconds);
  if (ec != std::errc{} || end != header.data() + header.size()) return std::nullopt;
  return seconds;
}

backend_host::DispatchError to_dispatch_error(const HubError& error) {
  using backend_host::DispatchError;
  switch (error.kind) {
    case HubErrorKind::NotFound:
      return DispatchError::coded("hub_not_found", 404, describe(error));
    case HubErrorKind::RateLimited: {
      std::optional<ipc::Json> details;
      // Details are attached only for a known delay: retry_after_secs 30 gives
      // {"retry_after_secs":30}. Without one, the error carries no details.
      if (error.retry_after_secs) {
        details = ipc::Json{{"retry_after_secs", *error.retry_after_secs}};
      }
      return DispatchError::coded("hub_rate_limited", 429, describe(error), std::move(details));
    }
    case HubErrorKind::Network:
      return DispatchError::coded("network_unavailable", 502, describe(error));
    case HubErrorKind::InvalidResponse:
      return DispatchError::coded("hub_response_invalid", 502, describe(error));
    case HubErrorKind::InvalidInput:
      return DispatchError::coded("hub_invalid_input", 400, describe(error));
    case HubErrorKind::UnexpectedStatus:
      return DispatchError::coded("hub_unexpected_status", 502, describe(error),
                                  ipc::Json{{"upstream_status", error.status}});
  }
  return DispatchError::coded("network_unavailable", 502, describe(error));
}

}  // namespace kestrelyn::hub
