#pragma once
// What can go wrong between the daemon and an engine's API.

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrelyn::docker {

enum class DockerErrorKind {
  SocketNotFound,   // nothing exists at the Unix socket path
  InvalidAddress,   // an engine URL we cannot use
  InvalidRequest,   // a request we refuse to send
  Connect,          // the engine did not accept a connection
  Io,               // the connection broke while talking
  TimedOut,         // the request time-out passed
  Status,           // the engine answered with a failure status
  Decode,           // the engine's answer is not what the API promises
  TooLarge,         // a body, line or frame beyond its size bound
  Cancelled,        // the caller's token was cancelled
};

struct DockerError {
  DockerErrorKind kind{DockerErrorKind::Io};
  // The path, URL, library text or engine message that explains the failure.
  std::string detail;
  // The HTTP status for `Status`, the time-out in milliseconds for `TimedOut`, the bound for
  // `TooLarge`.
  std::uint64_t number{0};
};

std::string describe(const DockerError& error);

DockerError status_error(unsigned status, std::string message);

}  // namespace kestrelyn::docker
