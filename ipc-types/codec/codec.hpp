#pragma once
// The record codec: every writer, reader and schema of a declared type (see declare.hpp).
//
//   to_compact / write_compact  one JSON text without whitespace, members in declaration order
//   to_pretty                   two-space indentation, for files people read
//   to_tree                     a JSON tree; objects in a tree sort their keys
//   from_tree                   reads a tree; no positions in messages, no repeated keys
//   from_text                   reads a text; repeated keys fail, messages end with
//                               " at line L column C"
//   schema_document             the draft-07 JSON Schema with its "definitions"
//
// Readers give one message and no value on failure; nesting deeper than 128 levels is refused.

#include <expected>
#include <string>
#include <string_view>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/codec/json_text.hpp"
#include "ipc-types/codec/read.hpp"
#include "ipc-types/codec/schema.hpp"
#include "ipc-types/codec/text_nodes.hpp"
#include "ipc-types/codec/tree_nodes.hpp"
#include "ipc-types/codec/write.hpp"

namespace kestrelyn::ipc {

template <class T>
void write_compact(std::string& out, const T& value) {
  codec::TextSink<false> sink(out);
  codec::write_value(sink, value);
}

template <class T>
std::string to_compact(const T& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

template <class T>
std::string to_pretty(const T& value) {
  std::string out;
  codec::TextSink<true> sink(out);
  codec::write_value(sink, value);
  return out;
}

template <class T>
Json to_tree(const T& value) {
  codec::TreeSink sink;
  codec::write_value(sink, value);
  return sink.take();
}

template <class T>
std::expected<T, std::string> from_tree(const Json& tree) {
  codec::TreeNodes nodes;
  codec::Reader<codec::TreeNodes> reader{nodes};
  T value{};
  if (!codec::read_into(reader, &tree, value)) return std::unexpected(std::move(reader.error));
  return value;
}

template <class T>
std::expected<T, std::string> from_text(std::string_view text) {
  const auto doc = codec::TextDocument::parse(text);
  if (doc.root() == codec::no_value) return std::unexpected(doc.syntax_error());
  codec::TextNodes nodes{doc};
  codec::Reader<codec::TextNodes> reader{nodes};
  T value{};
  if (!codec::read_into(reader, doc.root(), value)) return std::unexpected(std::move(reader.error));
  // A value that read well may still be followed by more text, or sit in a broken one.
  if (doc.has_syntax_error()) return std::unexpected(doc.syntax_error());
  return value;
}

template <class T>
Json schema_document() {
  return SchemaBuilder{}.root<T>();
}

}  // namespace kestrelyn::ipc
