/*
 * Declares the frame envelope of a streaming procedure, its codec descriptions, and the writer and
 * reader for one line. StreamFrameEnvelope pairs a sequence number with a StreamFrame whose
 * variant index equals the StreamFrameKind. kind() is therefore a cast of that index, and the
 * data, dropped and error accessors return null for any other kind. The writers go through
 * open_stream_frame and close_stream_frame, and write_stream_frame dispatches on kind().
 * read_stream_frame parses one line, reads "seq" through the StreamFrameSeq record, then reads
 * "type" and "payload" from the same object.
 */
#pragma once
// One frame of a streaming procedure: {"seq", "type", "payload"}, one compact line each.
//
// The kind and its payload form an adjacent-content union ("type"/"payload") whose members live
// in the envelope's own object after "seq"; heartbeat and end frames carry no "payload" at all.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::ipc {

// The enumerator order must match the variant alternatives in StreamFrame, because kind() casts
// the variant index to this enum; for example, index 2 is Dropped.
enum class StreamFrameKind { Data, Heartbeat, Dropped, End, Error };

struct StreamFrameDropped {
  std::uint64_t count{};
  friend bool operator==(const StreamFrameDropped&, const StreamFrameDropped&) = default;
};

struct StreamFrameError {
  std::string code;
  std::string message;
  std::optional<Json> details;
  friend bool operator==(const StreamFrameError&, const StreamFrameError&) = default;
};

// These tag types are only declared here, and serve to tell the Content alternatives apart.
struct StreamFrameDataTag;
struct StreamFrameDroppedTag;
struct StreamFrameErrorTag;

// Alternatives in the order of StreamFrameKind.
template <class T>
struct StreamFrame {
  // Heartbeat and End are both Unit, so only the index tells them apart; the accessors below
  // therefore use std::get_if with an index, not a type.
  std::variant<Content<T, StreamFrameDataTag>, Unit, Content<StreamFrameDropped, StreamFrameDroppedTag>, Unit,
               Content<StreamFrameError, StreamFrameErrorTag>>
      value;
};

template <class T>
struct StreamFrameEnvelope {
  std::uint64_t seq{};
  StreamFrame<T> frame;

  // Example: a variant holding its fourth alternative has index 3, which gives
  // StreamFrameKind::End.
  StreamFrameKind kind() const { return static_cast<StreamFrameKind>(frame.value.index()); }
  // The returned pointer points into this envelope, so it is valid only while the envelope lives
  // and its variant is not reassigned.
  const T* data() const {
    const auto* data = std::get_if<0>(&frame.value);
    return data ? &data->content : nullptr;
  }
  const StreamFrameDropped* dropped() const {
    const auto* dropped = std::get_if<2>(&frame.value);
    return dropped ? &dropped->content : nullptr;
  }
  const StreamFrameError* error() const {
    const auto* error = std::get_if<4>(&frame.value);
    return error ? &error->content : nullptr;
  }
};

template <>
struct EnumDecl<StreamFrameKind> {
  static constexpr std::string_view name = "StreamFrameKind";
  static constexpr std::string_view doc = "The kind of a stream frame.";
  static constexpr std::array values = {std::pair{StreamFrameKind::Data, std::string_view{"data"}},
                                        std::pair{StreamFrameKind::Heartbeat, std::string_view{"heartbeat"}},
                                        std::pair{StreamFrameKind::Dropped, std::string_view{"dropped"}},
                                        std::pair{StreamFrameKind::End, std::string_view{"end"}},
                                        std::pair{StreamFrameKind::Error, std::string_view{"error"}}};
};

template <>
struct RecordDecl<StreamFrameDropped> {
  static constexpr std::string_view name = "StreamFrameDropped";
  static constexpr std::string_view doc = "How many data items the stream dropped.";
  static constexpr auto fields() {
    return std::make_tuple(required("count", &StreamFrameDropped::count, "Number of data items dropped."));
  }
};

template <>
struct RecordDecl<StreamFrameError> {
  static constexpr std::string_view name = "StreamFrameError";
  static constexpr std::string_view doc = "The failure that ended the stream.";
  static constexpr auto fields() {
    return std::make_tuple(required("code", &StreamFrameError::code, "Lower-case snake_case error code."),
                           required("message", &StreamFrameError::message),
                           optional_omitted("details", &StreamFrameError::details));
  }
};

