#pragma once
// A stream the daemon refused before it began: the failure its reply stands for.

#include <optional>
#include <string>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::stream::client {

struct RefusedReply {
  unsigned status = 0;
  std::optional<std::string> content_type;
  std::string body;  // empty when it could not be received
};

// Always a stream_error: the daemon's code and message when the body is an {"error": ...} object,
// else "http_<status>" with the body's whole text.
error::CliError stream_error_from_response(const RefusedReply& reply);

}  // namespace kestrelyn::cli::stream::client
