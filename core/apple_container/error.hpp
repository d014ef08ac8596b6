#pragma once
// Failures of driving Apple's `container` tool, and how they leave the module.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"

namespace kestrelyn::apple_container::error {

enum class AppleContainerErrorKind { NotInstalled, ServiceNotRunning, CommandFailed, Parse, Io };

struct AppleContainerError {
  AppleContainerErrorKind kind{AppleContainerErrorKind::NotInstalled};
  // CommandFailed: the arguments joined by one space, without the program.
  std::string args;
  // CommandFailed: the exit code; none when a signal ended the tool.
  std::optional<int> code;
  // CommandFailed: the tool's standard error, whole. Parse: the reader's message. Io: the
  // operating system's text.
  std::string text;

  static AppleContainerError not_installed();
  static AppleContainerError service_not_running();
  static AppleContainerError command_failed(std::string args, std::optional<int> code, std::string stderr_text);
  static AppleContainerError parse(std::string message);
  static AppleContainerError io(std::string message);
};

// The display text: the only place these messages are spelled.
std::string describe(const AppleContainerError& error);

// Whether a failure's standard error says the object it named does not exist.
bool is_not_found(std::string_view stderr_text);

// A failed command that reports a missing object becomes NotFound, everything else Other; both
// carry the display text.
kestrelyn::error::CoreError to_core_error(const AppleContainerError& error);

}  // namespace kestrelyn::apple_container::error
