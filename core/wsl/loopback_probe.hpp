#pragma once
// Whether something accepts TCP connections on a loopback port of this host (blocking).

#include <chrono>
#include <cstdint>

namespace kestrelyn::wsl {

// Opens a connection to 127.0.0.1:`port` within `timeout` and closes it at once.
bool port_answers(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace kestrelyn::wsl
