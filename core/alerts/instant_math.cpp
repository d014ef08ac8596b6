/*
 * Subtracts spans from nanosecond instants using the compiler's overflow builtins, clamping to the
 * representable ends instead of wrapping; minus_seconds clamps already while it scales seconds to
 * nanoseconds.
 */
#include "core/alerts/instant_math.hpp"

#include <limits>

namespace kestrelyn::alerts {

namespace {

using Rep = ipc::UtcTime::rep;

ipc::UtcTime from_count(Rep count) { return ipc::UtcTime{std::chrono::nanoseconds(count)}; }

}  // namespace

ipc::UtcTime saturating_sub(ipc::UtcTime instant, std::chrono::nanoseconds span) {
  Rep result = 0;
  if (__builtin_sub_overflow(instant.time_since_epoch().count(), span.count(), &result)) {
    // Subtracting a positive span can only underflow, so the result clamps to the minimum; a
    // negative span clamps to the maximum.
    return from_count(span.count() > 0 ? std::numeric_limits<Rep>::min() : std::numeric_limits<Rep>::max());
  }
  return from_count(result);
}

ipc::UtcTime minus_seconds(ipc::UtcTime instant, std::int64_t seconds) {
  constexpr Rep per_second = 1'000'000'000;
  Rep span = 0;
  if (__builtin_mul_overflow(seconds, per_second, &span)) {
    // Example: 10^10 seconds is 10^19 ns, above the int64 maximum, so the result is the earliest
    // instant.
    return from_count(seconds > 0 ? std::numeric_limits<Rep>::min() : std::numeric_limits<Rep>::max());
  }
  return saturating_sub(instant, std::chrono::nanoseconds(span));
}

}  // namespace kestrelyn::alerts
