#pragma once
// One frame of a daemon stream as the client sees it: read from one line, written back as one
// line in JSON output mode.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"
#include "ipc-types/codec/json_text.hpp"
#include "ipc-types/codec/text_nodes.hpp"
#include "ipc-types/protocol/stream_frame.hpp"

namespace kestrelyn::cli::stream::client {

template <class T>
using Envelope = ipc::StreamFrameEnvelope<T>;
using FrameKind = ipc::StreamFrameKind;
using FrameError = ipc::StreamFrameError;

namespace detail {

using TextReader = ipc::codec::Reader<ipc::codec::TextNodes>;

// The envelope's own members: "seq", the kind and where its payload stands. Every failure of the
// envelope is found here, in the order a reader walking the line meets it.
struct EnvelopeHead {
  std::uint64_t seq = 0;
  FrameKind kind = FrameKind::End;
  std::uint32_t payload = ipc::codec::no_value;
  std::string_view repeat;  // a "type" or "payload" met again after the payload
  ipc::codec::TextPosition repeat_at;
};
bool read_envelope_head(TextReader& reader, EnvelopeHead& head);
bool read_repeat(TextReader& reader, const EnvelopeHead& head);

// The payload of a non-data frame, read into `frame.value` at the kind's alternative.
template <class T>
bool read_control_payload(TextReader& reader, const EnvelopeHead& head, ipc::StreamFrame<T>& frame);
bool read_dropped_payload(TextReader& reader, std::uint32_t payload, ipc::StreamFrameDropped& out);
bool read_error_payload(TextReader& reader, std::uint32_t payload, FrameError& out);
bool read_unit_payload(TextReader& reader, const EnvelopeHead& head);

template <class T>
bool read_control_payload(TextReader& reader, const EnvelopeHead& head, ipc::StreamFrame<T>& frame) {
  switch (head.kind) {
    case FrameKind::Heartbeat:
      frame.value.template emplace<1>();
      return read_unit_payload(reader, head);
    case FrameKind::Dropped:
      return read_dropped_payload(reader, head.payload, frame.value.template emplace<2>().content);
    case FrameKind::End:
      frame.value.template emplace<3>();
      return read_unit_payload(reader, head);
    case FrameKind::Error:
      return read_error_payload(reader, head.payload, frame.value.template emplace<4>().content);
    case FrameKind::Data: break;
  }
  return false;
}

}  // namespace detail

// The frame on one line (its line feed may be left on), or the reader's text followed by
// " at line L column C". The whole object is scanned before the kind is looked at, so "payload"
// may stand before "type".
template <class T>
std::expected<Envelope<T>, std::string> parse_frame_line(std::string_view line) {
  namespace codec = ipc::codec;
  const auto doc = codec::TextDocument::parse(line);
  if (doc.root() == codec::no_value) return std::unexpected(doc.syntax_error());
  codec::TextNodes nodes{doc};
  detail::TextReader reader{nodes};
  detail::EnvelopeHead head;
  if (!detail::read_envelope_head(reader, head)) return std::unexpected(std::move(reader.error));

  Envelope<T> frame;
  frame.seq = head.seq;
  bool read = false;
  if (head.kind == FrameKind::Data) {
    read = codec::read_into(reader, head.payload, frame.frame.value.template emplace<0>().content);
  } else {
    read = detail::read_control_payload(reader, head, frame.frame);
  }
  if (!read || !detail::read_repeat(reader, head)) return std::unexpected(std::move(reader.error));
  if (doc.has_syntax_error()) return std::unexpected(doc.syntax_error());
  return frame;
}

// The frame as one compact line without its line feed: "seq", "type", then "payload" for data,
// dropped and error frames only.
template <class T>
std::string format_frame_line(const Envelope<T>& frame) {
  std::string line;
  ipc::write_stream_frame(line, frame);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Prints the frame's line on standard output.
template <class T>
void print_frame_line(output::Output& output, const Envelope<T>& frame) {
  output.line(format_frame_line(frame));
}

// In JSON mode a failure the client found itself closes the output with an error frame of seq 0:
// for stream_error and heartbeat_timeout only; every other kind prints nothing.
void print_error_envelope(output::Output& output, const error::CliError& failure);

}  // namespace kestrelyn::cli::stream::client
