#include "cli/run.hpp"

#include "cli/output/output.hpp"

namespace kestrelyn::cli {

// FIXME: the command tree is not built yet; the client only reports that.
int main_entry(int, char**) {
  output::Output output;
  auto failure = error::CliError::other("command line not available yet");
  output.print_error(failure);
  return error::exit_code(failure);
}

}  // namespace kestrelyn::cli
