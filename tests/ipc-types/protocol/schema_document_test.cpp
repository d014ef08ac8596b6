/*
 * Checks the compact JSON for schema commands, the schema document and the MCP tool export.
 * command builds a unary command with its fields filled in, and each case changes one part and
 * then searches the output for it. Unset fields follow different rules: returns is written as
 * null, while frame and session are left out.
 */
#include "ipc-types/protocol/schema_document.hpp"

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/mcp_tool.hpp"

namespace kestrelyn::ipc {
namespace {

// streaming, destructive and guiOnly keep their defaults, which the expected output shows as
// false.
SchemaCommand command(std::string rpc) {
  SchemaCommand c;
  c.rpc = std::move(rpc);
  c.path = "/v1/x";
  c.cli = "kestrelyn x";
  // The params keys are given as type then $schema, yet they come out with $schema first, in the
  // tree's sorted order.
  c.params = Json{{"type", "object"}, {"$schema", "s"}};
  c.returns_doc = "nothing";
  c.host_binding = HostBinding::Optional;
  c.callable = true;
  return c;
}

TEST(SchemaDocument, OptionalPartsFollowTheProcedureKind) {
  const SchemaCommand unary = command("list");
  // hostBinding is written as the lower-case string "optional".
  EXPECT_EQ(to_compact(unary),
            R"({"rpc":"list","path":"/v1/x","cli":"kestrelyn x","params":{"$schema":"s","type":"object"},)"
            R"("returns":null,"returnsDoc":"nothing","hostBinding":"optional","streaming":false,)"
            R"("destructive":false,"guiOnly":false,"callable":true})");

  SchemaCommand stream = command("logs");
  stream.streaming = true;
  // A stream command's frame carries the envelope name and the schema of its data.
  stream.frame = StreamFrameMeta{"StreamFrameEnvelope", Json{{"type", "object"}}};
  const std::string stream_text = to_compact(stream);
  EXPECT_NE(stream_text.find(R"("frame":{"envelope":"StreamFrameEnvelope","dataSchema":{"type":"object"}}})"),
            std::string::npos)
      << stream_text;
  // Setting frame does not add a session key.
  EXPECT_EQ(stream_text.find("\"session\""), std::string::npos);

  SchemaCommand terminal = command("terminal");
  // The positional order is transport, protocol, client messages, server messages, binary
  // encoding.
  terminal.session = SessionMeta{"websocket", "json", {"input", "resize", "close"}, {"stdout"}, "base64"};
  const std::string terminal_text = to_compact(terminal);
  EXPECT_NE(terminal_text.find(R"("session":{"transport":"websocket","protocol":"json",)"
                               R"("clientMessages":["input","resize","close"],"serverMessages":["stdout"],)"
                               R"("binaryEncoding":"base64"}})"),
            std::string::npos)
      << terminal_text;
  EXPECT_EQ(terminal_text.find("\"frame\""), std::string::npos);

  // A document with no commands still writes "commands" as an empty array.
  EXPECT_EQ(to_compact(SchemaDocument{"1", {}}), R"({"version":"1","commands":[]})");
}

TEST(McpToolsExport, IsABareArray) {
  // The export is written as a bare array of tools, so an empty export is "[]" rather than an
  // object.
  EXPECT_EQ(to_compact(McpToolsExport{}), "[]");
  EXPECT_EQ(to_compact(McpToolsExport{McpTool{"list", "Lists.", Json{{"type", "null"}}}}),
            R"([{"name":"list","description":"Lists.","inputSchema":{"type":"null"}}])");
}

}  // namespace
}  // namespace kestrelyn::ipc
