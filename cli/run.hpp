#pragma once

namespace kestrelyn::cli {

// Parses, checks, makes sure of the daemon, dispatches, prints a failure and returns the
// process exit code.
int main_entry(int argc, char** argv);

}  // namespace kestrelyn::cli
