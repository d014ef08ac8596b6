/*
 * Tests the stream frame reader and writer for LogLine streams. A frame line is a JSON envelope of
 * seq (an unsigned 64-bit number), type (data, heartbeat, dropped, end or error) and, for some
 * types, a payload. parse_frame_line returns the frame or an error text ending in " at line L
 * column C", and without_position removes that suffix before comparing. format_frame_line writes a
 * parsed frame back in a fixed member order. print_error_envelope writes an error frame only for
 * stream and heartbeat failures.
 */
#include "cli/stream/frame.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "ipc-types/container/log_line.hpp"
#include "ipc-types/container/stats.hpp"

namespace kestrelyn::cli::stream::client {
namespace {

using ipc::LogLine;

// Strips the " at line L column C" suffix, whose numbers belong to the JSON reader.
std::string without_position(const std::string& text) {
  // rfind takes the last " at line ", so the same words earlier in a message are kept.
  const auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

TEST(ParseFrameLine, RefusesEachFaultWithItsText) {
  // Empty or blank input is EOF, and type names are lowercase only. A duplicate member is refused
  // even when both copies are null. data and dropped need a payload. Heartbeat and end accept only
  // a missing or null payload. Anything after the object, even a second frame, is trailing
  // characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value"},
      {" \t ", "EOF while parsing a value"},
      {R"([1,2])", "invalid type: sequence, expected struct Envelope"},
      {R"("x")", "invalid type: string \"x\", expected struct Envelope"},
      {R"({"type":"Heartbeat"})", "missing field `seq`"},
      {R"({"seq":1,"type":"Heartbeat"})",
       "unknown variant `Heartbeat`, expected one of `data`, `heartbeat`, `dropped`, `end`, `error`"},
      {R"({"seq":1,"type":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"seq":1,"type":null})", "invalid type: null, expected string or map"},
      {R"({"seq":-1,"type":"end"})", "invalid value: integer `-1`, expected u64"},
      {R"({"seq":"1","type":"end"})", "invalid type: string \"1\", expected u64"},
      {R"({"seq":1.5,"type":"end"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"seq":1,"seq":2,"type":"end"})", "duplicate field `seq`"},
      {R"({"seq":1,"type":"end","type":"end"})", "duplicate field `type`"},
      {R"({"seq":1,"payload":null,"type":"end","payload":null})", "duplicate field `payload`"},
      {R"({"seq":1,"payload":null,"payload":null,"type":"end"})", "duplicate field `payload`"},
      {R"({"seq":1,"type":"data"})", "missing field `payload`"},
      {R"({"seq":1,"type":"dropped"})", "missing field `payload`"},
      {R"({"seq":1,"payload":{}})", "missing field `type`"},
      {R"({"seq":1})", "missing field `type`"},
      {R"({"seq":1,"type":"heartbeat","payload":{}})",
       "invalid type: map, expected unit variant FrameKind::Heartbeat"},
      {R"({"seq":1,"type":"end","payload":1})",
       "invalid type: integer `1`, expected unit variant FrameKind::End"},
      {R"({"seq":1,"type":"dropped","payload":[3]})",
       "invalid type: sequence, expected struct variant FrameKind::Dropped"},
      {R"({"seq":1,"type":"dropped","payload":{}})", "missing field `count`"},
      {R"({"seq":1,"type":"dropped","payload":{"count":1,"count":2}})", "duplicate field `count`"},
      {R"({"seq":1,"type":"dropped","payload":{"count":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"seq":1,"type":"error","payload":true})",
       "invalid type: boolean `true`, expected struct FrameError"},
      {R"({"seq":1,"type":"error","payload":{}})", "missing field `code`"},
      {R"({"seq":1,"type":"error","payload":{"code":"c"}})", "missing field `message`"},
      {R"({"seq":1,"type":"error","payload":{"code":1,"message":"m"}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"seq":1,"type":"error","payload":{"code":"c","message":"m","details":null,"details":1}})",
       "duplicate field `details`"},
      {R"({"seq":1,"type":"data","payload":{"line":"x"}})", "missing field `stream`"},
      {R"({"seq":1,"type":"data","payload":{"stream":"stdout","line":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"seq":1,"type":"end"} x)", "trailing characters"},
      {R"({"seq":1,"type":"end"}{"seq":2,"type":"end"})", "trailing characters"},
  };
  // Every refusal, whatever its kind, also carries a position.
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    auto frame = parse_frame_line<LogLine>(line);
    ASSERT_FALSE(frame);
    EXPECT_EQ(without_position(frame.error()), expected);
    EXPECT_NE(frame.error().find(" at line "), std::string::npos);
  }
}

TEST(ParseFrameLine, NestingStopsAtTheReadersLimit) {
  // nested(depth) puts depth-1 arrays inside the envelope object, so the total nesting is depth.
  // For example, 127 is 1 object and 126 arrays.
  auto nested = [](int depth) {
    std::string text = R"({"seq":1,"type":"end","x":)";
    for (int i = 1; i < depth; ++i) text += '[';
    for (int i = 1; i < depth; ++i) text += ']';
    return text + "}";
  };
  // 127 levels read, and 128 exceed the reader's limit.
  EXPECT_TRUE(parse_frame_line<LogLine>(nested(127)));
  auto too_deep = parse_frame_line<LogLine>(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(without_position(too_deep.error()), "recursion limit exceeded");
}

// Members may come in any order. Unknown members in the envelope or the payload are ignored, and a
// trailing "\r\n" is accepted.
TEST(ParseFrameLine, ReadsKindsWhateverTheMemberOrder) {
  auto heartbeat = parse_frame_line<LogLine>(R"({"type":"heartbeat","seq":3})");
  ASSERT_TRUE(heartbeat) << heartbeat.error();
  EXPECT_EQ(heartbeat->kind(), FrameKind::Heartbeat);
  EXPECT_EQ(heartbeat->seq, 3u);

  auto dropped = parse_frame_line<LogLine>(R"({"seq":1,"payload":{"count":5,"extra":[]},"type":"dropped"})");
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(dropped->dropped()->count, 5u);

  auto end = parse_frame_line<LogLine>("{\"seq\":2,\"type\":\"end\",\"payload\":null,\"note\":[1,{}]}\r\n");
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(end->kind(), FrameKind::End);

  // One past the largest u64 is a floating-point number to the reader.
  auto too_big = parse_frame_line<LogLine>(R"({"seq":18446744073709551616,"type":"end"})");
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(too_big.error().starts_with("invalid type: floating point `")) << too_big.error();
  EXPECT_TRUE(without_position(too_big.error()).ends_with("`, expected u64")) << too_big.error();

  // 2⁶⁴-1 is the largest seq accepted.
  auto biggest = parse_frame_line<LogLine>(R"({"seq":18446744073709551615,"type":"end"})");
  ASSERT_TRUE(biggest) << biggest.error();
  EXPECT_EQ(biggest->seq, 18446744073709551615u);

  auto data = parse_frame_line<LogLine>(R"({"payload":{"line":"hi","stream":"stderr","x":1},"type":"data","seq":4})");
  ASSERT_TRUE(data) << data.error();
  // A missing timestamp reads as nullopt.
  EXPECT_EQ(*data->data(), (LogLine{"stderr", std::nullopt, "hi"}));

  // A null details is the same as no details, and an object is kept as given.
  const std::vector<std::pair<std::string, std::optional<nlohmann::json>>> errors = {
      {R"({"code":"c","message":"m"})", std::nullopt},
      {R"({"code":"c","message":"m","details":null})", std::nullopt},
      {R"({"code":"c","message":"m","details":{"a":[1]}})", nlohmann::json{{"a", {1}}}},
  };
  for (const auto& [payload, details] : errors) {
    auto error = parse_frame_line<LogLine>(R"({"seq":9,"type":"error","payload":)" + payload + "}");
    ASSERT_TRUE(error) << error.error();
    EXPECT_EQ(error->error()->code, "c");
    EXPECT_EQ(error->error()->message, "m");
    EXPECT_EQ(error->error()->details, details);
  }
}

TEST(ParseFrameLine, EveryTruncationReadsOrFailsCleanly) {
  const std::string line =
      R"({"seq":12,"type":"error","payload":{"code":"c","message":"m\u00e9","details":{"a":[1,2.5,null,true]}}})";
  for (std::size_t cut = 0; cut <= line.size(); ++cut) {
    const std::string text = line.substr(0, cut);
    auto frame = parse_frame_line<LogLine>(text);
    if (cut == line.size()) {
      EXPECT_TRUE(frame) << frame.error();
    } else {
      ASSERT_FALSE(frame) << text;
      EXPECT_NE(frame.error().find(" at line "), std::string::npos) << text << " -> " << frame.error();
    }
  }
}

TEST(FormatFrameLine, WritesEnvelopeMembersInOrderAndEscapesOnlyWhatJsonNeeds) {
  // The output order is always seq, type, payload. A null end payload and a null details are left
  // out, and details keys come out ordered. A data payload is written with stream, timestamp (null
  // when absent) and line, dropping unknown members. Quote, backslash, \b \f \n \r \t and other
  // control characters are escaped, while "/", 0x7f and "é" are written raw.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"heartbeat","seq":7})", R"({"seq":7,"type":"heartbeat"})"},
      {R"({"seq":9,"type":"end","payload":null})", R"({"seq":9,"type":"end"})"},
      {R"({"payload":{"count":3},"type":"dropped","seq":8})", R"({"seq":8,"type":"dropped","payload":{"count":3}})"},
      {R"({"seq":1,"type":"error","payload":{"message":"m","code":"c","details":null}})",
       R"({"seq":1,"type":"error","payload":{"code":"c","message":"m"}})"},
      {R"({"seq":1,"type":"error","payload":{"code":"c","message":"m","details":{"b":1,"a":2}}})",
       R"({"seq":1,"type":"error","payload":{"code":"c","message":"m","details":{"a":2,"b":1}}})"},
      {R"({"seq":2,"type":"data","payload":{"line":"x","stream":"stdout","extra":1}})",
       R"({"seq":2,"type":"data","payload":{"stream":"stdout","timestamp":null,"line":"x"}})"},
      {R"({"seq":3,"type":"data","payload":{"stream":"stdout","line":"a\"\\/\b\f\n\r\t\u0001\u007f\u00e9"}})",
       "{\"seq\":3,\"type\":\"data\",\"payload\":{\"stream\":\"stdout\",\"timestamp\":null,"
       "\"line\":\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\x7f\xc3\xa9\"}}"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    auto frame = parse_frame_line<LogLine>(in);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(format_frame_line(*frame), out);
  }
}

