/*
 * Parses one JSON text from the daemon into a TerminalServerMessage in two passes over one parsed
 * document. The first pass walks the root object's members only to find and check the "type" tag,
 * reporting faults through a reader that carries positions. The second pass reads the chosen
 * variant's record from the same root with a reader built on UnplacedNodes, skipping "type", so
 * faults in the variant's own members carry no position. Every failure comes back as the reader's
 * or the document's error text.
 */
#include "cli/stream/terminal_message.hpp"

#include <array>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/codec/json_text.hpp"
#include "ipc-types/codec/text_nodes.hpp"

namespace kestrelyn::cli::stream::terminal {

namespace codec = ipc::codec;

namespace {

// The same text, read by a reader that names no place in its messages.
struct UnplacedNodes : codec::TextNodes {
  // Turning this flag off is what makes the second reader's errors position-free.
  static constexpr bool positions = false;
};

// The index of each name is the variant index emplaced in the switch below, so "exit" selects
// alternative 2. The order must match TerminalServerMessage's value variant.
constexpr std::array<std::string_view, 4> variant_names = {"stdout", "stderr", "exit", "error"};

}  // namespace

std::expected<ipc::TerminalServerMessage, std::string> read_server_message(std::string_view text) {
  const auto doc = codec::TextDocument::parse(text);
  // Text that yields no root value at all is reported with the document's own syntax error.
  if (doc.root() == codec::no_value) return std::unexpected(doc.syntax_error());
  const codec::TextNodes nodes{doc};
  codec::Reader<codec::TextNodes> reader{nodes};
  const auto root = doc.root();
  // A root that is not an object, such as an array or a number, fails as the wrong type for an
  // internally tagged message.
  if (nodes.kind(root) != codec::NodeKind::Object) {
    reader.invalid_type(root, {codec::Expectation::Kind::InternallyTagged, {}, "TerminalServerMessage"});
    return std::unexpected(std::move(reader.error));
  }

  int variant = -1;
  bool tag_met = false;
  const bool scanned = nodes.each_member(root, [&](std::string_view key, std::uint32_t value, codec::TextPosition key_end) {
    // The callback's return value decides whether the scan goes on; an absent or broken member
    // value stops it as a syntax error.
    if (!nodes.present(value) || nodes.broken(value)) return reader.fail_syntax();
    if (key != "type") return true;
    // A second "type" key is rejected even when it repeats the same name; the error is placed at
    // the end of that key.
    if (tag_met) return reader.fail_at(codec::duplicate_field("type"), key_end);
    tag_met = true;
    if (nodes.kind(value) != codec::NodeKind::String) {
      return reader.invalid_type(value, codec::plain(codec::Plain::VariantIdentifier));
    }
    const std::string_view name = nodes.string(value);
    for (std::size_t i = 0; i < variant_names.size(); ++i) {
      if (variant_names[i] == name) variant = static_cast<int>(i);
    }
    // An unknown name fails at the end of its value, and the error lists the four accepted names.
    if (variant < 0) return reader.fail_at(codec::unknown_variant(name, variant_names), nodes.end(value));
    return true;
  });
  if (!scanned) return std::unexpected(std::move(reader.error));
  // The members can all scan cleanly while the object itself is broken, for example when it is cut
  // off, so the root is checked again.
  if (nodes.broken(root)) return std::unexpected(doc.syntax_error());
  // A missing tag is reported at the end of the root object.
  if (!tag_met) {
    reader.fail_at(codec::missing_field("type"), nodes.end(root));
    return std::unexpected(std::move(reader.error));
  }

  const UnplacedNodes unplaced{{doc}};
  codec::Reader<UnplacedNodes> members{unplaced};
  ipc::TerminalServerMessage message;
  bool read = false;
  // By now variant is between 0 and 3, because an unknown or missing tag has already returned, so
  // default handles only "error".
  switch (variant) {
    case 0: read = codec::read_record_object(members, root, message.value.emplace<0>(), "type"); break;
    case 1: read = codec::read_record_object(members, root, message.value.emplace<1>(), "type"); break;
    case 2: read = codec::read_record_object(members, root, message.value.emplace<2>(), "type"); break;
    default: read = codec::read_record_object(members, root, message.value.emplace<3>(), "type"); break;
  }
  if (!read) return std::unexpected(std::move(members.error));
  // Errors found after the root value, such as trailing text, are reported here, after the variant
  // has been read.
  if (doc.has_syntax_error()) return std::unexpected(doc.syntax_error());
  return message;
}

}  // namespace kestrelyn::cli::stream::terminal
