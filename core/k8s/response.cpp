/*
 * Out-of-line helpers for list and single-object answers: the error for a list that cannot be cut
 * to fit kResponseLimitBytes, a check of one JSON answer's compact size against that cap, age text
 * from an RFC 3339 creation time, and the namespace rule that list views share.
 */
#include "core/k8s/response.hpp"

#include <fmt/format.h>

#include "base/text/unicode_space.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::k8s {

error::CoreError list_too_large() {
  return error::CoreError::other(fmt::format(
      "Kubernetes list response is too large even after dropping all items (limit {} bytes)", kResponseLimitBytes));
}

std::expected<void, error::CoreError> ensure_json_response_under_cap(const Json& value) {
  std::uint64_t size = 0;
  try {
    // dump can throw a Json::exception, so the check returns an error instead of letting the
    // exception escape.
    size = value.dump().size();
  } catch (const Json::exception& error) {
    return std::unexpected(error::CoreError::other(std::string("failed to encode Kubernetes response: ") + error.what()));
  }
  if (size > kResponseLimitBytes) {
    return std::unexpected(error::CoreError::other(
        fmt::format("Kubernetes response is too large ({} bytes, limit {} bytes)", size, kResponseLimitBytes)));
  }
  return {};
}

std::string format_age(std::string_view timestamp, std::chrono::system_clock::time_point now) {
  auto read = ipc::read_rfc3339(timestamp, ipc::Rfc3339Reading::Lenient);
  if (!read) return "Unknown";
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // The 128-bit type keeps seconds times one billion from overflowing 64 bits for timestamps far
  // from the epoch.
  const __int128 then_ns = static_cast<__int128>(read->unix_seconds) * 1'000'000'000 + read->nanoseconds;
  const __int128 diff_ns = static_cast<__int128>(now_ns) - then_ns;
  const auto seconds = static_cast<std::int64_t>(diff_ns / 1'000'000'000);  // toward zero
  // Example: 90 s gives "1m", 7200 s gives "2h", and 200000 s gives "2d". A timestamp in the
  // future gives a negative count and therefore "<1m".
  if (seconds < 60) return "<1m";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
  return std::to_string(seconds / 86400) + "d";
}

std::string format_age(std::string_view timestamp) {
  return format_age(timestamp, std::chrono::system_clock::now());
}

std::string object_age(const Json& object) {
  auto created = time_at(&object, {"metadata", "creationTimestamp"});
  return created ? format_age(*created) : "Unknown";
}

std::optional<std::string> list_scope(const std::optional<std::string>& requested) {
  if (!requested) return std::nullopt;
  auto trimmed = base::text::trim_unicode_space(*requested);
  // Example: " all " is trimmed to "all", so it means the whole cluster, and " kube-system "
  // becomes "kube-system".
  if (trimmed.empty() || trimmed == "all") return std::nullopt;
  return std::string(trimmed);
}

}  // namespace kestrelyn::k8s
