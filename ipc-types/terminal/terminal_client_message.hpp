/*
 * Declares the three messages a terminal client sends and how they map to the wire.
 * TerminalClientMessage holds one of them, and its UnionDecl puts each alternative's name under
 * the "type" key.
 */
#pragma once
// What the client sends over the terminal WebSocket: input, a new size, or the wish to close.

#include <cstdint>
#include <string>
#include <variant>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct TerminalInput {
  std::string data;  // base64 of the input bytes
  friend bool operator==(const TerminalInput&, const TerminalInput&) = default;
};

// cols and rows are 16-bit, the same width the query parser enforces for the session's starting
// size.
struct TerminalResize {
  std::uint16_t cols{};
  std::uint16_t rows{};
  friend bool operator==(const TerminalResize&, const TerminalResize&) = default;
};

// Has no fields, so this message carries only its type name.
struct TerminalClose {
  friend bool operator==(const TerminalClose&, const TerminalClose&) = default;
};

struct TerminalClientMessage {
  std::variant<TerminalInput, TerminalResize, TerminalClose> value;
  friend bool operator==(const TerminalClientMessage&, const TerminalClientMessage&) = default;
};

template <>
struct RecordDecl<TerminalInput> {
  static constexpr std::string_view name = "TerminalInput";
  // The RecordDecls in this file have no doc member. Their field notes are passed instead as the
  // third argument to required.
  static constexpr auto fields() {
    return std::make_tuple(required("data", &TerminalInput::data, "Input bytes, base64."));
  }
};

template <>
struct RecordDecl<TerminalResize> {
  static constexpr std::string_view name = "TerminalResize";
  static constexpr auto fields() {
    return std::make_tuple(required("cols", &TerminalResize::cols, "Width in columns."),
                           required("rows", &TerminalResize::rows, "Height in rows."));
  }
};

template <>
struct RecordDecl<TerminalClose> {
  static constexpr std::string_view name = "TerminalClose";
  static constexpr auto fields() { return std::make_tuple(); }
};

template <>
struct UnionDecl<TerminalClientMessage> {
  static constexpr std::string_view name = "TerminalClientMessage";
  static constexpr std::string_view doc = "A message from the terminal client.";
  static constexpr UnionStyle style = UnionStyle::InnerTag;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "";
  // Names are listed in the same order as the alternatives of value: input, resize, close.
  static constexpr std::array variants = {VariantName{"input", "Input"}, VariantName{"resize", "Resize"},
                                          VariantName{"close", "Close"}};
};

}  // namespace kestrelyn::ipc
