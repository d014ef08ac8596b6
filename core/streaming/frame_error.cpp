/*
 * Turns a CoreError into an error-frame payload: a fixed code chosen by the error's kind, plus the
 * error's describe text. Also gives the error used for streams cut short by shutdown.
 */
#include "core/streaming/frame_error.hpp"

namespace kestrelyn::streaming {

FrameError stream_frame_error(const error::CoreError& error) {
  auto code = [&]() -> std::string {
    switch (error.kind) {
      case error::CoreErrorKind::Docker:
        return "docker_error";
      case error::CoreErrorKind::HostResolve:
        return "unknown_host";
      case error::CoreErrorKind::InvalidParam:
        return "invalid_param";
      case error::CoreErrorKind::NotFound:
        return "not_found";
      case error::CoreErrorKind::Io:
        return "io_error";
      case error::CoreErrorKind::Other:
        return "other_error";
    }
    // This covers a kind value outside the listed enumerators.
    return "other_error";
  }();
  return {std::move(code), describe(error)};
}

error::CoreError daemon_stopping_error() { return error::CoreError::other("daemon is shutting down"); }

}  // namespace kestrelyn::streaming
