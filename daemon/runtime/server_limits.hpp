#pragma once
// What the HTTP server lets one connection cost before it has shown the bearer token, and how
// many connections it holds at once. Anyone on the machine can connect to the port, so each
// bound is sized for a hostile local user as well as for the client.

#include <chrono>
#include <cstddef>

namespace kestrelyn::runtime {

struct ServerLimits {
  std::size_t header_bytes = 16 * 1024;
  std::size_t body_bytes = 16 * 1024 * 1024;
  // From the moment a connection waits for a request until that request's head is whole; an
  // idle keep-alive connection closes after it too. The client sends its head at once.
  std::chrono::steady_clock::duration head_time = std::chrono::seconds(10);
  // For the body of a request whose token was accepted: 16 MiB over loopback takes well under
  // a second, so a minute only ends a client that stalls.
  std::chrono::steady_clock::duration body_time = std::chrono::seconds(60);
  // Connections held at once. At the cap a new connection takes the place of the oldest one
  // still waiting for its head, so silent connections cannot lock the client out; it is
  // refused only when every connection is busy with a request.
  std::size_t connections = 1024;
};

// The cap kept under half of the descriptors the process may open, leaving the rest to the
// engine connections, the database and child processes; at least one.
std::size_t connection_cap(std::size_t wanted, std::size_t open_files_limit);

}  // namespace kestrelyn::runtime
