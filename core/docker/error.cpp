/*
 * Turns engine errors into the messages people read, and builds the error that stands for an
 * engine's failure status; the status error's fields are the ones the Status wording reads back.
 */
#include "core/docker/error.hpp"

#include <fmt/format.h>

namespace kestrelyn::docker {

std::string describe(const DockerError& error) {
  switch (error.kind) {
    case DockerErrorKind::SocketNotFound:
      return fmt::format("Socket not found: {}", error.detail);
    case DockerErrorKind::InvalidAddress:
      return fmt::format("invalid engine address: {}", error.detail);
    case DockerErrorKind::InvalidRequest:
      return fmt::format("invalid engine request: {}", error.detail);
    case DockerErrorKind::Connect:
      return fmt::format("error trying to connect: {}", error.detail);
    case DockerErrorKind::Io:
      return fmt::format("engine connection error: {}", error.detail);
    case DockerErrorKind::TimedOut:
      // For a time-out the number holds the limit in milliseconds and the detail goes unused.
      return fmt::format("engine request timed out after {} ms", error.number);
    case DockerErrorKind::Status:
      return fmt::format("Docker responded with status code {}: {}", error.number, error.detail);
    case DockerErrorKind::Decode:
      return fmt::format("invalid engine response: {}", error.detail);
    case DockerErrorKind::TooLarge:
      // The detail names what grew too large and the number is the byte limit it passed.
      return fmt::format("engine {} exceeds {} bytes", error.detail, error.number);
    case DockerErrorKind::Cancelled:
      return "engine request cancelled";
  }
  // Reached only by a kind value that no case covers, which then shows its bare detail.
  return error.detail;
}

// The status goes into the number and the engine's message into the detail.
DockerError status_error(unsigned status, std::string message) {
  return DockerError{DockerErrorKind::Status, std::move(message), status};
}

}  // namespace kestrelyn::docker
