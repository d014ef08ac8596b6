#pragma once
// Instants minus user-given spans (cooldowns, windows, durations), which may be far larger than
// the instants' range: the result stops at the range's ends instead of wrapping. So a cooldown
// longer than history means "never again", and a window longer than history cannot be covered.

#include <chrono>
#include <cstdint>

#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::alerts {

ipc::UtcTime saturating_sub(ipc::UtcTime instant, std::chrono::nanoseconds span);

// `instant` minus whole seconds, any value of them.
ipc::UtcTime minus_seconds(ipc::UtcTime instant, std::int64_t seconds);

}  // namespace kestrelyn::alerts
