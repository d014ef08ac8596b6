/*
 * Entry point: runs the daemon and returns its result as the process exit status.
 */
#include "daemon/runtime/run.hpp"

int main() { return kestrelyn::runtime::daemon_main(); }
