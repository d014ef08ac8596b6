/*
 * Reads a JSON value into a declared C++ type, written once over any node source that supplies
 * kind, scalar, size, element, member-walk, presence, broken and position queries. A Reader
 * carries the source, the message of the last failure, a depth count and an optional pinned
 * position; every read_* function takes it by reference and returns false after leaving a message
 * in it. read_into dispatches on the target type at compile time and recurses into records,
 * unions, sequences and maps. When the source has no positions, all position arguments are ignored
 * and only the message text remains.
 */
#pragma once
// One reader for every declared type, written once over two kinds of node: a JSON tree
// (tree_nodes.hpp) and a parsed JSON text that remembers positions and repeated keys
// (text_nodes.hpp). Rules and messages follow the record encoding rules; the texts come from
// errors.cpp.

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ipc-types/codec/errors.hpp"
#include "ipc-types/codec/json_text.hpp"
#include "ipc-types/codec/traits.hpp"

namespace kestrelyn::ipc::codec {

// The kinds a node source reports for a value; true and false share Boolean, and the actual flag
// comes from nodes.boolean.
enum class NodeKind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

// One read in progress: all read functions share this object, so its error, pin and depth carry
// across nested calls.
template <class Nodes>
struct Reader {
  using Node = typename Nodes::Node;
  // False for a source without positions; then fail_at keeps the bare message and the position
  // code is compiled out.
  static constexpr bool positions = Nodes::positions;

  const Nodes& nodes;
  std::string error;
  // Set while reading a value that a streaming reader would have taken whole first (the
  // variant of a tagged union, an untagged union): its messages name the end of that value.
  std::optional<TextPosition> pin;
  // Number of containers and unions currently entered; enter refuses the one that would make it
  // exceed max_nesting.
  int depth = 0;

  // When a pin is set, every message names the pinned position instead of `at`, so failures inside
  // a pinned value all point at that value's end.
  bool fail_at(std::string message, TextPosition at) {
    if constexpr (positions) {
      error = at_position(std::move(message), pin ? *pin : at);
    } else {
      (void)at;
      error = std::move(message);
    }
    return false;
  }
  // Takes the source's own syntax message as it is, position included, without passing it through
  // the pin.
  bool fail_syntax() {
    error = nodes.syntax_error();
    return false;
  }
  // The value's opening bracket is where a streaming reader runs out of depth.
  bool fail_too_deep(typename Nodes::Node n) {
    // `before` is the position just ahead of the value; one column on is its opening bracket.
    TextPosition at = nodes.before(n);
    ++at.column;
    return fail_at(recursion_limit_exceeded(), at);
  }
  bool enter() {
    // Depth is incremented even when the check fails, and failing reads return without leave;
    // read_untagged restores depth itself for that reason.
    if (++depth > max_nesting) {
      error = recursion_limit_exceeded();
      return false;
    }
    return true;
  }
  void leave() { --depth; }

  // Turns a node into the Found description used by the message texts; arrays and objects carry
  // only their kind, not their contents.
  Found found(Node n) const {
    Found f;
    switch (nodes.kind(n)) {
      case NodeKind::Null: f.kind = Found::Kind::Null; break;
      case NodeKind::Boolean: f.kind = Found::Kind::Boolean; f.boolean = nodes.boolean(n); break;
      case NodeKind::Unsigned: f.kind = Found::Kind::Unsigned; f.unsigned_value = nodes.unsigned_value(n); break;
      case NodeKind::Signed: f.kind = Found::Kind::Signed; f.signed_value = nodes.signed_value(n); break;
      case NodeKind::Float: f.kind = Found::Kind::Float; f.float_value = nodes.float_value(n); break;
      case NodeKind::String: f.kind = Found::Kind::String; f.text = nodes.string(n); break;
      case NodeKind::Array: f.kind = Found::Kind::Sequence; break;
      case NodeKind::Object: f.kind = Found::Kind::Map; break;
    }
    return f;
  }

