/*
 * Tests how the client turns a daemon's reply to a POST into JSON or a typed error, and which Host
 * header values it accepts.
 */
#include "cli/client/call_client.hpp"

#include <gtest/gtest.h>

#include "cli/client/http.hpp"

using kestrelyn::cli::client::parse_post_response_for_test;
using kestrelyn::cli::error::CliErrorKind;

// An empty or white-space-only success body becomes JSON null, a JSON body is parsed and compared
// regardless of key order, and a success body that isn't JSON is a JsonError.
TEST(PostReply, SuccessBodies) {
  EXPECT_EQ(*parse_post_response_for_test(204, ""), nullptr);
  EXPECT_EQ(*parse_post_response_for_test(200, "  \r\n"), nullptr);
  EXPECT_EQ(*parse_post_response_for_test(200, R"({"b":1,"a":[true]})"),
            (nlohmann::json{{"a", {true}}, {"b", 1}}));
  auto not_json = parse_post_response_for_test(200, "ok");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind, CliErrorKind::JsonError);
}

// Only an error object that has both a code and a message becomes a Daemon error, carrying that
// code, message, HTTP status and details. A plain string under "error" is used as the message as
// it stands. Anything else, such as null, a missing message or duplicate keys, falls back to
// other_error: the status followed by the body, trimmed and with invalid bytes replaced.
TEST(PostReply, ErrorBodies) {
  struct Case {
    std::uint16_t status;
    std::string body;
    CliErrorKind kind;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {404, R"({"error":{"code":"not_found","message":"not found: web","details":{"x":1}},"z":1})",
       CliErrorKind::Daemon, "not_found", "not found: web"},
      {500, R"({"error":{"code":"x"}})", CliErrorKind::OtherError, "other_error",
       R"(daemon returned HTTP 500: {"error":{"code":"x"}})"},
      {500, R"( {"error":null} )", CliErrorKind::OtherError, "other_error",
       R"(daemon returned HTTP 500: {"error":null})"},
      {500, "not json\n", CliErrorKind::OtherError, "other_error",
       "daemon returned HTTP 500: not json"},
      {400, R"({"error":"bad request: nope","other":2})", CliErrorKind::OtherError, "other_error",
       "bad request: nope"},
      {400, R"({"error":"a","error":"a"})", CliErrorKind::OtherError, "other_error",
       R"(daemon returned HTTP 400: {"error":"a","error":"a"})"},
      {401, "", CliErrorKind::OtherError, "other_error", "daemon returned HTTP 401: "},
      {502, "bad \xff byte", CliErrorKind::OtherError, "other_error",
       "daemon returned HTTP 502: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    auto result = parse_post_response_for_test(c.status, c.body);
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().kind, c.kind) << c.body;
    EXPECT_EQ(kestrelyn::cli::error::code(result.error()), c.code) << c.body;
    EXPECT_EQ(kestrelyn::cli::error::describe(result.error()), c.message) << c.body;
  }
  auto typed = parse_post_response_for_test(
      404, R"({"error":{"code":"not_found","message":"m","details":{"x":1}}})");
  EXPECT_EQ(typed.error().status, 404);
  EXPECT_EQ(typed.error().details, (nlohmann::json{{"x", 1}}));
}

// Tabs, bytes above 0x7f and the empty string are accepted; a line feed or the DEL byte is
// refused.
TEST(PostRequest, HostHeaderMustBeAValidHeaderValue) {
  using kestrelyn::cli::client::valid_header_value;
  EXPECT_TRUE(valid_header_value("nas\tbox"));
  EXPECT_TRUE(valid_header_value(""));
  EXPECT_TRUE(valid_header_value("h\xc3\xa9"));
  EXPECT_FALSE(valid_header_value("a\nb"));
  EXPECT_FALSE(valid_header_value("a\x7f"));
}
