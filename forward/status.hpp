#pragma once
// Where a forward stands. A forward passes Init, Authenticating, Authenticated, Connecting,
// Connected, Forwarding and, when closed on request, Closed; failures are not states, they travel
// on the status channel only.

#include <cstdint>
#include <string_view>

namespace kestrelyn::forward::status {

enum class ForwardStatus : std::uint8_t {
  Init = 0,
  Connecting = 1,
  Connected = 2,
  Authenticating = 3,
  Authenticated = 4,
  Forwarding = 5,
  Closed = 6,
};

std::string_view name(ForwardStatus status);

}  // namespace kestrelyn::forward::status