  // A streaming reader refuses an array or object before taking its opening bracket, and any
  // other value after its last character.
  bool invalid_type(Node n, const Expectation& expected) {
    const Found f = found(n);
    const bool container = f.kind == Found::Kind::Sequence || f.kind == Found::Kind::Map;
    return fail_at(codec::invalid_type(f, expected), container ? nodes.before(n) : nodes.end(n));
  }
  bool invalid_value(Node n, const Expectation& expected) {
    return fail_at(codec::invalid_value(found(n), expected), nodes.end(n));
  }
};

// Wraps a single Plain word into an Expectation for messages that need no type name.
inline Expectation plain(Plain p) { return {Expectation::Kind::Plain, p}; }

// Declared ahead because the record, union and container readers below call it, and it calls them
// back.
template <class T, class R> bool read_into(R& r, typename R::Node n, T& out);

// Maps each fixed-width integer type to its words in messages; any other integral type, such as
// char (distinct from both int8_t and uint8_t), stops compilation.
template <class I> constexpr Plain integer_words() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return Plain::U8;
  else if constexpr (std::is_same_v<I, std::uint16_t>) return Plain::U16;
  else if constexpr (std::is_same_v<I, std::uint32_t>) return Plain::U32;
  else if constexpr (std::is_same_v<I, std::uint64_t>) return Plain::U64;
  else if constexpr (std::is_same_v<I, std::int8_t>) return Plain::I8;
  else if constexpr (std::is_same_v<I, std::int16_t>) return Plain::I16;
  else if constexpr (std::is_same_v<I, std::int32_t>) return Plain::I32;
  else if constexpr (std::is_same_v<I, std::int64_t>) return Plain::I64;
  else static_assert(always_false<I>, "integer type without wire form");
}

template <class I, class R>
bool read_integer(R& r, typename R::Node n, I& out, Plain words) {
  // Only the lower bound is checked for Signed values and only the upper bound for Unsigned ones;
  // for example 200 read into int8_t is Unsigned and above 127, so it fails as an invalid value.
  switch (r.nodes.kind(n)) {
    case NodeKind::Unsigned: {
      const std::uint64_t v = r.nodes.unsigned_value(n);
      if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return r.invalid_value(n, plain(words));
      out = static_cast<I>(v);
      return true;
    }
    case NodeKind::Signed: {
      const std::int64_t v = r.nodes.signed_value(n);
      if constexpr (std::is_unsigned_v<I>) {
        return r.invalid_value(n, plain(words));
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return r.invalid_value(n, plain(words));
        out = static_cast<I>(v);
        return true;
      }
    }
    default:
      return r.invalid_type(n, plain(words));
  }
}

// Extra elements after the last wanted one: a tree reader names the array's length, a text
// reader stops at the first extra element as a streaming reader would.
template <class R>
bool too_many_elements(R& r, typename R::Node n, std::size_t wanted) {
  // Text: the error points at the first character of the element at index `wanted`, the first one
  // not asked for.
  if constexpr (R::positions) {
    TextPosition at = r.nodes.before(r.nodes.element(n, wanted));
    ++at.column;
    r.error = syntax_error(SyntaxCode::TrailingCharacters, at);
    return false;
  } else {
    // A tree has no positions, so the whole array's length is reported instead.
    return r.fail_at(invalid_length(r.nodes.size(n), plain(Plain::FewerElementsInArray)), {});
  }
}

// ---- Records ----

// Which fields a walk over an object's members reads. A record that embeds another takes its own
// keys in a first walk and leaves every other member to the embedded record, which reads them in
// a second walk; so a fault in the record's own keys is reported before any in the embedded one.
enum class FieldPass : std::uint8_t { All, Own, Embedded };

// Declared ahead because match_one recurses into it for embedded records.
template <FieldRecord T, class R>
int match_field(R& r, std::string_view key, typename R::Node value, TextPosition key_end, T& out, bool* seen,
                FieldPass pass);