TEST(PrintErrorEnvelope, PrintsOnlyStreamAndHeartbeatFailures) {
  using error::CliError;
  using namespace std::chrono_literals;
  // Only heartbeat_timeout and stream_error print a frame, on stdout, with seq 0 and a line break.
  // Durations print as "30s" or "500ms", and a newline in the message is escaped. The other
  // failures print nothing, and stderr always stays empty.
  const std::vector<std::pair<CliError, std::string>> cases = {
      {CliError::heartbeat_timeout(30s),
       "{\"seq\":0,\"type\":\"error\",\"payload\":{\"code\":\"heartbeat_timeout\",\"message\":\"heartbeat timeout after 30s\"}}\n"},
      {CliError::heartbeat_timeout(500ms),
       "{\"seq\":0,\"type\":\"error\",\"payload\":{\"code\":\"heartbeat_timeout\",\"message\":\"heartbeat timeout after 500ms\"}}\n"},
      {CliError::stream_error("http_404", "line one\nline two"),
       "{\"seq\":0,\"type\":\"error\",\"payload\":{\"code\":\"http_404\",\"message\":\"line one\\nline two\"}}\n"},
      {CliError::interrupted(130), ""},
      {CliError::http("refused"), ""},
      {CliError::io("gone"), ""},
      {CliError::json("bad"), ""},
      {CliError::daemon("not_found", "m", std::nullopt, 404), ""},
  };
  for (const auto& [failure, expected] : cases) {
    std::ostringstream out, err;
    output::Output output(out, err);
    print_error_envelope(output, failure);
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace kestrelyn::cli::stream::client
