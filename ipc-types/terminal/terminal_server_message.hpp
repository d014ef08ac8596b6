/*
 * Declares the four messages the daemon sends over the terminal WebSocket and how they map to the
 * wire. TerminalServerMessage holds one of them and is tagged by "type" with an empty content key,
 * like the client message. Output is base64 text split across separate stdout and stderr messages,
 * and failures carry a snake_case code, a message and optional JSON details.
 */
#pragma once
// What the daemon sends over the terminal WebSocket: shell output, its exit code, or an error.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Stdout and stderr are two types with identical layout, so the stream a chunk came from is kept
// as its type name.
struct TerminalStdout {
  std::string data;  // base64 of the output bytes
  friend bool operator==(const TerminalStdout&, const TerminalStdout&) = default;
};

struct TerminalStderr {
  std::string data;  // base64 of the output bytes
  friend bool operator==(const TerminalStderr&, const TerminalStderr&) = default;
};

struct TerminalExit {
  // The exit code is a signed 64-bit value, so negative codes fit unchanged.
  std::int64_t code{};
  friend bool operator==(const TerminalExit&, const TerminalExit&) = default;
};

struct TerminalError {
  std::string code;  // lower-case snake_case
  std::string message;
  // The details are free JSON declared with optional_omitted, whereas TrivyInstallError declares
  // its details with optional_null.
  std::optional<Json> details;
  friend bool operator==(const TerminalError&, const TerminalError&) = default;
};

struct TerminalServerMessage {
  std::variant<TerminalStdout, TerminalStderr, TerminalExit, TerminalError> value;
  friend bool operator==(const TerminalServerMessage&, const TerminalServerMessage&) = default;
};

template <>
struct RecordDecl<TerminalStdout> {
  static constexpr std::string_view name = "TerminalStdout";
  static constexpr auto fields() {
    return std::make_tuple(required("data", &TerminalStdout::data, "Standard output bytes, base64."));
  }
};

template <>
struct RecordDecl<TerminalStderr> {
  static constexpr std::string_view name = "TerminalStderr";
  static constexpr auto fields() {
    return std::make_tuple(required("data", &TerminalStderr::data, "Standard error bytes, base64."));
  }
};

template <>
struct RecordDecl<TerminalExit> {
  static constexpr std::string_view name = "TerminalExit";
  static constexpr auto fields() {
    return std::make_tuple(required("code", &TerminalExit::code, "The shell's exit code."));
  }
};

template <>
struct RecordDecl<TerminalError> {
  static constexpr std::string_view name = "TerminalError";
  static constexpr auto fields() {
    // message gets no description argument, unlike code.
    return std::make_tuple(required("code", &TerminalError::code, "Lower-case snake_case error code."),
                           required("message", &TerminalError::message),
                           optional_omitted("details", &TerminalError::details));
  }
};

template <>
struct UnionDecl<TerminalServerMessage> {
  static constexpr std::string_view name = "TerminalServerMessage";
  static constexpr std::string_view doc = "A message from the terminal session.";
  static constexpr UnionStyle style = UnionStyle::InnerTag;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "";
  // Names follow the order of the alternatives in value: stdout, stderr, exit, error.
  static constexpr std::array variants = {VariantName{"stdout", "Stdout"}, VariantName{"stderr", "Stderr"},
                                          VariantName{"exit", "Exit"}, VariantName{"error", "Error"}};
};

}  // namespace kestrelyn::ipc