template <FieldRecord T, std::size_t I, class R>
int match_one(R& r, std::string_view key, typename R::Node value, TextPosition key_end, T& out, bool* seen,
              FieldPass pass) {
  constexpr const auto& field = field_at<T, I>;
  if constexpr (is_flattened<T, I>) {
    // An embedded record's keys are left for the second walk.
    if (pass == FieldPass::Own) return 0;
    // The embedded record's flags lie in a run of slots starting at slot_offset, so the same flags
    // are seen later by settle_fields; it matches in pass All, which also covers records it embeds
    // in turn.
    return match_field(r, key, value, key_end, out.*field.member, seen + slot_offset<T, I>(), FieldPass::All);
  } else {
    if (pass == FieldPass::Embedded) return 0;
    // An empty also_key means the field has no second key. A key and its second key mark the same
    // slot, so giving both fails as a duplicate at the second one's closing quote.
    if (key != field.key && (field.also_key.empty() || key != field.also_key)) return 0;
    bool& met = seen[slot_offset<T, I>()];
    if (met) {
      r.fail_at(duplicate_field(field.key), key_end);
      return -1;
    }
    met = true;
    // The key was read but the text broke before its value, so the syntax error is reported rather
    // than a missing or invalid field.
    if (!r.nodes.present(value)) {
      r.fail_syntax();
      return -1;
    }
    return read_into(r, value, out.*field.member) ? 1 : -1;
  }
}

// 1: read, 0: no such key, -1: failed.
template <FieldRecord T, class R>
int match_field(R& r, std::string_view key, typename R::Node value, TextPosition key_end, T& out, bool* seen,
                FieldPass pass) {
  int result = 0;
  // The || fold stops at the first field that returns nonzero, so a key is read by at most one
  // field and `result` keeps that field's answer.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((result = match_one<T, I>(r, key, value, key_end, out, seen, pass), result != 0) || ...);
  }(std::make_index_sequence<field_count<T>>{});
  return result;
}

// Fields not met, in declaration order: the first missing required one fails the read.
template <FieldRecord T, class R>
bool settle_fields(R& r, typename R::Node object, T& out, const bool* seen) {
  // The && fold stops at the first failing field, so only the first missing required field, in
  // declaration order, is reported.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      constexpr const auto& field = field_at<T, I>;
      if constexpr (is_flattened<T, I>) {
        return settle_fields(r, object, out.*field.member, seen + slot_offset<T, I>());
      } else {
        if (seen[slot_offset<T, I>()]) return true;
        if constexpr (field.presence == Presence::Required) {
          // Named at the object's end, where a streaming reader learns the field never came.
          return r.fail_at(missing_field(field.key), r.nodes.end(object));
        } else {
          // An optional field left out takes its declared default, overwriting whatever `out`
          // held.
          out.*field.member = field.default_value();
          return true;
        }
      }
    }() && ...);
  }(std::make_index_sequence<field_count<T>>{});
}

template <FieldRecord T, class R>
bool read_record_object(R& r, typename R::Node n, T& out, std::string_view skip_key = {}) {
  // One flag per field slot, all starting false; the extra element keeps the array non-empty even
  // for a record with no slots.
  std::array<bool, slot_count<T>() + 1> seen{};
  const auto walk = [&](FieldPass pass) {
    return r.nodes.each_member(n, [&](std::string_view key, typename R::Node value, TextPosition key_end) {
      // A union's tag key is passed over here, so a field with the same key never reads the tag's
      // value.
      if (!skip_key.empty() && key == skip_key) return true;
      // Keys no field takes give 0 and are ignored; only a failed field (-1) stops the walk.
      return match_field(r, key, value, key_end, out, seen.data(), pass) >= 0;
    });
  };
  if constexpr (has_flattened<T>()) {
    if (!walk(FieldPass::Own) || !walk(FieldPass::Embedded)) return false;
  } else {
    if (!walk(FieldPass::All)) return false;
  }
  // Checked after the walks but before settling: faults in members read before the break are
  // reported first, and a field the break may have cut off is never reported missing.
  if (r.nodes.broken(n)) return r.fail_syntax();
  return settle_fields(r, n, out, seen.data());
}

