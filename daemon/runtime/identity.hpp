#pragma once
// Who this daemon is to its clients: what the discovery file and the ping route tell them.

#include <cstdint>
#include <expected>
#include <string>

#include "daemon/runtime/run_error.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "ipc-types/protocol/ping_response.hpp"

namespace kestrelyn::runtime {

struct DaemonIdentity {
  std::uint32_t pid{};
  // The pid, a hyphen and the nanoseconds since the Unix epoch at start.
  std::string instance_id;
  // RFC 3339, UTC.
  std::string started_at;
  // What every request must present. Random, never derived from the pid or the clock, which
  // any local process could guess.
  std::string bearer_token;
};

// 256 bits from the operating system's random source, as lower-case hexadecimal.
std::expected<std::string, RunError> generate_bearer_token();

std::expected<DaemonIdentity, RunError> make_daemon_identity();

ipc::IpcDiscovery discovery_record(const DaemonIdentity& identity, std::uint16_t port);
ipc::PingResponse ping_response(const DaemonIdentity& identity);

}  // namespace kestrelyn::runtime
