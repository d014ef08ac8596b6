#pragma once
// The one routing point from the parsed command line to the command handlers.

#include <expected>

#include "cli/command_line/cli.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli {

// Calls the handler of the chosen command with its fields and the global values it takes. The
// four handlers that return a value (call, schema, host current, host use) have it printed here
// as one compact JSON line, whatever --pretty says.
std::expected<void, error::CliError> dispatch(Cli cli, output::Output& out);

// A flag that a handler takes as an optional boolean: true when given, absent otherwise, never
// false.
inline std::optional<bool> given(bool flag) {
  if (flag) return true;
  return std::nullopt;
}

}  // namespace kestrelyn::cli
