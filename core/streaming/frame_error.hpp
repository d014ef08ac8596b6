#pragma once
// The payload of an "error" frame, made from the failure that ended a stream.

#include <string>

#include "core/error/core_error.hpp"

namespace kestrelyn::streaming {

struct FrameError {
  std::string code;     // lower-case snake_case, by the kind of the failure
  std::string message;  // the failure's display text
};

FrameError stream_frame_error(const error::CoreError& error);

// Why a stream the daemon cut short because it is shutting down ended without its end frame.
error::CoreError daemon_stopping_error();

}  // namespace kestrelyn::streaming
