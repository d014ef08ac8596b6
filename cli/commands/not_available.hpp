#pragma once
// The one failure of the commands whose handlers this build does not have yet: an honest
// error naming the command, never a made-up answer.

#include <string_view>

#include <fmt/format.h>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::commands {

inline error::CliError not_available(std::string_view command) {
  return error::CliError::other(fmt::format("`{}` is not available in this build yet", command));
}

}  // namespace kestrelyn::cli::commands
