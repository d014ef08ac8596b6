/*
 * Declares the ping answer. It carries the same identity fields as the discovery record without
 * port and token, so a reply names the answering program and its start time without repeating how
 * to reach it.
 */
#pragma once
// The ping route's answer.

#include <cstdint>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct PingResponse {
  std::uint32_t version{};
  std::uint32_t pid{};
  // Plain text; this type enforces no time format.
  std::string started_at;
  std::optional<std::string> gui_version;
  std::optional<std::string> server_version;
  std::optional<std::string> server_kind;
  friend bool operator==(const PingResponse&, const PingResponse&) = default;
};

template <>
struct RecordDecl<PingResponse> {
  static constexpr std::string_view name = "PingResponse";
  static constexpr std::string_view doc = "Who answers and since when.";
  static constexpr auto fields() {
    // Keys and doc strings match IpcDiscovery's, so the shared fields read alike in both records.
    return std::make_tuple(
        required("version", &PingResponse::version, "Version of the local protocol."),
        required("pid", &PingResponse::pid, "Process id of the answering program."),
        required("startedAt", &PingResponse::started_at, "When the program started."),
        optional_defaulted_omitted("guiVersion", &PingResponse::gui_version, "Version of the desktop application."),
        optional_defaulted_omitted("serverVersion", &PingResponse::server_version,
                                   "Version of the answering server program."),
        optional_defaulted_omitted("serverKind", &PingResponse::server_kind, "Which kind of program answers."));
  }
};

}  // namespace kestrelyn::ipc
