#pragma once
// The one error of the daemon's domain code. Components convert their own errors into it at
// their edge; the procedure and stream layers choose statuses and codes by its kind, so the kind
// a component picks decides what the client sees.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrelyn::error {

enum class CoreErrorKind { Docker, HostResolve, InvalidParam, NotFound, Io, Other };

struct CoreError {
  CoreErrorKind kind{CoreErrorKind::Other};
  // The text as it was made: for Docker and Io the wrapped error's own display text.
  std::string text;
  // Docker and Io: the wrapped error's own source, when it has one.
  std::optional<std::string> source;
  // Io only: the operating system's error.
  std::error_code io_code;

  // `display` and `source` are the engine client error's own texts.
  static CoreError docker(std::string display, std::optional<std::string> source = std::nullopt);
  static CoreError host_resolve(std::string text);
  static CoreError invalid_param(std::string text);
  static CoreError not_found(std::string text);
  static CoreError io(std::error_code code);
  static CoreError other(std::string text);
};

std::string_view kind_name(CoreErrorKind kind);

// The display text: the only place these messages are spelled.
std::string describe(const CoreError& error);

// The variant name with its payload in parentheses, e.g. NotFound("x").
std::string debug_describe(const CoreError& error);

// What caused the error, when the wrapped error names a cause of its own.
std::optional<std::string> error_source(const CoreError& error);

CoreError to_core_error(std::error_code io_error);

}  // namespace kestrelyn::error
