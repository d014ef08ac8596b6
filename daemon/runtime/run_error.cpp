/*
 * Builds RunError chains and renders them as the text printed before the daemon exits.
 */
#include "daemon/runtime/run_error.hpp"

#include <fmt/format.h>

namespace kestrelyn::runtime {

RunError caused_by(std::string message, RunError cause) {
  // The chain is flattened: caused_by("a", RunError{"b", {"c"}}) gives message "a" with causes
  // ["b", "c"].
  RunError error{std::move(message), {std::move(cause.message)}};
  for (auto& deeper : cause.causes) error.causes.push_back(std::move(deeper));
  return error;
}

RunError caused_by(std::string message, std::string cause) {
  return RunError{std::move(message), {std::move(cause)}};
}

std::string failure_report(const RunError& error) {
  std::string report = "Error: " + error.message + "\n";
  if (error.causes.empty()) return report;
  report += "\nCaused by:\n";
  // A single cause is indented four spaces with no index. Two or more are numbered from 0,
  // right-aligned in five columns, for example "    0: b".
  if (error.causes.size() == 1) return report + "    " + error.causes.front() + "\n";
  for (std::size_t i = 0; i < error.causes.size(); ++i)
    report += fmt::format("{:>5}: {}\n", i, error.causes[i]);
  return report;
}

}  // namespace kestrelyn::runtime
