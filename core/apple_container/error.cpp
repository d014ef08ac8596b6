/*
 * Builds AppleContainerError values, writes their display text and converts them to core errors.
 * Each factory fills only the members its kind uses. describe writes the text, and to_core_error
 * sends a failed command whose standard error reports a missing object to NotFound and everything
 * else to Other.
 */
#include "core/apple_container/error.hpp"

#include <utility>

namespace kestrelyn::apple_container::error {

AppleContainerError AppleContainerError::not_installed() { return {AppleContainerErrorKind::NotInstalled, {}, {}, {}}; }

AppleContainerError AppleContainerError::service_not_running() {
  return {AppleContainerErrorKind::ServiceNotRunning, {}, {}, {}};
}

AppleContainerError AppleContainerError::command_failed(std::string args, std::optional<int> code,
                                                        std::string stderr_text) {
  return {AppleContainerErrorKind::CommandFailed, std::move(args), code, std::move(stderr_text)};
}

AppleContainerError AppleContainerError::parse(std::string message) {
  return {AppleContainerErrorKind::Parse, {}, {}, std::move(message)};
}

AppleContainerError AppleContainerError::io(std::string message) {
  return {AppleContainerErrorKind::Io, {}, {}, std::move(message)};
}

std::string describe(const AppleContainerError& error) {
  switch (error.kind) {
    case AppleContainerErrorKind::NotInstalled: return "apple container is not installed";
    case AppleContainerErrorKind::ServiceNotRunning:
      return "apple container service is not running (run `container system start`)";
    case AppleContainerErrorKind::CommandFailed: {
      // The exit code is written as Some(n) or None: args "stop web", code 1 and text "x" give
      // "`container stop web` failed (code Some(1)): x".
      const std::string code = error.code ? "Some(" + std::to_string(*error.code) + ")" : std::string("None");
      return "`container " + error.args + "` failed (code " + code + "): " + error.text;
    }
    case AppleContainerErrorKind::Parse: return "failed to parse container output: " + error.text;
    case AppleContainerErrorKind::Io: return "io error running container: " + error.text;
  }
  // Reached only for a kind value outside the enumerators, because every case above returns.
  return "apple container failed";
}

bool is_not_found(std::string_view stderr_text) {
  // Lower-casing the ASCII letters is enough: no other character lower-cases to a letter of
  // either phrase.
  std::string lowered(stderr_text);
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Matches the phrase anywhere in the text, so "Error: Container NOT FOUND" counts as not found.
  return lowered.find("not found") != std::string::npos || lowered.find("no such") != std::string::npos;
}

kestrelyn::error::CoreError to_core_error(const AppleContainerError& error) {
  // Only CommandFailed carries the tool's standard error. Parse and Io texts are never tested,
  // even if they contain these phrases.
  if (error.kind == AppleContainerErrorKind::CommandFailed && is_not_found(error.text)) {
    return kestrelyn::error::CoreError::not_found(describe(error));
  }
  return kestrelyn::error::CoreError::other(describe(error));
}

}  // namespace kestrelyn::apple_container::error
