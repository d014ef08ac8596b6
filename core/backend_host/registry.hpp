#pragma once
// The daemon's one table of remote procedures. Routes, dispatch, host rules and the schema
// document all read it and nothing else.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::backend_host {

// The host rule of a procedure; the numbers are its wire byte.
enum class HostBinding : std::uint8_t {
  Required = 0,  // X-Kestrelyn-Host must name the host
  Optional = 1,  // the header may be left out; the host is then LOCALHOST
  None = 2,      // the procedure takes no host; a header is refused
};

constexpr std::string_view host_binding_text(HostBinding binding) {
  switch (binding) {
    case HostBinding::Required:
      return "required";
    case HostBinding::Optional:
      return "optional";
    case HostBinding::None:
      return "none";
  }
  return "none";
}

// One byte per procedure, 0 to 153; it picks the route handler and the dispatcher's arm.
using BackendHandlerKey = std::uint8_t;

inline constexpr std::string_view kLocalHost = "LOCALHOST";

// Builds a JSON Schema (draft 7, root form with "definitions") afresh on each call.
using SchemaProducer = ipc::Json (*)();

// How the terminal session talks, as the schema document publishes it.
struct SessionMetaTexts {
  std::string_view transport;
  std::string_view protocol;
  std::span<const std::string_view> client_messages;
  std::span<const std::string_view> server_messages;
  std::string_view binary_encoding;
};

struct IpcRegistration {
  std::string_view name;
  std::string_view path;
  std::string_view cli;          // published, never parsed
  std::string_view description;  // published as "returnsDoc" and as the tool description
  BackendHandlerKey key = 0;
  HostBinding host_binding = HostBinding::None;
  bool destructive = false;
  bool streaming = false;
  bool session = false;
  bool gui_only = false;
  bool callable = false;
  SchemaProducer params_schema = nullptr;
  SchemaProducer frame_schema = nullptr;  // the 15 streaming rows only
  const SessionMetaTexts* session_meta = nullptr;  // the terminal row only
};

// Every row, in byte-wise ascending order of the names (the order of the schema document and
// of route registration).
std::span<const IpcRegistration> registrations();

// The row whose name equals `rpc` byte for byte.
std::optional<IpcRegistration> registration_for_rpc(std::string_view rpc);

// The key of a registered name. Callers pass only names from the table; any other name is a
// programming error and aborts with "unknown backend rpc route: {rpc}".
BackendHandlerKey backend_handler_key(std::string_view rpc);

// What the router needs of one row.
struct BackendRpcRoute {
  std::string_view name;
  std::string_view path;
  BackendHandlerKey key = 0;
  bool streaming = false;
  bool session = false;
};

std::span<const BackendRpcRoute> backend_rpc_routes();

}  // namespace kestrelyn::backend_host
