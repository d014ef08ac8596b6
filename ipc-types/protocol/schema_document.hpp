/*
 * Declares the document the schema route returns: a format version and one SchemaCommand per
 * procedure. Each command gives its name, route, client command line, parameter and result
 * schemas, and boolean rules. A streaming procedure may also describe its frames in
 * StreamFrameMeta, and an interactive one its session in SessionMeta. Schemas are held as Json
 * values, and HostBinding is written as a lower-case string through its EnumDecl.
 */
#pragma once
// The schema route's document: one entry per procedure with its parameter schema and rules.

#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Whether a procedure needs, accepts or takes no host; the wire strings are "required", "optional"
// and "none".
enum class HostBinding { Required, Optional, None };

struct StreamFrameMeta {
  std::string envelope;
  Json data_schema;
  friend bool operator==(const StreamFrameMeta&, const StreamFrameMeta&) = default;
};

struct SessionMeta {
  std::string transport;
  std::string protocol;
  // Names of the messages each side of a session may send, in the order given.
  std::vector<std::string> client_messages;
  std::vector<std::string> server_messages;
  std::string binary_encoding;
  friend bool operator==(const SessionMeta&, const SessionMeta&) = default;
};

struct SchemaCommand {
  std::string rpc;
  std::string path;
  std::string cli;
  Json params;
  std::optional<Json> returns;
  std::string returns_doc;
  // Defaults are HostBinding::None and four false flags, so a command built without setting them
  // reads as non-streaming, non-destructive and not callable.
  HostBinding host_binding = HostBinding::None;
  bool streaming = false;
  bool destructive = false;
  bool gui_only = false;
  bool callable = false;
  // `frame` and `session` are declared optional_omitted, while `returns` is optional_null.
  std::optional<StreamFrameMeta> frame;
  std::optional<SessionMeta> session;
};

// Unlike the other records here, SchemaDocument and SchemaCommand declare no equality operator.
struct SchemaDocument {
  std::string version;
  std::vector<SchemaCommand> commands;
};

template <>
struct EnumDecl<HostBinding> {
  static constexpr std::string_view name = "HostBinding";
  static constexpr std::string_view doc = "Whether a procedure takes a host.";
  // Each enumerator maps to one wire string, listed in the enum's declaration order.
  static constexpr std::array values = {std::pair{HostBinding::Required, std::string_view{"required"}},
                                        std::pair{HostBinding::Optional, std::string_view{"optional"}},
                                        std::pair{HostBinding::None, std::string_view{"none"}}};
};

template <>
struct RecordDecl<StreamFrameMeta> {
  static constexpr std::string_view name = "StreamFrameMeta";
  static constexpr std::string_view doc = "The frames a streaming procedure sends.";
  static constexpr auto fields() {
    return std::make_tuple(required("envelope", &StreamFrameMeta::envelope, "Name of the envelope record."),
                           required("dataSchema", &StreamFrameMeta::data_schema, "Schema of the data payload."));
  }
};

template <>
struct RecordDecl<SessionMeta> {
  static constexpr std::string_view name = "SessionMeta";
  static constexpr std::string_view doc = "How an interactive session talks.";
  static constexpr auto fields() {
    return std::make_tuple(required("transport", &SessionMeta::transport),
                           required("protocol", &SessionMeta::protocol),
                           required("clientMessages", &SessionMeta::client_messages),
                           required("serverMessages", &SessionMeta::server_messages),
                           required("binaryEncoding", &SessionMeta::binary_encoding));
  }
};

template <>
struct RecordDecl<SchemaCommand> {
  static constexpr std::string_view name = "SchemaCommand";
  static constexpr std::string_view doc = "One procedure of the schema document.";
  static constexpr auto fields() {
    // `returns` is the only optional schema; `returnsDoc` is required even when `returns` is
    // absent.
    return std::make_tuple(
        required("rpc", &SchemaCommand::rpc, "Procedure name."),
        required("path", &SchemaCommand::path, "HTTP path of the procedure's own route."),
        required("cli", &SchemaCommand::cli, "The client command line that calls it."),
        required("params", &SchemaCommand::params, "Schema of the parameters record."),
        optional_null("returns", &SchemaCommand::returns, "Schema of the result."),
        required("returnsDoc", &SchemaCommand::returns_doc, "What the result holds."),
        required("hostBinding", &SchemaCommand::host_binding, "Whether a host is named."),
        required("streaming", &SchemaCommand::streaming, "The procedure is a stream."),
        required("destructive", &SchemaCommand::destructive, "The procedure needs confirm = true."),
        required("guiOnly", &SchemaCommand::gui_only, "Meant for the desktop application only."),
        required("callable", &SchemaCommand::callable, "The procedure can be called."),
        optional_omitted("frame", &SchemaCommand::frame, "Frames of a streaming procedure."),
        optional_omitted("session", &SchemaCommand::session, "Messages of the terminal session."));
  }
};

template <>
struct RecordDecl<SchemaDocument> {
  static constexpr std::string_view name = "SchemaDocument";
  static constexpr std::string_view doc = "Every procedure the daemon serves.";
  static constexpr auto fields() {
    return std::make_tuple(required("version", &SchemaDocument::version, "Format version of the document."),
                           required("commands", &SchemaDocument::commands, "One entry per procedure."));
  }
};

}  // namespace kestrelyn::ipc
