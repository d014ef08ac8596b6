#pragma once
// What one remote command produces on its exec channel, message by message, and the answer it
// comes to. These functions touch nothing but their arguments, so the rules are tested without
// a server.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "forward/error.hpp"

namespace kestrelyn::forward::ssh {

struct ExecCaptureState {
  std::string standard_output;
  std::string standard_error;
  std::optional<std::uint32_t> exit_status;
};

// One message of an exec channel, as far as capturing cares.
struct ChannelMessage {
  enum class Kind {
    Data,          // bytes: standard output
    ExtendedData,  // bytes: standard error, whatever the type code
    ExitStatus,    // exit_status
    ExitSignal,    // signal_name (without "SIG"), core_dumped, error_message
    Failure,       // the server refused the exec request
    Close,
    Other,         // end of data, success replies and the like
  };
  Kind kind{Kind::Other};
  std::string bytes;
  std::uint32_t exit_status{};
  std::string signal_name;
  bool core_dumped{false};
  std::string error_message;
};

enum class CaptureStep { Continue, Stop };

std::expected<CaptureStep, error::ForwardError> handle_exec_capture_message(std::string_view command,
                                                                            ExecCaptureState& state,
                                                                            const ChannelMessage& message);

// Status 0: the standard output, unchanged (it must be UTF-8). Otherwise an error naming the
// status and the trimmed standard error, or standard output when standard error is blank.
std::expected<std::string, error::ForwardError> complete_exec_capture(std::string_view command,
                                                                      const ExecCaptureState& state);

// Trimmed; nothing when nothing is left.
std::optional<std::string> normalize_shell_output(std::string_view text);

// The text in single quotes for a POSIX shell, each quote inside written as '"'"'.
std::string shell_quote(std::string_view text);

}  // namespace kestrelyn::forward::ssh