template <class T>
struct UnionDecl<StreamFrame<T>> {
  static constexpr std::string_view name = "StreamFrameEnvelope";
  static constexpr std::string_view doc = "";
  // With AdjacentContent, the kind string goes under "type" and the alternative's content under
  // "payload".
  static constexpr UnionStyle style = UnionStyle::AdjacentContent;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "payload";
  // Variant names follow StreamFrameKind order and match the EnumDecl's wire strings.
  static constexpr std::array variants = {VariantName{"data", "Data"}, VariantName{"heartbeat", "Heartbeat"},
                                          VariantName{"dropped", "Dropped"}, VariantName{"end", "End"},
                                          VariantName{"error", "Error"}};
};

namespace codec {

// "{"seq":N,"type":"kind"" without the closing brace.
void open_stream_frame(TextSink<false>& sink, std::uint64_t seq, StreamFrameKind kind);
// Ends the object that open_stream_frame began and appends a line feed to `out`, which must be the
// same string the sink writes into.
void close_stream_frame(TextSink<false>& sink, std::string& out);

// The part of the envelope outside the union.
struct StreamFrameSeq {
  std::uint64_t seq{};
};

}  // namespace codec

// Carries the same published name as the UnionDecl, since both describe parts of the one envelope
// object.
template <>
struct RecordDecl<codec::StreamFrameSeq> {
  static constexpr std::string_view name = "StreamFrameEnvelope";
  static constexpr auto fields() { return std::make_tuple(required("seq", &codec::StreamFrameSeq::seq)); }
};

// Each writer appends one frame and its line feed to `out`.
template <class T>
void write_data_frame(std::string& out, std::uint64_t seq, const T& payload) {
  codec::TextSink<false> sink(out);
  codec::open_stream_frame(sink, seq, StreamFrameKind::Data);
  sink.key("payload");
  // The payload is written with T's own codec, so T needs a write_value overload.
  codec::write_value(sink, payload);
  codec::close_stream_frame(sink, out);
}
void write_heartbeat_frame(std::string& out, std::uint64_t seq);
void write_dropped_frame(std::string& out, std::uint64_t seq, std::uint64_t count);
void write_end_frame(std::string& out, std::uint64_t seq);
void write_error_frame(std::string& out, std::uint64_t seq, std::string_view code, std::string_view message,
                       const std::optional<Json>& details);

template <class T>
void write_stream_frame(std::string& out, const StreamFrameEnvelope<T>& frame) {
  // Each case dereferences the accessor that matches its kind, so the pointer it gets is the one
  // alternative the variant holds.
  switch (frame.kind()) {
    case StreamFrameKind::Data: return write_data_frame(out, frame.seq, *frame.data());
    case StreamFrameKind::Heartbeat: return write_heartbeat_frame(out, frame.seq);
    case StreamFrameKind::Dropped: return write_dropped_frame(out, frame.seq, frame.dropped()->count);
    case StreamFrameKind::End: return write_end_frame(out, frame.seq);
    case StreamFrameKind::Error: {
      const StreamFrameError& error = *frame.error();
      return write_error_frame(out, frame.seq, error.code, error.message, error.details);
    }
  }
}

// Reads one frame line (the line feed may be left on). Unknown keys are skipped; a repeated
// "seq", "type" or "payload" fails, as does a data, dropped or error frame without "payload".
template <class T>
std::expected<StreamFrameEnvelope<T>, std::string> read_stream_frame(std::string_view line) {
  // On a syntax error the root is no_value, and syntax_error() supplies the message.
  const auto doc = codec::TextDocument::parse(line);
  if (doc.root() == codec::no_value) return std::unexpected(doc.syntax_error());
  codec::TextNodes nodes{doc};
  codec::Reader<codec::TextNodes> reader{nodes};
  const auto root = doc.root();
  // A top-level value that is not an object, such as a bare array, fails as a type error naming
  // StreamFrameEnvelope.
  if (nodes.kind(root) != codec::NodeKind::Object) {
    reader.invalid_type(root, {codec::Expectation::Kind::Struct, {}, "StreamFrameEnvelope"});
    return std::unexpected(std::move(reader.error));
  }
  StreamFrameEnvelope<T> frame;
  codec::StreamFrameSeq seq;
  // Reads "seq" first, as a one-field record over the root object; on failure it returns the
  // reader's error.
  if (!codec::read_record_object(reader, root, seq)) return std::unexpected(std::move(reader.error));
  frame.seq = seq.seq;
  // The kind and payload are taken from the whole object once it was read, as a flattened part.
  const bool read = codec::pinned(reader, root, [&] { return codec::read_adjacent(reader, root, frame.frame); });
  if (!read) return std::unexpected(std::move(reader.error));
  // Syntax is checked again after the reads, because a document can yield a root and still report
  // a syntax error.
  if (doc.has_syntax_error()) return std::unexpected(doc.syntax_error());
  return frame;
}

}  // namespace kestrelyn::ipc
