#pragma once
// Every step of an SSH session that waits for the server has a limit, so a stalled host fails
// the call instead of holding it forever.

#include <chrono>

namespace kestrelyn::forward::ssh {

struct SessionLimits {
  // TCP connection, key exchange and host-key check, counted from the start.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // The whole authentication exchange.
  std::chrono::milliseconds authenticate{std::chrono::seconds(30)};
  // One remote command, from opening its channel to its close.
  std::chrono::milliseconds command{std::chrono::seconds(30)};
  // The forward's first channel to the remote socket, which proves the socket answers.
  std::chrono::milliseconds verify_channel{std::chrono::seconds(5)};
  // The channel of each forwarded connection.
  std::chrono::milliseconds channel_open{std::chrono::seconds(10)};
};

}  // namespace kestrelyn::forward::ssh