// How a record is laid out in array form: plain records start at offset 0, union variants at 1
// after the tag.
struct ArrayForm {
  std::size_t offset = 0;   // elements before the first field (a union's tag)
  Expectation short_array;  // "struct X with N elements" or the variant's words
  bool variant = false;     // extra elements counted as a sequence's (after the tag)
};

template <FieldRecord T, class R>
bool read_record_array(R& r, typename R::Node n, T& out, const ArrayForm& form) {
  const std::size_t present = r.nodes.size(n);
  const bool fields_read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      constexpr const auto& field = field_at<T, I>;
      const std::size_t at = form.offset + I;
      if (at < present) return read_into(r, r.nodes.element(n, at), out.*field.member);
      // The element may have been lost to the syntax error, so that error wins over a length fault
      // or a default.
      if (r.nodes.broken(n)) return r.fail_syntax();
      if constexpr (may_end_array_early(field.presence)) {
        out.*field.member = field.default_value();
        return true;
      } else {
        return r.fail_at(invalid_length(I, form.short_array), r.nodes.end(n));
      }
    }() && ...);
  }(std::make_index_sequence<field_count<T>>{});
  if (!fields_read) return false;
  const std::size_t wanted = form.offset + field_count<T>;
  if (present > wanted) {
    // For a variant, the count excludes the tag: ["Tag", a, b, c] with a two-field alternative has
    // present 4 and offset 1, so the message reports 3 elements against 2.
    if (form.variant) {
      return r.fail_at(invalid_length(present - form.offset, {Expectation::Kind::InSequence, {}, {}, {}, field_count<T>}),
                       r.nodes.end(n));
    }
    return too_many_elements(r, n, wanted);
  }
  // A well-read array can still be broken after its last element, and that is reported here.
  if (r.nodes.broken(n)) return r.fail_syntax();
  return true;
}

template <FieldRecord T, class R>
bool read_record(R& r, typename R::Node n, T& out) {
  // Used when the node is neither an object nor an array a record can be read from.
  const Expectation expected{Expectation::Kind::Struct, {}, RecordDecl<T>::name};
  switch (r.nodes.kind(n)) {
    case NodeKind::Object: {
      // The depth unit is released on success only; failing paths leave it taken.
      if (!r.enter()) return false;
      const bool ok = read_record_object(r, n, out);
      r.leave();
      return ok;
    }
    case NodeKind::Array:
      // A record that embeds another has no array form and refuses any array as a type mismatch.
      if constexpr (has_flattened<T>()) {
        return r.invalid_type(n, expected);
      } else {
        if (!r.enter()) return false;
        const bool ok = read_record_array(
            r, n, out, {0, {Expectation::Kind::StructWith, {}, RecordDecl<T>::name, {}, field_count<T>}, false});
        r.leave();
        return ok;
      }
    default:
      return r.invalid_type(n, expected);
  }
}

// ---- Enumerations and unions ----

template <Enumeration E, class R>
bool read_enum_name(R& r, typename R::Node at, std::string_view name, E& out) {
  // Searches the declared values in order and takes the first whose wire name matches exactly.
  for (const auto& [value, wire] : EnumDecl<E>::values) {
    if (wire == name) {
      out = value;
      return true;
    }
  }
  // The message lists every wire name of E and names the end of `at`, which for the object form is
  // the whole object.
  return r.fail_at(unknown_variant(name, enum_names<E>), r.nodes.end(at));
}

