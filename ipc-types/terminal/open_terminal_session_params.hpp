#pragma once
// What terminal to open: given in the query string of the terminal route.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct OpenTerminalSessionParams {
  std::string container_id;
  std::string shell;
  std::optional<std::string> user;
  std::uint16_t cols{};
  std::uint16_t rows{};
  friend bool operator==(const OpenTerminalSessionParams&, const OpenTerminalSessionParams&) = default;
};

template <>
struct RecordDecl<OpenTerminalSessionParams> {
  static constexpr std::string_view name = "OpenTerminalSessionParams";
  static constexpr std::string_view doc = "The container shell to open and the terminal's size.";
  static constexpr auto fields() {
    return std::make_tuple(
        required("containerId", &OpenTerminalSessionParams::container_id, "The container to open the shell in."),
        required("shell", &OpenTerminalSessionParams::shell, "The shell program to run."),
        optional_defaulted_omitted("user", &OpenTerminalSessionParams::user, "The user to run it as."),
        required("cols", &OpenTerminalSessionParams::cols, "Width of the terminal in columns."),
        required("rows", &OpenTerminalSessionParams::rows, "Height of the terminal in rows."));
  }
};

// Reads the route's query string (without the "?"), form-URL decoded. Unknown keys are skipped;
// a repeated field or a missing required one fails with the codec's texts.
std::expected<OpenTerminalSessionParams, std::string> open_terminal_session_params_from_query(std::string_view query);

}  // namespace kestrelyn::ipc
