/*
 * Adapts an nlohmann Json tree to the node interface the text reader also uses, so the same
 * reading logic runs over trees. A node is a pointer into the tree, and null means absent. A tree
 * carries no source positions, repeated keys or broken parts, so the position queries return empty
 * TextPositions, broken and too_deep are always false, and syntax_error is empty.
 */
#pragma once
// The reader's view of a JSON tree (nlohmann). A tree has no positions and no repeated keys.

#include "ipc-types/codec/read.hpp"

namespace kestrelyn::ipc::codec {

struct TreeNodes {
  using Node = const Json*;
  static constexpr bool positions = false;

  NodeKind kind(Node n) const {
    switch (n->type()) {
      case Json::value_t::boolean: return NodeKind::Boolean;
      case Json::value_t::number_unsigned: return NodeKind::Unsigned;
      case Json::value_t::number_integer:
        // A non-negative number_integer reports Unsigned, so 5 stored as signed is read like 5
        // stored as unsigned; only negative values are Signed.
        return n->get_ref<const Json::number_integer_t&>() < 0 ? NodeKind::Signed : NodeKind::Unsigned;
      case Json::value_t::number_float: return NodeKind::Float;
      case Json::value_t::string: return NodeKind::String;
      case Json::value_t::array: return NodeKind::Array;
      case Json::value_t::object: return NodeKind::Object;
      default: return NodeKind::Null;
    }
  }
  bool boolean(Node n) const { return n->get_ref<const Json::boolean_t&>(); }
  std::uint64_t unsigned_value(Node n) const {
    if (n->is_number_unsigned()) return n->get_ref<const Json::number_unsigned_t&>();
    // Reached for a non-negative number_integer, whose value converts unchanged.
    return static_cast<std::uint64_t>(n->get_ref<const Json::number_integer_t&>());
  }
  // kind() reports Signed only for number_integer nodes; get_ref throws for any other stored type.
  std::int64_t signed_value(Node n) const { return n->get_ref<const Json::number_integer_t&>(); }
  double float_value(Node n) const { return n->get_ref<const Json::number_float_t&>(); }
  std::string_view string(Node n) const { return n->get_ref<const Json::string_t&>(); }
  std::size_t size(Node n) const { return n->size(); }
  // There is no bounds check, so i must be below size(n).
  Node element(Node n, std::size_t i) const { return &n->get_ref<const Json::array_t&>()[i]; }

  template <class F>
  bool each_member(Node n, F&& f) const {
    // Members come in the object's own iteration order, each with an empty key position.
    for (const auto& [key, value] : n->get_ref<const Json::object_t&>()) {
      if (!f(std::string_view(key), &value, TextPosition{})) return false;
    }
    return true;
  }

  bool present(Node n) const { return n != nullptr; }
  bool broken(Node) const { return false; }
  bool too_deep(Node) const { return false; }
  TextPosition before(Node) const { return {}; }
  TextPosition end(Node) const { return {}; }
  std::string syntax_error() const { return {}; }

  // A copy whose nesting is checked on the way down, so a hostile tree cannot exhaust the stack.
  template <class R>
  bool to_json(R& r, Node n, Json& out) const {
    switch (n->type()) {
      case Json::value_t::object: {
        if (!r.enter()) return false;
        out = Json::object();
        auto& target = out.get_ref<Json::object_t&>();
        for (const auto& [key, value] : n->get_ref<const Json::object_t&>()) {
          if (!to_json(r, &value, target[key])) return false;
        }
        r.leave();
        return true;
      }
      case Json::value_t::array: {
        if (!r.enter()) return false;
        out = Json::array();
        auto& target = out.get_ref<Json::array_t&>();
        const auto& source = n->get_ref<const Json::array_t&>();
        target.resize(source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
          if (!to_json(r, &source[i], target[i])) return false;
        }
        r.leave();
        return true;
      }
      default:
        out = *n;
        return true;
    }
  }
};

}  // namespace kestrelyn::ipc::codec
