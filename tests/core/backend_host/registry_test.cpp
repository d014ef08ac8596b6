/*
 * Checks the static procedure registry and the schema and tool exports built from it. Each
 * registration row carries a unique name, path and integer key, plus streaming, session and
 * callable flags that must agree with its path suffix and schema pointers. Lookups by rpc name
 * match exactly. The schema document and the tool export are checked against the same rows, so a
 * new procedure has to keep these invariants to pass.
 */
#include "core/backend_host/registry.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "core/backend_host/schema.hpp"

namespace kestrelyn::backend_host {
namespace {

TEST(Registry, HoldsEveryProcedureOnceInNameOrder) {
  const auto rows = registrations();
  ASSERT_FALSE(rows.empty());
  // Rows are sorted by name, which fixes the first and last names checked below.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  std::set<std::string_view> names, paths;
  std::set<int> keys;
  for (const auto& row : rows) {
    names.insert(row.name);
    paths.insert(row.path);
    keys.insert(row.key);
  }
  EXPECT_EQ(names.size(), rows.size());
  EXPECT_EQ(paths.size(), rows.size());
  // Asserted rather than expected, because the min and max checks that follow only prove a gapless
  // range once keys are distinct: n distinct ints with minimum 0 and maximum n-1 are exactly 0 to
  // n-1.
  ASSERT_EQ(keys.size(), rows.size());
  // The keys are 0 to n-1: one per row, none left over.
  EXPECT_EQ(*keys.begin(), 0);
  EXPECT_EQ(*keys.rbegin(), static_cast<int>(rows.size()) - 1);
  EXPECT_EQ(rows.front().name, "alert_event_list");
  EXPECT_EQ(rows.back().name, "wsl_unregister");
}

TEST(Registry, FlagsAgreeWithPaths) {
  for (const auto& row : registrations()) {
    SCOPED_TRACE(std::string(row.name));
    // A path ending in ":stream" marks a streaming procedure with a frame schema, one ending in
    // ":session" marks a session procedure with session metadata, and only rows that are neither
    // are callable.
    EXPECT_EQ(row.streaming, row.path.ends_with(":stream"));
    EXPECT_EQ(row.streaming, row.frame_schema != nullptr);
    EXPECT_EQ(row.session, row.path.ends_with(":session"));
    EXPECT_EQ(row.session, row.session_meta != nullptr);
    EXPECT_EQ(row.callable, !row.streaming && !row.session);
    EXPECT_FALSE(row.gui_only);
    EXPECT_NE(row.params_schema, nullptr);
    EXPECT_TRUE(row.path.starts_with("/v1/"));
  }
}

TEST(Registry, KeysOfNamedProcedures) {
  const std::vector<std::pair<std::string_view, int>> rows = {
      {"open_terminal_session", 0}, {"remove_container", 6}, {"ping_host", 65},
      {"k8s_list_clusters", 66},    {"trivy_scan", 130},     {"fetch_logs", 131},
      {"follow_logs", 132},         {"host_delete", 153},
  };
  // Keys do not follow name order: open_terminal_session has key 0 even though alert_event_list
  // sorts first.
  for (const auto& [name, key] : rows) EXPECT_EQ(backend_handler_key(name), key) << name;
  std::set<int> route_keys;
  for (const auto& route : backend_rpc_routes()) route_keys.insert(route.key);
  // The route keys are distinct and as many as there are registrations, so each registration has a
  // route of its own.
  EXPECT_EQ(route_keys.size(), registrations().size());
}

TEST(Registry, LookupIsExact) {
  // list_container is the registered name; the plural, a capitalized form, a trailing space and
  // the empty name must all miss.
  auto found = registration_for_rpc("list_container");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "/v1/container/list");
  for (auto miss : {"list_containers", "List_container", "list_container ", ""}) {
    EXPECT_FALSE(registration_for_rpc(miss)) << miss;
  }
}

TEST(SchemaDocument, PublishesEveryProcedure) {
  const auto document = schema_document();
  EXPECT_EQ(document.version, "2");
  // One command per registration, and each one is found again by its rpc name.
  ASSERT_EQ(document.commands.size(), registrations().size());
  for (const auto& command : document.commands) {
    SCOPED_TRACE(command.rpc);
    auto row = registration_for_rpc(command.rpc);
    ASSERT_TRUE(row);
    EXPECT_EQ(command.frame.has_value(), row->streaming);
    EXPECT_EQ(command.session.has_value(), row->session);
    EXPECT_EQ(command.destructive, row->destructive);
    // No command carries a returns schema, and each params schema is a draft-07 JSON Schema
    // object.
    EXPECT_FALSE(command.returns);
    EXPECT_TRUE(command.params.is_object());
    EXPECT_EQ(command.params.value("$schema", ""), "http://json-schema.org/draft-07/schema#");
    if (command.frame) {
      EXPECT_EQ(command.frame->envelope, "StreamFrameEnvelope");
      EXPECT_TRUE(command.frame->data_schema.is_object());
    }
  }

  const auto follow = schema_document_for_rpc("follow_logs");
  ASSERT_TRUE(follow);
  // follow_logs is a streaming procedure bound to a host, whose frame data schema is titled
  // LogLine.
  EXPECT_EQ(follow->host_binding, ipc::HostBinding::Required);
  EXPECT_EQ(follow->frame->data_schema.value("title", ""), "LogLine");
  const auto terminal = schema_document_for_rpc("open_terminal_session");
  ASSERT_TRUE(terminal && terminal->session);
  EXPECT_EQ(terminal->session->client_messages,
            (std::vector<std::string>{"input", "resize", "close"}));
  // Schema lookup is case-sensitive, like registration lookup.
  EXPECT_FALSE(schema_document_for_rpc("LIST_CONTAINER"));
}

TEST(SchemaDocument, ToolsAreTheCallableProcedures) {
  const auto tools = tools_export();
  std::set<std::string> callable;
  for (const auto& row : registrations()) {
    if (row.callable) callable.insert(std::string(row.name));
  }
  std::set<std::string> exported;
  for (const auto& tool : tools) exported.insert(tool.name);
  EXPECT_EQ(exported, callable);
  // The sizes agree as well as the sets, so no tool name is exported twice.
  EXPECT_EQ(tools.size(), callable.size());
  EXPECT_EQ(tools.front().name, "alert_event_list");
  for (const auto& tool : tools) {
    EXPECT_NE(tool.name, "pull_image");
    EXPECT_NE(tool.name, "open_terminal_session");
  }
  auto one = tool_export_for_rpc("list_container");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().description, "List Docker containers");
  // tool_export_for_rpc returns nothing for a streaming procedure, just as it does for an unknown
  // name.
  EXPECT_FALSE(tool_export_for_rpc("follow_logs"));
  EXPECT_FALSE(tool_export_for_rpc("nope"));
}

}  // namespace
}  // namespace kestrelyn::backend_host
