#pragma once
// The error that ends the daemon: a message and the chain of what caused it, reported by the
// entry point as "Error: ..." with a "Caused by:" list.

#include <string>
#include <vector>

namespace kestrelyn::runtime {

struct RunError {
  std::string message;
  std::vector<std::string> causes;  // outermost first
};

// `message` with `cause` (and everything that caused it) beneath it.
RunError caused_by(std::string message, RunError cause);
RunError caused_by(std::string message, std::string cause);

// What the daemon writes to standard error before exiting with status 1, ending in a line feed.
std::string failure_report(const RunError& error);

}  // namespace kestrelyn::runtime
