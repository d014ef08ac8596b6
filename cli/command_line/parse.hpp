#pragma once
// Reading the process arguments into the parsed command line.

#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line/cli.hpp"

namespace kestrelyn::cli::command_line {

// The parser ended the run itself: it printed help, the version or a usage error, and the
// process exits with this code (0 for help and version, 2 for a command line it refuses).
struct ParserExit {
  int code = 0;
};

using ParseOutcome = std::variant<Cli, ParserExit>;

// How much of the command tree a parse declares: the commands the arguments reach (what the
// client runs), or every command, which answers the same and is the reference the first is
// checked against.
enum class TreeScope { Reached, Whole };

// `args` are the arguments after the program name. Help and version go to `out`, usage
// errors and the help of a command given without its sub-command to `err`.
ParseOutcome parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   TreeScope scope = TreeScope::Reached);

}  // namespace kestrelyn::cli::command_line
