#pragma once
// The procedures exported as tools with input schemas.

#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct McpTool {
  std::string name;
  std::string description;
  Json input_schema;
  friend bool operator==(const McpTool&, const McpTool&) = default;
};

// Written as a bare JSON array.
using McpToolsExport = std::vector<McpTool>;

template <>
struct RecordDecl<McpTool> {
  static constexpr std::string_view name = "McpTool";
  static constexpr std::string_view doc = "A procedure as a tool.";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &McpTool::name), required("description", &McpTool::description),
                           required("inputSchema", &McpTool::input_schema));
  }
};

}  // namespace kestrelyn::ipc
