/*
 * write_value picks a branch from a value's static type at compile time and drives a sink through
 * a small call set: scalars, key, begin and end of object and array, and json for an already-built
 * tree. Records pass through write_fields, which walks the declared field list, and unions pass
 * through write_union, which takes its layout from the union's declaration. TextSink appends text
 * to a caller-owned string. TreeSink assembles a Json value that take hands out. Each begin needs
 * its matching end, and each object member is one key call followed by exactly one value.
 */
#pragma once
// One writer for every declared type over three sinks: compact text, pretty text and a JSON
// tree. Text sinks write members in declaration order; a tree sorts them by key.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "ipc-types/codec/json_scalars.hpp"
#include "ipc-types/codec/traits.hpp"

namespace kestrelyn::ipc::codec {

// need_comma_ records that a value already sits at the current level, so the next key or value
// opens with a comma. after_key_ lets the value after a key skip the comma and newline that key
// already wrote.
template <bool Pretty>
class TextSink {
 public:
  // The sink holds a reference and only appends, so the string must outlive it and any earlier
  // contents stay in place.
  explicit TextSink(std::string& out) : out_(out) {}

  void null() {
    prefix();
    out_.append("null");
    need_comma_ = true;
  }
  void boolean(bool value) {
    prefix();
    out_.append(value ? "true" : "false");
    need_comma_ = true;
  }
  void unsigned_number(std::uint64_t value) {
    prefix();
    char buffer[24];
    // A uint64 needs at most 20 digits and an int64 at most 20 characters with its sign, so 24
    // bytes always fit; only the bytes up to the returned ptr are appended.
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    need_comma_ = true;
  }
  void signed_number(std::int64_t value) {
    prefix();
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    need_comma_ = true;
  }
  void float_number(double value) {
    // NaN and infinities have no JSON form, so they go through null(), which also handles the
    // comma and the state.
    if (!std::isfinite(value)) return null();
    prefix();
    append_double(out_, value);
    need_comma_ = true;
  }
  void string(std::string_view value) {
    prefix();
    append_string(out_, value);
    need_comma_ = true;
  }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Pretty {"a":1,"b":2} traces as "{", then "\n  \"a\": 1", then ",\n  \"b\": 2", then "\n}".
  void key(std::string_view name) {
    if (need_comma_) out_.push_back(',');
    if constexpr (Pretty) newline();
    append_string(out_, name);
    if constexpr (Pretty) {
      out_.append(": ");
    } else {
      out_.push_back(':');
    }
    after_key_ = true;
  }
  // A tree is replayed through the same calls, so indentation and the null for non-finite numbers
  // match. Object members come out in the tree's own iteration order. Types not listed (null and
  // any other) become null.
  void json(const Json& value) {
    switch (value.type()) {
      case Json::value_t::object:
        begin_object();
        for (const auto& [name, item] : value.get_ref<const Json::object_t&>()) {
          key(name);
          json(item);
        }
        end_object();
        break;
      case Json::value_t::array:
        begin_array();
        for (const auto& item : value.get_ref<const Json::array_t&>()) json(item);
        end_array();
        break;
      case Json::value_t::string: string(value.get_ref<const Json::string_t&>()); break;
      case Json::value_t::boolean: boolean(value.get_ref<const Json::boolean_t&>()); break;
      case Json::value_t::number_unsigned: unsigned_number(value.get_ref<const Json::number_unsigned_t&>()); break;
      case Json::value_t::number_integer: signed_number(value.get_ref<const Json::number_integer_t&>()); break;
      case Json::value_t::number_float: float_number(value.get_ref<const Json::number_float_t&>()); break;
      default: null(); break;
    }
  }

 private:
  void prefix() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (need_comma_) out_.push_back(',');
    if constexpr (Pretty) {
      // At depth 0 no newline is added, so a top-level value starts at column zero.
      if (depth_ > 0) newline();
    }
  }
  void newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  void open(char bracket) {
    prefix();
    out_.push_back(bracket);
    ++depth_;
    need_comma_ = false;
  }
  // The newline before the bracket only comes when something was written inside, so empty
  // containers stay "{}" and "[]". need_comma_ becomes true because the closed container is itself
  // a value in its parent.
  void close(char bracket) {
    --depth_;
    if constexpr (Pretty) {
      if (need_comma_) newline();
    }
    out_.push_back(bracket);
    need_comma_ = true;
  }

  std::string& out_;
  int depth_ = 0;
  bool need_comma_ = false;
  bool after_key_ = false;
};

// stack_ points at the open containers inside root_. A pointer stays valid as long as calls are
// matched, because a parent gets no new slot while its child is still open.
class TreeSink {
 public:
  void null() { slot() = nullptr; }
  void boolean(bool value) { slot() = value; }
  void unsigned_number(std::uint64_t value) { slot() = value; }
  void signed_number(std::int64_t value) { slot() = value; }
  void float_number(double value) {
    if (std::isfinite(value)) {
      slot() = value;
    } else {
      slot() = nullptr;
    }
  }
  void string(std::string_view value) { slot() = std::string(value); }
  void json(const Json& value) { slot() = value; }
  void begin_object() { open(Json::object()); }
  void begin_array() { open(Json::array()); }
  void end_object() { stack_.pop_back(); }
  void end_array() { stack_.pop_back(); }
  // The name is only stored, and the object slot is made when the value arrives; writing the same
  // key twice makes the later value replace the earlier one.
  void key(std::string_view name) { key_.assign(name); }

