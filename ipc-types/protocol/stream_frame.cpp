/*
 * Implements the non-template frame writers. Each builds a TextSink over the caller's string,
 * opens the envelope with "seq" and "type", and writes a "payload" key only for dropped and error
 * frames. It then closes the object and appends a line feed. The writers append to `out` and never
 * clear it, so several frames can be written one after another.
 */
#include "ipc-types/protocol/stream_frame.hpp"

namespace kestrelyn::ipc {

namespace codec {

// Writes `seq` before `type`, so every frame begins with the sequence number.
void open_stream_frame(TextSink<false>& sink, std::uint64_t seq, StreamFrameKind kind) {
  sink.begin_object();
  sink.key("seq");
  sink.unsigned_number(seq);
  sink.key("type");
  write_value(sink, kind);
}

// The line feed goes into `out` directly after the sink has closed the object, so each frame ends
// with exactly one newline.
void close_stream_frame(TextSink<false>& sink, std::string& out) {
  sink.end_object();
  out.push_back('\n');
}

}  // namespace codec

void write_heartbeat_frame(std::string& out, std::uint64_t seq) {
  codec::TextSink<false> sink(out);
  codec::open_stream_frame(sink, seq, StreamFrameKind::Heartbeat);
  codec::close_stream_frame(sink, out);
}

void write_dropped_frame(std::string& out, std::uint64_t seq, std::uint64_t count) {
  codec::TextSink<false> sink(out);
  codec::open_stream_frame(sink, seq, StreamFrameKind::Dropped);
  sink.key("payload");
  codec::write_value(sink, StreamFrameDropped{count});
  codec::close_stream_frame(sink, out);
}

void write_end_frame(std::string& out, std::uint64_t seq) {
  codec::TextSink<false> sink(out);
  codec::open_stream_frame(sink, seq, StreamFrameKind::End);
  codec::close_stream_frame(sink, out);
}

void write_error_frame(std::string& out, std::uint64_t seq, std::string_view code, std::string_view message,
                       const std::optional<Json>& details) {
  codec::TextSink<false> sink(out);
  codec::open_stream_frame(sink, seq, StreamFrameKind::Error);
  sink.key("payload");
  // Copies code and message into owned strings to build the StreamFrameError record, and copies
  // `details` as given.
  codec::write_value(sink, StreamFrameError{std::string(code), std::string(message), details});
  codec::close_stream_frame(sink, out);
}

}  // namespace kestrelyn::ipc