template <Enumeration E, class R>
bool read_enum(R& r, typename R::Node n, E& out) {
  switch (r.nodes.kind(n)) {
    case NodeKind::String:
      return read_enum_name(r, n, r.nodes.string(n), out);
    case NodeKind::Object: {
      // The one-key form {"name": null} that generic JSON libraries write for a unit variant.
      if (r.nodes.size(n) != 1 || r.nodes.broken(n)) {
        if (r.nodes.broken(n)) return r.fail_syntax();
        return r.fail_at(codec::invalid_value(r.found(n), plain(Plain::MapWithSingleKey)), r.nodes.end(n));
      }
      bool ok = true;
      // The object has exactly one member here; its key names the value, and the value itself must
      // be null.
      r.nodes.each_member(n, [&](std::string_view key, typename R::Node value, TextPosition) {
        ok = read_enum_name(r, n, key, out) &&
             (r.nodes.kind(value) == NodeKind::Null || r.invalid_type(value, plain(Plain::Unit)));
        return ok;
      });
      return ok;
    }
    default:
      if constexpr (R::positions) {
        // With positions and no pin, any kind other than string or object is reported as a syntax
        // error at the value's first character; under a pin, or without positions, it is a type
        // mismatch.
        if (!r.pin) {
          TextPosition at = r.nodes.before(n);
          ++at.column;
          r.error = syntax_error(SyntaxCode::ExpectedSomeValue, at);
          return false;
        }
      }
      return r.invalid_type(n, plain(Plain::StringOrMap));
  }
}

template <Union U>
inline constexpr auto variant_wire_names = [] {
  constexpr auto& variants = UnionDecl<U>::variants;
  std::array<std::string_view, variants.size()> names{};
  for (std::size_t i = 0; i < variants.size(); ++i) names[i] = variants[i].wire;
  return names;
}();

// The tag's value: a string naming a variant. Gives the variant's index or -1 after failing.
template <Union U, class R>
int read_variant_tag(R& r, typename R::Node n) {
  // Only a string can name a variant; anything else is a type mismatch and -1.
  if (r.nodes.kind(n) != NodeKind::String) {
    r.invalid_type(n, plain(Plain::VariantIdentifier));
    return -1;
  }
  const std::string_view name = r.nodes.string(n);
  const auto& names = variant_wire_names<U>;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  // Unknown names fail at the tag value's end, listing every declared wire name.
  r.fail_at(unknown_variant(name, names), r.nodes.end(n));
  return -1;
}

// Runs `read` with messages pinned to the end of `whole` unless an outer value pinned them.
template <class R, class F>
bool pinned(R& r, typename R::Node whole, F&& read) {
  // The outermost pinned value wins: a nested call runs unpinned-through, and only the call that
  // set the pin clears it.
  if constexpr (R::positions) {
    if (r.pin) return read();
    r.pin = r.nodes.end(whole);
    const bool ok = read();
    r.pin.reset();
    return ok;
  } else {
    (void)whole;
    return read();
  }
}

