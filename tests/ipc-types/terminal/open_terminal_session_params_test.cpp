/*
 * Checks open_terminal_session_params_from_query, which reads OpenTerminalSessionParams from a URL
 * query string, and the schema published for the same record. Reading percent-decodes values,
 * turns + into a space, matches names case-sensitively and skips unknown keys; it refuses
 * duplicates, missing fields, and cols or rows that are not unsigned numbers fitting the target
 * type.
 */
#include "ipc-types/terminal/open_terminal_session_params.hpp"

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::ipc {
namespace {

TEST(OpenTerminalSessionParams, ReadsTheQueryString) {
  auto read = open_terminal_session_params_from_query("containerId=abc%2F1&shell=%2Fbin%2Fsh&cols=120&rows=40&x=y");
  ASSERT_TRUE(read) << read.error();
  // %2F decodes to a slash, user is absent and stays nullopt, and x=y is skipped; the braces
  // follow member order containerId, shell, user, cols, rows.
  EXPECT_EQ(*read, (OpenTerminalSessionParams{"abc/1", "/bin/sh", std::nullopt, 120, 40}));

  auto with_user = open_terminal_session_params_from_query("user=app+user&containerId=c&shell=bash&rows=1&cols=2");
  ASSERT_TRUE(with_user) << with_user.error();
  EXPECT_EQ(with_user->user, "app user");
}

TEST(OpenTerminalSessionParams, RefusesBadQueries) {
  // Missing fields are reported in declaration order; -1 gets the same invalid-digit text as a
  // word, 70000 is past the uint16 range, and an empty value has a message of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"containerId=c&shell=sh&cols=1&rows=2&rows=3", "duplicate field `rows`"},
      {"shell=sh&cols=1", "missing field `containerId`"},
      {"containerId=c&cols=1&rows=2", "missing field `shell`"},
      {"containerId=c&shell=sh&rows=2", "missing field `cols`"},
      {"containerId=c&shell=sh&cols=1", "missing field `rows`"},
      {"containerId=c&shell=sh&cols=wide&rows=2", "invalid digit found in string"},
      {"containerId=c&shell=sh&cols=-1&rows=2", "invalid digit found in string"},
      {"containerId=c&shell=sh&cols=70000&rows=2", "number too large to fit in target type"},
      {"containerId=c&shell=sh&cols=&rows=2", "cannot parse integer from empty string"},
      {"containerid=c&shell=sh&cols=1&rows=2", "missing field `containerId`"},
  };
  for (const auto& [query, error] : cases) {
    SCOPED_TRACE(query);
    auto read = open_terminal_session_params_from_query(query);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), error);
  }
}

TEST(OpenTerminalSessionParams, SchemaIsTheTerminalProcedureParameters) {
  // The minimum of 0.0 is written as a float, required keys are sorted, and user is the only
  // nullable member.
  const Json expected = Json::parse(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "title": "OpenTerminalSessionParams",
    "description": "The container shell to open and the terminal's size.",
    "type": "object",
    "properties": {
      "cols": {"type": "integer", "format": "uint16", "minimum": 0.0, "description": "Width of the terminal in columns."},
      "containerId": {"type": "string", "description": "The container to open the shell in."},
      "rows": {"type": "integer", "format": "uint16", "minimum": 0.0, "description": "Height of the terminal in rows."},
      "shell": {"type": "string", "description": "The shell program to run."},
      "user": {"type": ["string", "null"], "description": "The user to run it as."}
    },
    "required": ["cols", "containerId", "rows", "shell"]
  })");
  EXPECT_EQ(schema_document<OpenTerminalSessionParams>(), expected) << schema_document<OpenTerminalSessionParams>().dump(2);
}

}  // namespace
}  // namespace kestrelyn::ipc
