#pragma once
// Whether the client sits at an interactive terminal, as the container terminal needs.

namespace kestrelyn::cli::terminal {

// KESTRELYN_FORCE_NON_TTY_TEST set (any value) gives false; else KESTRELYN_FORCE_TTY_TEST set
// gives true; else standard input and standard output must both be terminals.
bool stdin_stdout_is_tty();

}  // namespace kestrelyn::cli::terminal