  // Call this after the last end call; it leaves root_ moved-from.
  Json take() { return std::move(root_); }

 private:
  Json& slot() {
    // With no container open, each top-level value overwrites the root.
    if (stack_.empty()) return root_;
    Json& top = *stack_.back();
    if (top.is_object()) return top.get_ref<Json::object_t&>()[key_];
    auto& array = top.get_ref<Json::array_t&>();
    // An array gets a new null element, which the caller then fills.
    array.emplace_back();
    return array.back();
  }
  void open(Json empty) {
    Json& target = slot();
    target = std::move(empty);
    stack_.push_back(&target);
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

template <class S, class T> void write_value(S& sink, const T& value);

// The fold visits fields in declaration order. A Flatten field writes the inner record's keys into
// the same object with no begin or end, which is how ComposeGlobalOptions keys end up beside
// "service".
template <FieldRecord T, class S>
void write_fields(S& sink, const T& value) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ([&] {
      constexpr const auto& field = field_at<T, I>;
      const auto& member = value.*field.member;
      if constexpr (field.presence == Presence::Flatten) {
        write_fields(sink, member);
      } else if constexpr (field.presence == Presence::OptionalOmitted ||
                           field.presence == Presence::OptionalDefaultedOmitted) {
        // In the omitted presences, an empty optional leaves out the key entirely rather than
        // writing null.
        if (member.has_value()) {
          sink.key(field.key);
          write_value(sink, *member);
        }
      } else if constexpr (field.presence == Presence::DefaultedSkipDefault) {
        // The key is left out when the member equals the field's declared default.
        if (!(member == field.default_value())) {
          sink.key(field.key);
          write_value(sink, member);
        }
      } else {
        sink.key(field.key);
        write_value(sink, member);
      }
    }(), ...);
  }(std::make_index_sequence<field_count<T>>{});
}

template <Union U, class S>
void write_union(S& sink, const U& value) {
  // The index arrives as a type whose ::value is the alternative number, so the alternative type
  // and its wire name are fixed at compile time.
  with_index<alternative_count<U>>(value.value.index(), [&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    using Alternative = alternative_t<U, I>;
    const auto& alternative = std::get<I>(value.value);
    constexpr std::string_view wire = UnionDecl<U>::variants[I].wire;
    // Gives {"<tag>":"<wire>", then the alternative's own fields} in one object.
    if constexpr (UnionDecl<U>::style == UnionStyle::InnerTag) {
      static_assert(FieldRecord<Alternative>, "inner-tagged alternatives are records with a field list");
      sink.begin_object();
      sink.key(UnionDecl<U>::tag);
      sink.string(wire);
      write_fields(sink, alternative);
      sink.end_object();
    } else if constexpr (UnionDecl<U>::style == UnionStyle::AdjacentContent) {
      sink.begin_object();
      sink.key(UnionDecl<U>::tag);
      sink.string(wire);
      // A Unit alternative writes only the tag, with no content key.
      if constexpr (!std::is_same_v<Alternative, Unit>) {
        sink.key(UnionDecl<U>::content);
        write_value(sink, alternative.content);
      }
      sink.end_object();
    } else {
      // Any other style writes the alternative bare, with no tag.
      write_value(sink, alternative);
    }
  });
}

template <class S, class T>
void write_value(S& sink, const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    sink.string(value);
  } else if constexpr (std::is_same_v<T, UtcTime>) {
    sink.string(format_utc_time(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    sink.boolean(value);
  } else if constexpr (std::is_same_v<T, Usize>) {
    sink.unsigned_number(value.value);
  } else if constexpr (std::is_same_v<T, Isize>) {
    sink.signed_number(value.value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    sink.unsigned_number(value);
  } else if constexpr (std::is_integral_v<T>) {
    sink.signed_number(value);
  } else if constexpr (std::is_same_v<T, double>) {
    sink.float_number(value);
  } else if constexpr (std::is_same_v<T, Json>) {
    sink.json(value);
  } else if constexpr (is_optional<T>) {
    if (value.has_value()) {
      write_value(sink, *value);
    } else {
      sink.null();
    }
  } else if constexpr (is_vector<T>) {
    sink.begin_array();
    for (const auto& item : value) write_value(sink, item);
    sink.end_array();
  } else if constexpr (is_string_map<T>) {
    sink.begin_object();
    for (const auto& [name, item] : value) {
      sink.key(name);
      write_value(sink, item);
    }
    sink.end_object();
  } else if constexpr (Enumeration<T>) {
    // A linear search in which the first declared pair with an equal item gives the wire string.
    for (const auto& [item, wire] : EnumDecl<T>::values) {
      if (item == value) return sink.string(wire);
    }
    sink.null();  // a value outside the declaration: only a cast could make one
  } else if constexpr (Union<T>) {
    write_union(sink, value);
  } else if constexpr (UnitRecord<T>) {
    sink.null();
  } else if constexpr (Record<T>) {
    sink.begin_object();
    write_fields(sink, value);
    sink.end_object();
  } else if constexpr (std::is_same_v<T, Unit>) {
    sink.null();
  } else if constexpr (is_content<T>) {
    write_value(sink, value.content);
  } else {
    static_assert(always_false<T>, "type has no wire form: declare it or use a supported type");
  }
}

}  // namespace kestrelyn::ipc::codec
