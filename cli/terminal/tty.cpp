#include "cli/terminal/tty.hpp"

#include <unistd.h>

#include <cstdlib>

namespace kestrelyn::cli::terminal {

bool stdin_stdout_is_tty() {
  // Only presence counts, so the terminal path can be driven through pipes in tests.
  if (std::getenv("KESTRELYN_FORCE_NON_TTY_TEST") != nullptr) return false;
  if (std::getenv("KESTRELYN_FORCE_TTY_TEST") != nullptr) return true;
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace kestrelyn::cli::terminal
