/*
 * Passes the arguments to main_entry and returns its result as the process exit status.
 */
#include "cli/run.hpp"

int main(int argc, char** argv) { return kestrelyn::cli::main_entry(argc, argv); }
