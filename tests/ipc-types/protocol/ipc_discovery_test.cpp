/*
 * Checks IpcDiscovery and PingResponse, comparing reading from text with reading from a parsed
 * tree. from_text errors end with the line and column where the reader stopped. Text reading
 * rejects a repeated key, while the tree path accepts it. Pretty output uses two-space indentation
 * and omits optional versions that are unset, and arrays may stop after the five required values.
 */
#include "ipc-types/protocol/ipc_discovery.hpp"

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ping_response.hpp"

namespace kestrelyn::ipc {
namespace {

TEST(IpcDiscovery, PrettyFileHoldsOptionalVersionsOnlyWhenSet) {
  // Positional order is version, pid, port, token and startedAt, then the three optional versions,
  // all unset here.
  IpcDiscovery discovery{1, 4242, 50123, "tok", "2024-05-01T10:00:00Z", std::nullopt, std::nullopt, std::nullopt};
  // startedAt ends the object with no trailing comma, because no optional value follows it.
  EXPECT_EQ(to_pretty(discovery),
            "{\n  \"version\": 1,\n  \"pid\": 4242,\n  \"port\": 50123,\n  \"token\": \"tok\",\n"
            "  \"startedAt\": \"2024-05-01T10:00:00Z\"\n}");
  discovery.gui_version = "1.2";
  discovery.server_version = "0.1.0";
  discovery.server_kind = "daemon";
  const std::string full = to_pretty(discovery);
  // Optional versions that are set follow startedAt in the order guiVersion, serverVersion,
  // serverKind.
  EXPECT_NE(full.find("\"startedAt\": \"2024-05-01T10:00:00Z\",\n  \"guiVersion\": \"1.2\",\n"
                      "  \"serverVersion\": \"0.1.0\",\n  \"serverKind\": \"daemon\"\n}"),
            std::string::npos)
      << full;
  // Reading the pretty text back gives a record equal to the one written.
  auto back = from_text<IpcDiscovery>(full);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, discovery);
}

TEST(IpcDiscovery, TextReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // port is u16, so 70000 fails. The two-value array fails on length, with column 5 at its closing
  // bracket. A ninth value is reported as trailing characters at column 31, where that value
  // starts, rather than as a length error.
  const std::vector<Case> cases = {
      {R"({"version":1,"pid":2,"port":3,"token":"t","startedAt":"s","extra":{"a":[1]}})", ""},
      {R"({"version":1,"pid":2,"port":3,"token":"t","startedAt":"s","guiVersion":null})", ""},
      {R"([1,2,3,"t","s"])", ""},
      {R"([1,2,3,"t","s","g"])", ""},
      {"[1,2]", "invalid length 2, expected struct IpcDiscovery with 8 elements at line 1 column 5"},
      {R"([1,2,3,"t","s",null,null,null,9])", "trailing characters at line 1 column 31"},
      {R"({"version":1,"pid":2,"port":70000,"token":"t","startedAt":"s"})",
       "invalid value: integer `70000`, expected u16 at line 1 column 33"},
      {R"({"version":1,"pid":2,"port":3,"port":4,"token":"t","startedAt":"s"})",
       "duplicate field `port` at line 1 column 36"},
      {R"({"version":1,"pid":2,"port":3,"token":"t"})", "missing field `startedAt` at line 1 column 42"},
      {R"("x")", "invalid type: string \"x\", expected struct IpcDiscovery at line 1 column 3"},
      {"null", "invalid type: null, expected struct IpcDiscovery at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = from_text<IpcDiscovery>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // Five values fill only the required fields; the optional versions stay empty.
  auto five = from_text<IpcDiscovery>(R"([1,2,3,"t","s"])");
  ASSERT_TRUE(five);
  EXPECT_FALSE(five->gui_version || five->server_version || five->server_kind);
}

// Json::parse keeps the last of repeated keys, so the tree reader sees port 4 and never sees the
// duplicate that from_text rejects.
TEST(IpcDiscovery, TreeKeepsTheLastOfARepeatedKey) {
  const std::string text = R"({"version":1,"pid":2,"port":3,"port":4,"token":"t","startedAt":"s"})";
  auto read = from_tree<IpcDiscovery>(Json::parse(text));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->port, 4);
}

// PingResponse has three required fields and three optional versions, six elements in all.
TEST(PingResponse, ReadsWithoutOptionalVersions) {
  auto ping = from_text<PingResponse>(R"({"version":1,"pid":42,"startedAt":"x"})");
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(*ping, (PingResponse{1, 42, "x", std::nullopt, std::nullopt, std::nullopt}));
  // Only the optional versions that are set are written, so serverKind appears and the other two
  // do not.
  EXPECT_EQ(to_compact(PingResponse{1, 42, "x", std::nullopt, std::nullopt, "daemon"}),
            R"({"version":1,"pid":42,"startedAt":"x","serverKind":"daemon"})");
  auto short_array = from_text<PingResponse>("[1]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(), "invalid length 1, expected struct PingResponse with 6 elements at line 1 column 3");
  auto wrong = from_text<PingResponse>("7");
  ASSERT_FALSE(wrong);
  // For a bare number the column is 1, the position of the digit itself.
  EXPECT_EQ(wrong.error(), "invalid type: integer `7`, expected struct PingResponse at line 1 column 1");
}

}  // namespace
}  // namespace kestrelyn::ipc