template <Union U, class R>
bool read_inner_tagged(R& r, typename R::Node n, U& out) {
  constexpr std::string_view tag = UnionDecl<U>::tag;
  const NodeKind kind = r.nodes.kind(n);
  // The tag can sit anywhere in the object, so a first walk looks only at the tag key before any
  // field is read.
  if (kind == NodeKind::Object) {
    int variant = -1;
    bool tag_met = false;
    const bool tag_read = r.nodes.each_member(n, [&](std::string_view key, typename R::Node value, TextPosition key_end) {
      if (key != tag) return true;
      // A second tag fails at its own key's closing quote, even if the first was valid.
      if (tag_met) return r.fail_at(duplicate_field(tag), key_end);
      tag_met = true;
      if (!r.nodes.present(value)) return r.fail_syntax();
      variant = read_variant_tag<U>(r, value);
      return variant >= 0;
    });
    // Order of faults: a bad tag, then the syntax error, then a missing tag.
    if (!tag_read) return false;
    if (r.nodes.broken(n)) return r.fail_syntax();
    if (!tag_met) return r.fail_at(missing_field(tag), r.nodes.end(n));
    // Field faults are pinned to the object's end, as a streaming reader only reads the variant
    // after taking the whole object.
    return pinned(r, n, [&] {
      return with_index<alternative_count<U>>(static_cast<std::size_t>(variant), [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        auto& alternative = out.value.template emplace<I>();
        // The tag key is skipped so it is not read as a field of the alternative.
        return read_record_object(r, n, alternative, tag);
      });
    });
  }
  if (kind == NodeKind::Array) {
    const std::size_t present = r.nodes.size(n);
    // An empty array has no tag, reported as a missing tag unless the text broke inside it.
    if (present == 0) {
      if (r.nodes.broken(n)) return r.fail_syntax();
      return r.fail_at(missing_field(tag), r.nodes.end(n));
    }
    const int variant = read_variant_tag<U>(r, r.nodes.element(n, 0));
    if (variant < 0) return false;
    // In array form the break is checked right after the tag, before any field, so a bad tag
    // before the break still comes first.
    if (r.nodes.broken(n)) return r.fail_syntax();
    return pinned(r, n, [&] {
      return with_index<alternative_count<U>>(static_cast<std::size_t>(variant), [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        using Alternative = alternative_t<U, I>;
        auto& alternative = out.value.template emplace<I>();
        const Expectation short_array{Expectation::Kind::StructVariantWith, {}, UnionDecl<U>::name,
                                      UnionDecl<U>::variants[I].ident, field_count<Alternative>};
        // Offset 1 skips the tag element; variant mode counts extra elements as a sequence after
        // the tag.
        return read_record_array(r, n, alternative, {1, short_array, true});
      });
    });
  }
  return r.invalid_type(n, {Expectation::Kind::InternallyTagged, {}, UnionDecl<U>::name});
}

template <Union U, std::size_t I, class R>
bool read_adjacent_content(R& r, typename R::Node content, bool has_content, U& out) {
  using Alternative = alternative_t<U, I>;
  auto& alternative = out.value.template emplace<I>();
  if constexpr (std::is_same_v<Alternative, Unit>) {
    // A Unit variant accepts a missing content or a null one; any other content is a type
    // mismatch.
    if (!has_content || r.nodes.kind(content) == NodeKind::Null) return true;
    return r.invalid_type(content, {Expectation::Kind::UnitVariant, {}, UnionDecl<U>::name, UnionDecl<U>::variants[I].ident});
  } else {
    static_assert(is_content<Alternative>, "adjacent-content alternatives are Unit or Content<T, Tag>");
    return read_into(r, content, alternative.content);
  }
}

