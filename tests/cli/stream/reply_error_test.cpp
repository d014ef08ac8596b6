/*
 * Checks how a refused stream request becomes a CliError. stream_error_from_response takes a
 * status, an optional content type and the body bytes, and yields a StreamError with exit code 1.
 * Its text and message come from the daemon's JSON error member when that is usable, and otherwise
 * from the status and the decoded body. charset_of and decode_body_text, which choose an encoding
 * from the header and turn body bytes into UTF-8, are checked on their own.
 */
#include "cli/stream/reply_error.hpp"

#include <gtest/gtest.h>

#include "cli/stream/body_text.hpp"

namespace kestrelyn::cli::stream::client {
namespace {

using namespace std::string_literals;

// One reply, and the code and message the resulting error must carry.
struct Case {
  unsigned status;
  std::optional<std::string> content_type;
  std::string body;
  std::string code;
  std::string message;
};

TEST(StreamErrorFromResponse, TakesTheDaemonsCodeAndMessageElseTheStatusAndBody) {
  const std::string html = "<html><body>bad gateway</body></html>";
  // A string code with a string message gives both. A plain string error, or an object whose
  // message has no string code, gives upstream_error. A string code without a message keeps the
  // code but takes the whole body as message. Everything else, including null, non-object errors,
  // arrays, non-JSON text and JSON with trailing text, gives http_ plus the status, with the
  // untouched body as message.
  const std::vector<Case> cases = {
      {401, std::nullopt, "", "http_401", ""},
      {404, std::nullopt, "", "http_404", ""},
      {404, "application/json", R"({"error":{"code":"not_found","message":"no such container"}})", "not_found",
       "no such container"},
      {500, std::nullopt, R"({"error":{"code":"engine","message":"down","details":{"x":1}}})", "engine", "down"},
      {400, std::nullopt, R"({"error":"bad params"})", "upstream_error", "bad params"},
      {500, std::nullopt, R"({"error":{"message":"m"}})", "upstream_error", "m"},
      {500, std::nullopt, R"({"error":{"code":7,"message":"m"}})", "upstream_error", "m"},
      {500, std::nullopt, R"({"error":{"code":null,"message":"m"}})", "upstream_error", "m"},
      {500, std::nullopt, R"({"error":{"code":"c"}})", "c", R"({"error":{"code":"c"}})"},
      {502, "text/html", html, "http_502", html},
      {503, std::nullopt, R"({"error":null})", "http_503", R"({"error":null})"},
      {500, std::nullopt, R"({"error":42})", "http_500", R"({"error":42})"},
      {500, std::nullopt, R"({"error":[1]})", "http_500", R"({"error":[1]})"},
      {500, std::nullopt, R"({"error":true})", "http_500", R"({"error":true})"},
      {500, std::nullopt, R"([{"error":"x"}])", "http_500", R"([{"error":"x"}])"},
      {500, std::nullopt, R"({"other":"x"})", "http_500", R"({"other":"x"})"},
      {500, std::nullopt, "  plain text \n", "http_500", "  plain text \n"},
      {500, std::nullopt, R"({"error":"a"} trailing)", "http_500", R"({"error":"a"} trailing)"},
      // A byte-order mark picks the encoding and is dropped before the text is read.
      {400, std::nullopt, "\xEF\xBB\xBF{\"error\":\"bom\"}", "upstream_error", "bom"},
      {400, "application/json; charset=windows-1252", "\xFF\xFE{\0\"\0e\0r\0r\0o\0r\0\"\0:\0\"\0\xE9\0\"\0}\0"s,
       "upstream_error", "\xC3\xA9"},
      {400, "application/json; charset=windows-1252", "{\"error\":\"caf\xE9 \x80\"}", "upstream_error",
       "caf\xC3\xA9 \xE2\x82\xAC"},
      {400, "application/json; charset=\"latin1\"", "{\"error\":\"\xE9\"}", "upstream_error", "\xC3\xA9"},
      {500, std::nullopt, "bad \xFF byte", "http_500", "bad \xEF\xBF\xBD byte"},
      {500, "text/plain; charset=utf-8", "bad \xC3 byte", "http_500", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Bytes are decoded before parsing. A byte-order mark overrides the header's charset. A
    // windows-1252 or quoted latin1 label decodes each byte on its own. Bytes that are not valid
    // in the chosen encoding each become one fixed three-byte sequence.
    const auto failure = stream_error_from_response({c.status, c.content_type, c.body});
    EXPECT_EQ(failure.kind, error::CliErrorKind::StreamError);
    EXPECT_EQ(failure.text, c.code);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(error::exit_code(failure), 1);
  }
}

TEST(StreamErrorFromResponse, DeeplyNestedBodyIsTextNotACrash) {
  // A hundred thousand nested brackets are treated as text that is not JSON, so the whole
  // 200000-byte body becomes the message.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto failure = stream_error_from_response({500, std::nullopt, deep});
  EXPECT_EQ(failure.text, "http_500");
  EXPECT_EQ(failure.message.size(), deep.size());
}

TEST(BodyCharset, ResolvesTheHeadersLabelOrFallsBackToUtf8) {
  // Labels resolve to a canonical encoding name: ISO-8859-1 and US-ASCII give windows-1252, and
  // utf-16 gives utf-16le. Charset is found after other parameters too. An unknown label, a
  // malformed media type, a charset without a value, a control byte or an unclosed quote falls
  // back to utf-8.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "utf-8"},
      {"application/json", "utf-8"},
      {"application/json; charset=ISO-8859-1", "windows-1252"},
      {"application/json;charset=\"US-ASCII\"", "windows-1252"},
      {"text/plain; format=flowed; charset=utf-16", "utf-16le"},
      {"text/plain; charset=utf-16be", "utf-16be"},
      {"text/plain; charset=koi8-r", "KOI8-R"},
      {"text/plain; charset=no-such-label", "utf-8"},
      {"not a media type; charset=latin1", "utf-8"},
      {"text/plain; charset", "utf-8"},
      {"text/plain; charset=latin1\x01", "utf-8"},
      {"text/plain; charset=\"latin1", "utf-8"},
  };
  for (const auto& [header, expected] : cases) {
    SCOPED_TRACE(header.value_or("<none>"));
    std::optional<std::string_view> view;
    if (header) view = *header;
    EXPECT_EQ(charset_of(view), expected);
  }
  // Three KOI8-R bytes become six UTF-8 bytes. In UTF-16BE, A decodes and the final code unit,
  // left without its pair, becomes the fixed three-byte sequence.
  EXPECT_EQ(decode_body_text("text/plain; charset=koi8-r", "\xF0\xD2\xC9"), "\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_EQ(decode_body_text("text/plain; charset=utf-16be", std::string("\0A\xD8\x00", 4)), "A\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kestrelyn::cli::stream::client
