/*
 * Turns procedure registrations into the wire schema and the tool list, building every entry fresh
 * from a registration on each call. build_command maps one registration to a SchemaCommand, adding
 * a frame description only when the registration has a frame schema function and a session
 * description only when it has session texts. schema_document and tools_export walk
 * registrations() in the order it gives, while the _for_rpc variants look up one name and answer
 * nullopt when it is unknown. Tools are the callable, non-streaming procedures, converted through
 * tool_of.
 */
#include "core/backend_host/schema.hpp"

#include <string>

namespace kestrelyn::backend_host {
namespace {

ipc::HostBinding wire_binding(HostBinding binding) {
  switch (binding) {
    case HostBinding::Required:
      return ipc::HostBinding::Required;
    case HostBinding::Optional:
      return ipc::HostBinding::Optional;
    case HostBinding::None:
      return ipc::HostBinding::None;
  }
  // Reached only for a value outside the three enumerators, which then maps to None.
  return ipc::HostBinding::None;
}

ipc::SessionMeta session_meta(const SessionMetaTexts& texts) {
  ipc::SessionMeta meta{.transport = std::string(texts.transport),
                        .protocol = std::string(texts.protocol),
                        .binary_encoding = std::string(texts.binary_encoding)};
  // The string_view texts are copied into owned strings, keeping their order.
  for (auto message : texts.client_messages) meta.client_messages.emplace_back(message);
  for (auto message : texts.server_messages) meta.server_messages.emplace_back(message);
  return meta;
}

ipc::McpTool tool_of(const IpcRegistration& registration) {
  return {.name = std::string(registration.name),
          .description = std::string(registration.description),
          .input_schema = registration.params_schema()};
}

}  // namespace

ipc::SchemaCommand build_command(const IpcRegistration& registration) {
  // The return type is always left empty and the description is reused as the return
  // documentation.
  ipc::SchemaCommand command{
      .rpc = std::string(registration.name),
      .path = std::string(registration.path),
      .cli = std::string(registration.cli),
      .params = registration.params_schema(),
      .returns = std::nullopt,
      .returns_doc = std::string(registration.description),
      .host_binding = wire_binding(registration.host_binding),
      .streaming = registration.streaming,
      .destructive = registration.destructive,
      .gui_only = registration.gui_only,
      .callable = registration.callable,
  };
  if (registration.frame_schema != nullptr) {
    command.frame = ipc::StreamFrameMeta{.envelope = "StreamFrameEnvelope",
                                         .data_schema = registration.frame_schema()};
  }
  if (registration.session_meta != nullptr) command.session = session_meta(*registration.session_meta);
  return command;
}

ipc::SchemaDocument schema_document() {
  // Each command is rebuilt from its registration, so the document reflects the table at the
  // moment of the call.
  ipc::SchemaDocument document{.version = "2"};
  for (const auto& registration : registrations()) {
    document.commands.push_back(build_command(registration));
  }
  return document;
}

std::optional<ipc::SchemaCommand> schema_document_for_rpc(std::string_view rpc) {
  auto registration = registration_for_rpc(rpc);
  if (!registration) return std::nullopt;
  return build_command(*registration);
}

bool is_tool(const IpcRegistration& registration) {
  return registration.callable && !registration.streaming;
}

ipc::McpToolsExport tools_export() {
  ipc::McpToolsExport tools;
  for (const auto& registration : registrations()) {
    if (is_tool(registration)) tools.push_back(tool_of(registration));
  }
  return tools;
}

std::optional<ipc::McpToolsExport> tool_export_for_rpc(std::string_view rpc) {
  auto registration = registration_for_rpc(rpc);
  // A streaming or non-callable procedure is refused just like an unknown name, so both give
  // nullopt.
  if (!registration || !is_tool(*registration)) return std::nullopt;
  return ipc::McpToolsExport{tool_of(*registration)};
}

}  // namespace kestrelyn::backend_host
