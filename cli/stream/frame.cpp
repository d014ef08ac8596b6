/*
 * Parses one stream frame line in two stages. read_envelope_head scans the root object, reading
 * "seq" at once and holding every other member, then takes the kind from "type" and locates
 * "payload". The templated callers then read the payload by kind, and only afterwards read_repeat
 * reports a repeated "type" or "payload". Each reader returns false after recording one error on
 * the shared TextReader, so the first failure met ends parsing. print_error_envelope writes the
 * client's own error frame for the two failure kinds it handles.
 */
#include "cli/stream/frame.hpp"

#include <array>
#include <optional>
#include <vector>

namespace kestrelyn::cli::stream::client {

namespace detail {

namespace codec = ipc::codec;
using Node = std::uint32_t;

namespace {

// read_kind_name casts the index to FrameKind, so this order must stay the enum's order.
constexpr std::array<std::string_view, 5> kind_names = {"data", "heartbeat", "dropped", "end", "error"};

struct HeldMember {
  std::string_view key;
  Node value;
  codec::TextPosition key_end;
};

// Sequences and maps are reported at the position before them, every other value at its end.
bool invalid_type_words(TextReader& reader, Node n, std::string_view expected) {
  const codec::Found found = reader.found(n);
  std::string message = "invalid type: " + codec::describe(found) + ", expected " + std::string(expected);
  const bool container = found.kind == codec::Found::Kind::Sequence || found.kind == codec::Found::Kind::Map;
  return reader.fail_at(std::move(message), container ? reader.nodes.before(n) : reader.nodes.end(n));
}

// A non-string kind is reported as expecting a string or map; an unknown name is reported at the
// value's end, with the known names listed.
bool read_kind_name(TextReader& reader, Node value, FrameKind& kind) {
  if (reader.nodes.kind(value) != codec::NodeKind::String) {
    return reader.invalid_type(value, codec::plain(codec::Plain::StringOrMap));
  }
  const std::string_view name = reader.nodes.string(value);
  for (std::size_t i = 0; i < kind_names.size(); ++i) {
    if (kind_names[i] == name) {
      kind = static_cast<FrameKind>(i);
      return true;
    }
  }
  return reader.fail_at(codec::unknown_variant(name, kind_names), reader.nodes.end(value));
}

// Held members are buffered whole, so a value nested past the limit fails even where the frame
// never looks at it.
bool within_depth(TextReader& reader, Node n) {
  const auto& nodes = reader.nodes;
  // Checks this node, then every element or member value, stopping at the first one too deep.
  if (nodes.too_deep(n)) return reader.fail_too_deep(n);
  if (nodes.kind(n) == codec::NodeKind::Array) {
    for (std::size_t i = 0; i < nodes.size(n); ++i) {
      if (!within_depth(reader, nodes.element(n, i))) return false;
    }
  } else if (nodes.kind(n) == codec::NodeKind::Object) {
    return nodes.each_member(n, [&](std::string_view, Node value, codec::TextPosition) {
      return within_depth(reader, value);
    });
  }
  return true;
}

bool needs_payload(FrameKind kind) {
  return kind == FrameKind::Data || kind == FrameKind::Dropped || kind == FrameKind::Error;
}

}  // namespace

bool read_envelope_head(TextReader& reader, EnvelopeHead& head) {
  const auto& nodes = reader.nodes;
  const Node root = nodes.doc.root();
  if (nodes.kind(root) != codec::NodeKind::Object) {
    return reader.invalid_type(root, {codec::Expectation::Kind::Struct, {}, "Envelope"});
  }
  if (!reader.enter()) return false;

  // The scan: "seq" is read as it comes; every other member is held, in text order, until the
  // whole object has been read.
  bool seq_met = false;
  std::vector<HeldMember> held;
  const bool scanned = nodes.each_member(root, [&](std::string_view key, Node value, codec::TextPosition key_end) {
    if (key == "seq") {
      // A second "seq" fails at once, at its key.
      if (seq_met) return reader.fail_at(codec::duplicate_field("seq"), key_end);
      seq_met = true;
      // An absent or broken value is a syntax error ahead of any type check.
      if (!nodes.present(value) || nodes.broken(value)) return reader.fail_syntax();
      return codec::read_integer(reader, value, head.seq, codec::Plain::U64);
    }
    if (!nodes.present(value) || nodes.broken(value)) return reader.fail_syntax();
    // Depth is checked as each member is held, so a too-deep member fails during the scan, before
    // the kind is known.
    if (!within_depth(reader, value)) return false;
    held.push_back({key, value, key_end});
    return true;
  });
  if (!scanned) return false;
  // Checked only after the scan, so errors inside earlier members are reported first.
  if (nodes.broken(root)) return reader.fail_syntax();
  const codec::TextPosition close = nodes.end(root);
  if (!seq_met) return reader.fail_at(codec::missing_field("seq"), close);

  // The walk over "type" and "payload" only, each pair taken once.
  std::size_t at = 0;
  // Skips every other key, so unknown members are ignored; each call resumes after the member it
  // last returned.
  auto next_pair = [&]() -> const HeldMember* {
    while (at < held.size()) {
      const HeldMember& member = held[at++];
      if (member.key == "type" || member.key == "payload") return &member;
    }
    return nullptr;
  };
  const HeldMember* first = next_pair();
  if (!first) return reader.fail_at(codec::missing_field("type"), close);
  // {"type":"end"} reads the kind with no payload; {"payload":1,"type":"data"} takes the payload
  // first; a second "type" before any payload fails at that key.
  if (first->key == "type") {
    if (!read_kind_name(reader, first->value, head.kind)) return false;
    const HeldMember* second = next_pair();
    if (second && second->key == "type") return reader.fail_at(codec::duplicate_field("type"), second->key_end);
    if (second) {
      head.payload = second->value;
    } else if (needs_payload(head.kind)) {
      return reader.fail_at(codec::missing_field("payload"), close);
    }
  } else {
    // When the payload comes first, a second payload before any type is a duplicate, and a lone
    // payload means "type" is missing.
    const HeldMember* second = next_pair();
    if (second && second->key == "payload") {
      return reader.fail_at(codec::duplicate_field("payload"), second->key_end);
    }
    if (!second) return reader.fail_at(codec::missing_field("type"), close);
    if (!read_kind_name(reader, second->value, head.kind)) return false;
    head.payload = first->value;
  }
  // A repeat after the payload is reported only once the payload itself has been read.
  if (const HeldMember* repeat = next_pair()) {
    head.repeat = repeat->key;
    head.repeat_at = repeat->key_end;
  }
  return true;
}

bool read_repeat(TextReader& reader, const EnvelopeHead& head) {
  if (head.repeat.empty()) return true;
  return reader.fail_at(codec::duplicate_field(head.repeat), head.repeat_at);
}

bool read_unit_payload(TextReader& reader, const EnvelopeHead& head) {
  // Heartbeat and end accept a missing or null payload; anything else is a type error naming the
  // unit variant.
  if (head.payload == codec::no_value || reader.nodes.kind(head.payload) == codec::NodeKind::Null) return true;
  const std::string_view variant = head.kind == FrameKind::Heartbeat ? "Heartbeat" : "End";
  return reader.invalid_type(head.payload, {codec::Expectation::Kind::UnitVariant, {}, "FrameKind", variant});
}

bool read_dropped_payload(TextReader& reader, Node payload, ipc::StreamFrameDropped& out) {
  const auto& nodes = reader.nodes;
  if (nodes.kind(payload) != codec::NodeKind::Object) {
    return invalid_type_words(reader, payload, "struct variant FrameKind::Dropped");
  }
  bool count_met = false;
  const bool read = nodes.each_member(payload, [&](std::string_view key, Node value, codec::TextPosition key_end) {
    // Members other than "count" are skipped unread.
    if (key != "count") return true;
    if (count_met) return reader.fail_at(codec::duplicate_field("count"), key_end);
    count_met = true;
    return codec::read_integer(reader, value, out.count, codec::Plain::U64);
  });
  if (!read) return false;
  if (!count_met) return reader.fail_at(codec::missing_field("count"), nodes.end(payload));
  return true;
}

bool read_error_payload(TextReader& reader, Node payload, FrameError& out) {
  const auto& nodes = reader.nodes;
  if (nodes.kind(payload) != codec::NodeKind::Object) {
    return reader.invalid_type(payload, {codec::Expectation::Kind::Struct, {}, "FrameError"});
  }
  bool code_met = false;
  bool message_met = false;
  bool details_met = false;
  const bool read = nodes.each_member(payload, [&](std::string_view key, Node value, codec::TextPosition key_end) {
    // Unknown keys pass; a known key seen a second time fails at that key.
    bool* met = key == "code" ? &code_met : key == "message" ? &message_met : key == "details" ? &details_met : nullptr;
    if (!met) return true;
    if (*met) return reader.fail_at(codec::duplicate_field(key), key_end);
    *met = true;
    if (key == "code") return codec::read_into(reader, value, out.code);
    if (key == "message") return codec::read_into(reader, value, out.message);
    return codec::read_into(reader, value, out.details);
  });
  if (!read) return false;
  // "details" may be absent; when both code and message are missing, code is reported.
  if (!code_met) return reader.fail_at(codec::missing_field("code"), nodes.end(payload));
  if (!message_met) return reader.fail_at(codec::missing_field("message"), nodes.end(payload));
  return true;
}

}  // namespace detail

void print_error_envelope(output::Output& output, const error::CliError& failure) {
  std::string code;
  std::string message;
  switch (failure.kind) {
    case error::CliErrorKind::StreamError:
      code = failure.text;
      message = failure.message;
      break;
    case error::CliErrorKind::HeartbeatTimeout:
      code = "heartbeat_timeout";
      message = error::describe(failure);
      break;
    // Every other failure kind returns without output.
    default: return;
  }
  // The client's own frame never carries details, whatever the daemon's reply held.
  std::string line;
  // Written with seq 0; its last character is removed before the line goes to output.
  ipc::write_error_frame(line, 0, code, message, std::nullopt);
  line.pop_back();
  output.line(line);
}

}  // namespace kestrelyn::cli::stream::client