template <Union U, class R>
bool read_adjacent(R& r, typename R::Node n, U& out) {
  constexpr std::string_view tag = UnionDecl<U>::tag;
  constexpr std::string_view content_key = UnionDecl<U>::content;
  const Expectation expected{Expectation::Kind::AdjacentlyTagged, {}, UnionDecl<U>::name};
  const NodeKind kind = r.nodes.kind(n);
  if (kind == NodeKind::Object) {
    int variant = -1;
    bool tag_met = false;
    bool content_met = false;
    typename R::Node content{};
    // Tag and content are only located in this walk; the content is read afterwards because its
    // type depends on the tag, which may come after it.
    const bool keys_read = r.nodes.each_member(n, [&](std::string_view key, typename R::Node value, TextPosition key_end) {
      if (key == tag) {
        if (tag_met) return r.fail_at(duplicate_field(tag), key_end);
        tag_met = true;
        if (!r.nodes.present(value)) return r.fail_syntax();
        variant = read_variant_tag<U>(r, value);
        return variant >= 0;
      }
      if (key == content_key) {
        if (content_met) return r.fail_at(duplicate_field(content_key), key_end);
        content_met = true;
        if (!r.nodes.present(value)) return r.fail_syntax();
        content = value;
      }
      return true;
    });
    if (!keys_read) return false;
    if (r.nodes.broken(n)) return r.fail_syntax();
    if (!tag_met) return r.fail_at(missing_field(tag), r.nodes.end(n));
    // A missing content is only a fault for variants that carry content; a Unit variant reads fine
    // without it.
    return with_index<alternative_count<U>>(static_cast<std::size_t>(variant), [&](auto index) {
      constexpr std::size_t I = decltype(index)::value;
      if constexpr (!std::is_same_v<alternative_t<U, I>, Unit>) {
        if (!content_met) return r.fail_at(missing_field(content_key), r.nodes.end(n));
      }
      return read_adjacent_content<U, I>(r, content, content_met, out);
    });
  }
  if (kind == NodeKind::Array) {
    const std::size_t present = r.nodes.size(n);
    // [] has neither tag nor content, reported as length 0.
    if (present == 0) {
      if (r.nodes.broken(n)) return r.fail_syntax();
      return r.fail_at(invalid_length(0, expected), r.nodes.end(n));
    }
    const int variant = read_variant_tag<U>(r, r.nodes.element(n, 0));
    if (variant < 0) return false;
    const bool read = with_index<alternative_count<U>>(static_cast<std::size_t>(variant), [&](auto index) {
      constexpr std::size_t I = decltype(index)::value;
      // [tag] alone is enough for a Unit variant; any other variant fails with length 1 (or the
      // syntax error if the array broke).
      if (present < 2) {
        if constexpr (!std::is_same_v<alternative_t<U, I>, Unit>) {
          if (r.nodes.broken(n)) return r.fail_syntax();
          return r.fail_at(invalid_length(1, expected), r.nodes.end(n));
        }
        return read_adjacent_content<U, I>(r, {}, false, out);
      }
      return read_adjacent_content<U, I>(r, r.nodes.element(n, 1), true, out);
    });
    if (!read) return false;
    // Extra elements are reported only after the content read succeeded, so a bad content comes
    // first.
    if (present > 2) return too_many_elements(r, n, 2);
    if (r.nodes.broken(n)) return r.fail_syntax();
    return true;
  }
  return r.invalid_type(n, expected);
}

template <Union U, class R>
bool read_untagged(R& r, typename R::Node n, U& out) {
  // A broken value is never tried against the alternatives, so the syntax error is reported
  // instead of a no-match.
  if (r.nodes.broken(n)) return r.fail_syntax();
  const bool matched = pinned(r, n, [&] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        // Each attempt reads into a fresh candidate, so a failed partial read never touches `out`.
        alternative_t<U, I> candidate{};
        const int depth = r.depth;
        if (!read_into(r, n, candidate)) {
          // A failed attempt can return without leaving the containers it entered; restoring depth
          // keeps the next attempt's allowance intact.
          r.depth = depth;
          return false;
        }
        // The first alternative that reads wins, in declaration order, even if a later one would
        // also fit.
        out.value.template emplace<I>(std::move(candidate));
        return true;
      }() || ...);
    }(std::make_index_sequence<alternative_count<U>>{});
  });
  if (matched) return true;
  // Messages from failed attempts are replaced by this one, at the value's end or the outer pin.
  return r.fail_at(no_untagged_match(UnionDecl<U>::name), r.nodes.end(n));
}

template <Union U, class R>
bool read_union(R& r, typename R::Node n, U& out) {
  // A union takes a depth unit of its own, apart from the one its record or array content takes.
  if (!r.enter()) return false;
  bool ok;
  if constexpr (UnionDecl<U>::style == UnionStyle::InnerTag) {
    ok = read_inner_tagged(r, n, out);
  } else if constexpr (UnionDecl<U>::style == UnionStyle::AdjacentContent) {
    ok = read_adjacent(r, n, out);
  } else {
    ok = read_untagged(r, n, out);
  }
  r.leave();
  return ok;
}

// ---- Everything else ----

