/*
 * Adapts the codec's RFC 3339 writer and reader for core code: writing uses the "+00:00" offset
 * form and reading uses the lenient mode.
 */
#include "core/time/rfc3339.hpp"

namespace kestrelyn::time {

std::string rfc3339_utc(std::chrono::system_clock::time_point instant) {
  const auto nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(instant);
  return ipc::format_utc_time(ipc::UtcTime{nanos.time_since_epoch()}, ipc::UtcZone::Offset);
}

std::expected<Rfc3339Instant, std::string> parse_rfc3339(std::string_view text) {
  return ipc::read_rfc3339(text, ipc::Rfc3339Reading::Lenient);
}

}  // namespace kestrelyn::time
