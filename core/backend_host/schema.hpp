#pragma once
// The schema document and the tool export, built from the procedure table on every request.

#include <optional>
#include <string_view>

#include "core/backend_host/registry.hpp"
#include "ipc-types/protocol/mcp_tool.hpp"
#include "ipc-types/protocol/schema_document.hpp"

namespace kestrelyn::backend_host {

ipc::SchemaCommand build_command(const IpcRegistration& registration);

// Version "2" and one command per procedure, in name order.
ipc::SchemaDocument schema_document();

std::optional<ipc::SchemaCommand> schema_document_for_rpc(std::string_view rpc);

// A procedure is a tool when it answers one JSON value on the call path.
bool is_tool(const IpcRegistration& registration);

ipc::McpToolsExport tools_export();

// The one tool of a procedure; none for an unknown name or a procedure that is no tool.
std::optional<ipc::McpToolsExport> tool_export_for_rpc(std::string_view rpc);

}  // namespace kestrelyn::backend_host
