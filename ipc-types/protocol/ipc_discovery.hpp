/*
 * Declares the record a running program publishes so clients can find it. The record carries the
 * protocol version, process id, local port, bearer token and start time, plus optional version and
 * kind strings. Its RecordDecl maps each member to a camelCase key with a doc string.
 */
#pragma once
// The discovery file's record: where a running daemon listens and the token it wants.

#include <cstdint>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct IpcDiscovery {
  std::uint32_t version{};
  std::uint32_t pid{};
  // A 16-bit port, so any value held here lies in 0–65535.
  std::uint16_t port{};
  std::string token;
  std::string started_at;
  // These three strings use optional_defaulted_omitted, unlike the five required fields above
  // them.
  std::optional<std::string> gui_version;
  std::optional<std::string> server_version;
  std::optional<std::string> server_kind;
  friend bool operator==(const IpcDiscovery&, const IpcDiscovery&) = default;
};

template <>
struct RecordDecl<IpcDiscovery> {
  static constexpr std::string_view name = "IpcDiscovery";
  static constexpr std::string_view doc = "How to reach the running program: its port and bearer token.";
  static constexpr auto fields() {
    return std::make_tuple(
        required("version", &IpcDiscovery::version, "Version of the local protocol."),
        required("pid", &IpcDiscovery::pid, "Process id of the program that wrote the file."),
        required("port", &IpcDiscovery::port, "TCP port on 127.0.0.1."),
        required("token", &IpcDiscovery::token, "Bearer token every request must carry."),
        required("startedAt", &IpcDiscovery::started_at, "When the program started."),
        optional_defaulted_omitted("guiVersion", &IpcDiscovery::gui_version, "Version of the desktop application."),
        optional_defaulted_omitted("serverVersion", &IpcDiscovery::server_version,
                                   "Version of the answering server program."),
        optional_defaulted_omitted("serverKind", &IpcDiscovery::server_kind, "Which kind of program answers."));
  }
};

}  // namespace kestrelyn::ipc
