/*
 * Gives each forward state a fixed name.
 */
#include "forward/status.hpp"

namespace kestrelyn::forward::status {

std::string_view name(ForwardStatus status) {
  switch (status) {
    case ForwardStatus::Init: return "Init";
    case ForwardStatus::Connecting: return "Connecting";
    case ForwardStatus::Connected: return "Connected";
    case ForwardStatus::Authenticating: return "Authenticating";
    case ForwardStatus::Authenticated: return "Authenticated";
    case ForwardStatus::Forwarding: return "Forwarding";
    case ForwardStatus::Closed: return "Closed";
  }
  // Reached only by a value outside the seven enumerators, such as an out-of-range byte cast to
  // the enum.
  return "Unknown";
}

}  // namespace kestrelyn::forward::status