template <class T, class R>
bool read_into(R& r, typename R::Node n, T& out) {
  // Checked before the kind, so a value opened too deep fails the same way whatever type is read
  // from it.
  if (r.nodes.too_deep(n)) return r.fail_too_deep(n);
  const NodeKind kind = r.nodes.kind(n);
  if constexpr (std::is_same_v<T, std::string>) {
    if (kind != NodeKind::String) return r.invalid_type(n, plain(Plain::String));
    out.assign(r.nodes.string(n));
    return true;
  } else if constexpr (std::is_same_v<T, UtcTime>) {
    if (kind != NodeKind::String) return r.invalid_type(n, plain(Plain::DateTime));
    const auto time = parse_utc_time(r.nodes.string(n));
    if (!time) return r.invalid_value(n, plain(Plain::DateTime));
    out = *time;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (kind != NodeKind::Boolean) return r.invalid_type(n, plain(Plain::Boolean));
    out = r.nodes.boolean(n);
    return true;
  } else if constexpr (std::is_same_v<T, Usize>) {
    return read_integer(r, n, out.value, Plain::Usize);
  } else if constexpr (std::is_same_v<T, Isize>) {
    return read_integer(r, n, out.value, Plain::Isize);
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(r, n, out, integer_words<T>());
  } else if constexpr (std::is_same_v<T, double>) {
    switch (kind) {
      // Integers are converted to double and may round: 2^53 + 1 becomes 2^53.
      case NodeKind::Unsigned: out = static_cast<double>(r.nodes.unsigned_value(n)); return true;
      case NodeKind::Signed: out = static_cast<double>(r.nodes.signed_value(n)); return true;
      case NodeKind::Float: out = r.nodes.float_value(n); return true;
      default: return r.invalid_type(n, plain(Plain::F64));
    }
  } else if constexpr (std::is_same_v<T, Json>) {
    return r.nodes.to_json(r, n, out);
  } else if constexpr (is_optional<T>) {
    // Null means empty; any other kind is read into a freshly emplaced value.
    if (kind == NodeKind::Null) {
      out.reset();
      return true;
    }
    return read_into(r, n, out.emplace());
  } else if constexpr (is_vector<T>) {
    if (kind != NodeKind::Array) return r.invalid_type(n, plain(Plain::Sequence));
    if (!r.enter()) return false;
    const std::size_t size = r.nodes.size(n);
    out.clear();
    // Sized before reading, so on failure `out` keeps the elements read so far and defaulted ones
    // after them.
    out.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
      if (!read_into(r, r.nodes.element(n, i), out[i])) return false;
    }
    r.leave();
    // Checked after all elements, so a faulty element before the break is reported first.
    if (r.nodes.broken(n)) return r.fail_syntax();
    return true;
  } else if constexpr (is_string_map<T>) {
    if (kind != NodeKind::Object) return r.invalid_type(n, plain(Plain::Map));
    if (!r.enter()) return false;
    out.clear();
    const bool read = r.nodes.each_member(n, [&](std::string_view key, typename R::Node value, TextPosition) {
      if (!r.nodes.present(value)) return r.fail_syntax();
      typename T::mapped_type item{};
      if (!read_into(r, value, item)) return false;
      // A key repeated in the text overwrites its earlier value: {"a": 1, "a": 2} leaves a mapped
      // to 2.
      out.insert_or_assign(std::string(key), std::move(item));
      return true;
    });
    if (!read) return false;
    r.leave();
    if (r.nodes.broken(n)) return r.fail_syntax();
    return true;
  } else if constexpr (Enumeration<T>) {
    return read_enum(r, n, out);
  } else if constexpr (Union<T>) {
    return read_union(r, n, out);
  } else if constexpr (UnitRecord<T>) {
    // A unit record has no fields and accepts only null.
    if (kind != NodeKind::Null) return r.invalid_type(n, {Expectation::Kind::UnitStruct, {}, RecordDecl<T>::name});
    return true;
  } else if constexpr (Record<T>) {
    return read_record(r, n, out);
  } else if constexpr (std::is_same_v<T, Unit>) {
    if (kind != NodeKind::Null) return r.invalid_type(n, plain(Plain::Unit));
    return true;
  } else if constexpr (is_content<T>) {
    // A content wrapper adds nothing on the wire; its inner value is read in place.
    return read_into(r, n, out.content);
  } else {
    static_assert(always_false<T>, "type has no wire form: declare it or use a supported type");
  }
}

}  // namespace kestrelyn::ipc::codec
