/*
 * Builds the daemon's identity at start and the records that present it to clients.
 * make_daemon_identity draws the bearer token first and returns its error if the random source
 * fails, then stamps the pid and the current wall-clock time. discovery_record and ping_response
 * copy those fields beside the fixed protocol version, product version and server kind; only the
 * discovery record carries the port and token.
 */
#include "daemon/runtime/identity.hpp"

#include <array>
#include <chrono>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <unistd.h>

#include "base/version.hpp"
#include "core/time/rfc3339.hpp"

namespace kestrelyn::runtime {

namespace {

constexpr std::uint32_t protocol_version = 1;
constexpr const char* server_kind = "daemon";

// Each byte becomes two digits, high nibble first: 0xA7 gives "a7", so the 32 bytes give a
// 64-character string.
std::string hex(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

}  // namespace

std::expected<std::string, RunError> generate_bearer_token() {
  std::array<std::uint8_t, 32> bytes{};
  // RAND_bytes returns 1 only on success; any other result takes the first queued OpenSSL error as
  // the reason text.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::array<char, 256> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    return std::unexpected(caused_by("generate bearer token", std::string(reason.data())));
  }
  return hex(bytes);
}

std::expected<DaemonIdentity, RunError> make_daemon_identity() {
  auto token = generate_bearer_token();
  if (!token) return std::unexpected(token.error());
  auto now = std::chrono::system_clock::now();
  auto pid = static_cast<std::uint32_t>(::getpid());
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return DaemonIdentity{pid, std::to_string(pid) + "-" + std::to_string(nanos),
                        time::rfc3339_utc(now), std::move(*token)};
}

ipc::IpcDiscovery discovery_record(const DaemonIdentity& identity, std::uint16_t port) {
  return ipc::IpcDiscovery{protocol_version, identity.pid,        port,
                           identity.bearer_token, identity.started_at, std::string(base::product_version),
                           std::string(base::product_version),  server_kind};
}

ipc::PingResponse ping_response(const DaemonIdentity& identity) {
  return ipc::PingResponse{protocol_version, identity.pid, identity.started_at,
                           std::string(base::product_version),  std::string(base::product_version), server_kind};
}

}  // namespace kestrelyn::runtime
