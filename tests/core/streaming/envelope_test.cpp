/*
 * Checks that encode_envelope_line writes each stream frame as one JSON object ended by a newline,
 * with seq and type first and a payload only for frames that carry one. It also checks that
 * stream_frame_error maps each CoreError kind to a fixed code string together with the error's
 * message.
 */
#include "core/streaming/envelope.hpp"

#include <gtest/gtest.h>

#include "ipc-types/container/log_line.hpp"

namespace kestrelyn::streaming {
namespace {

using Frame = StreamFrame<ipc::LogLine>;

TEST(EnvelopeLine, EveryFrameKindAsOneLine) {
  struct Row {
    std::uint64_t seq;
    Frame frame;
    std::string line;
  };
  // Heartbeat and end frames have no payload key, dropped puts its count in a payload, and an
  // error frame's payload is the code and message pair tested below.
  const std::vector<Row> rows = {
      {0, Frame{Frame::Heartbeat{}}, "{\"seq\":0,\"type\":\"heartbeat\"}\n"},
      {7, Frame{Frame::Dropped{3}}, "{\"seq\":7,\"type\":\"dropped\",\"payload\":{\"count\":3}}\n"},
      {9, Frame{Frame::End{}}, "{\"seq\":9,\"type\":\"end\"}\n"},
      {2, Frame{Frame::Error{error::CoreError::not_found("x")}},
       "{\"seq\":2,\"type\":\"error\",\"payload\":{\"code\":\"not_found\",\"message\":\"not found: "
       "x\"}}\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(encode_envelope_line(row.seq, row.frame), row.line);
}

TEST(EnvelopeLine, DataKeepsTheRecordsOwnKeyOrder) {
  // The timestamp is left unset and is written as null between stream and line, showing the
  // payload follows the record's own field order rather than sorted keys.
  ipc::LogLine line;
  line.stream = "stdout";
  line.line = "hello\nworld";
  // The line feed inside the record is escaped: one frame, one line.
  EXPECT_EQ(encode_envelope_line(4, Frame{Frame::Data{line}}),
            "{\"seq\":4,\"type\":\"data\",\"payload\":{\"stream\":\"stdout\",\"timestamp\":null,"
            "\"line\":\"hello\\nworld\"}}\n");
}

TEST(StreamFrameError, CodeFollowsTheKind) {
  struct Row {
    error::CoreError error;
    std::string code;
    std::string message;
  };
  // Messages for invalid_param and not_found are prefixed by their kind, while docker,
  // host_resolve and other pass their text unchanged. host_resolve's code is unknown_host rather
  // than a name built from the kind.
  const std::vector<Row> rows = {
      {error::CoreError::docker("engine said no"), "docker_error", "engine said no"},
      {error::CoreError::host_resolve("no such host"), "unknown_host", "no such host"},
      {error::CoreError::invalid_param("tail"), "invalid_param", "invalid param: tail"},
      {error::CoreError::not_found("c1"), "not_found", "not found: c1"},
      {error::CoreError::other("boom"), "other_error", "boom"},
  };
  for (const auto& row : rows) {
    const auto payload = stream_frame_error(row.error);
    EXPECT_EQ(payload.code, row.code);
    EXPECT_EQ(payload.message, row.message);
  }
  // io errors are checked by code alone, since their message comes from the error_code.
  EXPECT_EQ(stream_frame_error(error::CoreError::io(std::make_error_code(std::errc::io_error))).code,
            "io_error");
}

}  // namespace
}  // namespace kestrelyn::streaming
