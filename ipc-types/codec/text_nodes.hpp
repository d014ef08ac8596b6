/*
 * Adapts a parsed TextDocument to the node interface the reader consumes; a node is a 32-bit index
 * into the document. The scalar accessors read a TextValue's kind, number and text, arrays are
 * reached through element(), and each_member() passes object members in document order, repeated
 * keys included, together with each key's end position. positions is true, and
 * before/end/broken/too_deep expose where values sit and where a broken text stops, so the reader
 * can place its messages. to_json copies a subtree into a Json tree under the reader's depth
 * checks.
 */
#pragma once
// The reader's view of a parsed JSON text: positions for messages, members in document order
// with repeated keys, and the place where a broken text stops.

#include "ipc-types/codec/read.hpp"

namespace kestrelyn::ipc::codec {

struct TextNodes {
  using Node = std::uint32_t;
  static constexpr bool positions = true;

  // Only a reference is held, so the TextDocument must outlive this view.
  const TextDocument& doc;

  NodeKind kind(Node n) const {
    // True and False both map to Boolean; boolean() then tells them apart.
    switch (doc.value(n).kind) {
      case TextKind::Null: return NodeKind::Null;
      case TextKind::False:
      case TextKind::True: return NodeKind::Boolean;
      case TextKind::Unsigned: return NodeKind::Unsigned;
      case TextKind::Signed: return NodeKind::Signed;
      case TextKind::Float: return NodeKind::Float;
      case TextKind::String: return NodeKind::String;
      case TextKind::Array: return NodeKind::Array;
      case TextKind::Object: return NodeKind::Object;
    }
    // Reached only for a kind the switch does not list, which is read as Null.
    return NodeKind::Null;
  }
  bool boolean(Node n) const { return doc.value(n).kind == TextKind::True; }
  // The number accessors read whichever union member the caller asks for, so each must match what
  // kind() reported for the node.
  std::uint64_t unsigned_value(Node n) const { return doc.value(n).number.u; }
  std::int64_t signed_value(Node n) const { return doc.value(n).number.i; }
  double float_value(Node n) const { return doc.value(n).number.f; }
  std::string_view string(Node n) const { return doc.value(n).text; }
  std::size_t size(Node n) const { return doc.value(n).count; }
  Node element(Node n, std::size_t i) const { return doc.element(doc.value(n), static_cast<std::uint32_t>(i)); }

  template <class F>
  bool each_member(Node n, F&& f) const {
    const TextValue& object = doc.value(n);
    for (std::uint32_t i = 0; i < object.count; ++i) {
      const TextMember& member = doc.member(object, i);
      if (!f(member.key, member.value, member.key_end)) return false;
    }
    return true;
  }

  // no_value marks an absent node, for example a member that has no value.
  bool present(Node n) const { return n != no_value; }
  bool broken(Node n) const { return doc.value(n).broken; }
  bool too_deep(Node n) const { return doc.value(n).too_deep; }
  TextPosition before(Node n) const { return doc.value(n).before; }
  TextPosition end(Node n) const { return doc.value(n).end; }
  std::string syntax_error() const { return doc.syntax_error(); }

  template <class R>
  bool to_json(R& r, Node n, Json& out) const {
    const TextValue& value = doc.value(n);
    // A value too deep to read is met before any syntax error that follows it.
    if (value.too_deep) return r.fail_too_deep(n);
    switch (value.kind) {
      case TextKind::Null: out = nullptr; return true;
      case TextKind::False: out = false; return true;
      case TextKind::True: out = true; return true;
      case TextKind::Unsigned: out = value.number.u; return true;
      case TextKind::Signed: out = value.number.i; return true;
      case TextKind::Float: out = value.number.f; return true;
      case TextKind::String: out = std::string(value.text); return true;
      case TextKind::Array: {
        if (!r.enter()) return false;
        out = Json::array();
        auto& target = out.get_ref<Json::array_t&>();
        // The array is sized up front so each element is converted in place.
        target.resize(value.count);
        for (std::uint32_t i = 0; i < value.count; ++i) {
          if (!to_json(r, doc.element(value, i), target[i])) return false;
        }
        r.leave();
        // The elements read before the break are converted first, so any failure inside them is
        // reported ahead of this container's syntax error.
        if (value.broken) return r.fail_syntax();
        return true;
      }
      case TextKind::Object: {
        if (!r.enter()) return false;
        out = Json::object();
        auto& target = out.get_ref<Json::object_t&>();
        for (std::uint32_t i = 0; i < value.count; ++i) {
          const TextMember& member = doc.member(value, i);
          if (!present(member.value)) return r.fail_syntax();
          // A repeated key keeps its last value, as in any JSON tree.
          Json item;
          if (!to_json(r, member.value, item)) return false;
          target.insert_or_assign(std::string(member.key), std::move(item));
        }
        r.leave();
        if (value.broken) return r.fail_syntax();
        return true;
      }
    }
    // Reached only for a kind the switch does not list; it leaves out unchanged.
    return true;
  }
};

}  // namespace kestrelyn::ipc::codec
