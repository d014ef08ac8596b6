/*
 * Checks the newline-delimited stream frames a daemon writes and a client reads. Each frame is one
 * JSON line holding seq, a type naming its kind and, for some kinds, a payload; the writers append
 * to an existing string. A test-only Line record is declared to the codec through RecordDecl so it
 * can travel as a data payload. read_stream_frame parses one line into a StreamFrameEnvelope whose
 * accessors point at the payload only when the kind matches. A bad line gives one message with a
 * line and column.
 */
#include "ipc-types/protocol/stream_frame.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::ipc {
namespace {

// timestamp is optional so the test can show an unset optional being left out of a data payload.
struct Line {
  std::string stream;
  std::string text;
  std::optional<std::string> timestamp;
  // Defaulted equality lets the test compare a payload it reads back with the one it wrote.
  friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace

// The specialization gives the codec the record's name and fields. It sits in kestrelyn::ipc,
// outside the anonymous namespace, where an explicit specialization of the template must be
// declared.
template <> struct RecordDecl<Line> {
  static constexpr std::string_view name = "Line";
  // stream and text are required. timestamp uses optional_omitted, so an absent value is left out
  // when written, as the data case shows.
  static constexpr auto fields() {
    return std::make_tuple(required("stream", &Line::stream), required("text", &Line::text),
                           optional_omitted("timestamp", &Line::timestamp));
  }
};

namespace {

// Heartbeat and end frames have no payload, while dropped, error and data frames carry one. Error
// details are written with sorted keys, so b then a comes out as a then b.
TEST(StreamFrame, EachKindIsOneLineInEnvelopeOrder) {
  const std::vector<std::pair<std::function<void(std::string&)>, std::string>> cases = {
      {[](std::string& out) { write_heartbeat_frame(out, 0); }, "{\"seq\":0,\"type\":\"heartbeat\"}\n"},
      {[](std::string& out) { write_dropped_frame(out, 7, 3); },
       "{\"seq\":7,\"type\":\"dropped\",\"payload\":{\"count\":3}}\n"},
      {[](std::string& out) { write_end_frame(out, 9); }, "{\"seq\":9,\"type\":\"end\"}\n"},
      {[](std::string& out) { write_error_frame(out, 2, "engine_gone", "lost", std::nullopt); },
       "{\"seq\":2,\"type\":\"error\",\"payload\":{\"code\":\"engine_gone\",\"message\":\"lost\"}}\n"},
      {[](std::string& out) { write_error_frame(out, 3, "bad", "m", Json{{"b", 1}, {"a", 2}}); },
       "{\"seq\":3,\"type\":\"error\",\"payload\":{\"code\":\"bad\",\"message\":\"m\",\"details\":{\"a\":2,\"b\":1}}}\n"},
      {[](std::string& out) { write_data_frame(out, 4, Line{"stdout", "hi", std::nullopt}); },
       "{\"seq\":4,\"type\":\"data\",\"payload\":{\"stream\":\"stdout\",\"text\":\"hi\"}}\n"},
  };
  for (const auto& [write, expected] : cases) {
    // Starting with text already in out shows that each writer appends its line and keeps earlier
    // content.
    std::string out = "earlier\n";
    write(out);
    EXPECT_EQ(out, "earlier\n" + expected);
  }
}

TEST(StreamFrame, ClientReadsWhatTheDaemonWrites) {
  std::string out;
  // The timestamp is set here, so the read side handles the optional field as well.
  write_data_frame(out, 1, Line{"stderr", "oops", "t"});
  auto data = read_stream_frame<Line>(out);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->seq, 1u);
  // data() returns a pointer that is null unless the frame holds a data payload.
  ASSERT_NE(data->data(), nullptr);
  EXPECT_EQ(*data->data(), (Line{"stderr", "oops", "t"}));

  out.clear();
  write_error_frame(out, 5, "x", "y", Json{{"k", true}});
  auto error = read_stream_frame<Line>(out);
  ASSERT_TRUE(error) << error.error();
  ASSERT_NE(error->error(), nullptr);
  EXPECT_EQ(error->error()->details, (Json{{"k", true}}));

  for (auto kind : {StreamFrameKind::Heartbeat, StreamFrameKind::End, StreamFrameKind::Dropped}) {
    StreamFrameEnvelope<Line> frame;
    frame.seq = 11;
    // Variant indexes 1, 2 and 3 hold heartbeat, dropped and end, as the kind check after reading
    // confirms.
    if (kind == StreamFrameKind::Heartbeat) frame.frame.value.emplace<1>();
    // Only the dropped kind has content, and its count must survive the round trip.
    if (kind == StreamFrameKind::Dropped) frame.frame.value.emplace<2>().content.count = 4;
    if (kind == StreamFrameKind::End) frame.frame.value.emplace<3>();
    out.clear();
    write_stream_frame(out, frame);
    auto read = read_stream_frame<Line>(out);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->kind(), kind);
    EXPECT_EQ(read->seq, 11u);
    if (kind == StreamFrameKind::Dropped) { EXPECT_EQ(read->dropped()->count, 4u); }
  }
}

// Missing keys, repeated keys, an unknown type, a negative seq, a bad payload, an array and
// trailing text each fail with one message. A missing top-level key is reported at the closing
// brace, for example column 23 for the data frame. The payload's missing text is reported at
// column 53, the frame's outer closing brace.
TEST(StreamFrame, BadFramesGiveOneMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"seq":1,"type":"data"})", "missing field `payload` at line 1 column 23"},
      {R"({"type":"end"})", "missing field `seq` at line 1 column 14"},
      {R"({"seq":1})", "missing field `type` at line 1 column 9"},
      {R"({"seq":1,"type":"end","type":"end"})", "duplicate field `type` at line 1 column 35"},
      {R"({"seq":1,"seq":2,"type":"end"})", "duplicate field `seq` at line 1 column 14"},
      {R"({"seq":1,"type":"later"})",
       "unknown variant `later`, expected one of `data`, `heartbeat`, `dropped`, `end`, `error` at line 1 column 24"},
      {R"({"seq":-1,"type":"end"})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"seq":1,"type":"data","payload":{"stream":"stdout"}})", "missing field `text` at line 1 column 53"},
      {R"([1,"end"])", "invalid type: sequence, expected struct StreamFrameEnvelope at line 1 column 0"},
      {R"({"seq":1,"type":"end"}{)", "trailing characters at line 1 column 23"},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    auto read = read_stream_frame<Line>(line);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), error);
  }
  // An unknown key is skipped, even when it comes before type.
  auto unknown_key = read_stream_frame<Line>("{\"seq\":1,\"later\":[],\"type\":\"heartbeat\"}\n");
  ASSERT_TRUE(unknown_key) << unknown_key.error();
  EXPECT_EQ(unknown_key->kind(), StreamFrameKind::Heartbeat);
}

}  // namespace
}  // namespace kestrelyn::ipc
