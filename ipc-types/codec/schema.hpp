/*
 * Builds JSON Schema documents for declared types by walking them at compile time. root() inlines
 * the root type and attaches every definition gathered along the way, while subschema() is the
 * recursive entry that turns a named type into a "$ref" and stores its body once in definitions_.
 * inline_schema() picks each type's body; records assemble their fields into an ObjectParts, with
 * flattened members merged in, and unions shape each alternative by their declared style.
 * definitions_ is the only state and is never cleared, so a builder reused for a second root
 * carries the first root's definitions into it.
 */
#pragma once
// JSON Schema (draft-07) of declared types. Named types (records, enumerations, unions) are
// written once under "definitions" and referenced with "$ref"; the root type is written inline.

#include <algorithm>
#include <string>
#include <string_view>

#include "ipc-types/codec/traits.hpp"
#include "ipc-types/codec/write.hpp"

namespace kestrelyn::ipc {

class SchemaBuilder {
 public:
  // The root schema of T: "$schema", "title" and the "definitions" it needs.
  template <class T>
  Json root() {
    static_assert(Record<T> || Enumeration<T> || Union<T>, "a schema root is a named type");
    // The root is inlined rather than referenced, but a root that contains itself still gets a
    // "definitions" entry through its nested subschema() calls.
    Json schema = inline_schema<T>();
    schema["$schema"] = "http://json-schema.org/draft-07/schema#";
    schema["title"] = std::string(schema_name<T>());
    // "definitions" is left out entirely when no named type was met, for example a record holding
    // only strings and integers.
    if (!definitions_.empty()) schema["definitions"] = definitions_;
    return schema;
  }

  // The schema of T where another schema uses it: a "$ref" for named types (adding the
  // definition when it is new), the schema itself for everything else.
  template <class T>
  Json subschema() {
    if constexpr (Record<T> || Enumeration<T> || Union<T>) {
      const std::string name(schema_name<T>());
      // One entry per name: the first type built under a name is kept, and any later type with the
      // same name only receives the "$ref".
      if (!definitions_.contains(name)) {
        definitions_[name] = true;  // a placeholder first, so a type that contains itself ends
        Json schema = inline_schema<T>();
        // The finished body replaces the placeholder, so inner references made during the build
        // stay valid.
        definitions_[name] = std::move(schema);
      }
      // For a type named Job this yields {"$ref":"#/definitions/Job"}.
      return Json{{"$ref", "#/definitions/" + name}};
    } else {
      return inline_schema<T>();
    }
  }

  const Json& definitions() const { return definitions_; }

 private:
  template <class T>
  static constexpr std::string_view schema_name() {
    if constexpr (Record<T>) return RecordDecl<T>::name;
    else if constexpr (Enumeration<T>) return EnumDecl<T>::name;
    else return UnionDecl<T>::name;
  }

  // A declaration without a doc member still compiles through the requires check, and an empty doc
  // adds nothing.
  template <class D>
  static void describe(Json& schema) {
    if constexpr (requires { D::doc; }) {
      if (!D::doc.empty()) schema["description"] = std::string(D::doc);
    }
  }

  // For example integer("uint16", true) gives {"type":"integer","format":"uint16","minimum":0.0};
  // signed types get no bounds.
  static Json integer(std::string_view format, bool is_unsigned) {
    Json schema{{"type", "integer"}, {"format", std::string(format)}};
    if (is_unsigned) schema["minimum"] = 0.0;
    return schema;
  }

  // A boolean schema is returned as is. A string "type" such as "string" becomes
  // ["string","null"], and a type array gains "null" only if it lacks one. A schema with no
  // "type", such as a "$ref" or a union's oneOf, is wrapped as anyOf with a null schema.
  static Json nullable(Json schema) {
    if (schema.is_boolean()) return schema;
    const auto type = schema.find("type");
    if (type != schema.end()) {
      if (type->is_string()) {
        *type = Json::array({*type, "null"});
      } else if (type->is_array() && std::find(type->begin(), type->end(), Json("null")) == type->end()) {
        type->push_back("null");
      }
      return schema;
    }
    return Json{{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
  }

  // Gathers a record's properties and required keys, including those of flattened members, before
  // object_schema turns them into one object.
  struct ObjectParts {
    Json properties = Json::object();
    std::vector<std::string> required;
  };

  template <codec::FieldRecord T>
  void collect_fields(ObjectParts& parts) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (collect_field<T, I>(parts), ...);
    }(std::make_index_sequence<codec::field_count<T>>{});
  }

  template <codec::FieldRecord T, std::size_t I>
  void collect_field(ObjectParts& parts) {
    constexpr const auto& field = codec::field_at<T, I>;
    using Member = codec::field_member_t<T, I>;
    // A flattened member adds its own fields to the same parts, so its keys sit directly in the
    // parent object rather than under a key of their own.
    if constexpr (field.presence == Presence::Flatten) {
      collect_fields<Member>(parts);
    } else {
      // Built through subschema so named member types become "$ref" and land in definitions_.
      Json property = subschema<Member>();
      Json metadata = Json::object();
      if (!field.doc.empty()) metadata["description"] = std::string(field.doc);
      // Only these two presences emit "default". The value goes through the ordinary writer into a
      // tree, so it has the same form as on the wire.
      if constexpr (field.presence == Presence::Defaulted || field.presence == Presence::OptionalDefaultedNull) {
        codec::TreeSink sink;
        codec::write_value(sink, field.default_value());
        metadata["default"] = sink.take();
      }
      if (!metadata.empty()) {
        // "$ref" may not have siblings in draft-07.
        if (property.is_object() && property.contains("$ref")) property = Json{{"allOf", Json::array({property})}};
        // A boolean property, which comes from a Json member, becomes the equally permissive empty
        // object so the metadata keys can be added to it.
        if (property.is_boolean()) property = Json::object();
        property.update(metadata);
      }
      parts.properties[std::string(field.key)] = std::move(property);
      // Only Required fields are listed; defaulted and optional fields appear in "properties"
      // alone.
      if constexpr (field.presence == Presence::Required) parts.required.emplace_back(field.key);
    }
  }

  // Empty parts produce a bare {"type":"object"}. Required keys are sorted, so ["tag","b","a"] is
  // written as ["a","b","tag"] whatever order the fields were declared in.
  static Json object_schema(ObjectParts parts) {
    Json schema{{"type", "object"}};
    if (!parts.properties.empty()) schema["properties"] = std::move(parts.properties);
    if (!parts.required.empty()) {
      std::sort(parts.required.begin(), parts.required.end());
      schema["required"] = parts.required;
    }
    return schema;
  }

  // A one-value enum pins the tag to this alternative's wire name.
  static Json tag_property(std::string_view wire) {
    return Json{{"type", "string"}, {"enum", Json::array({std::string(wire)})}};
  }

  // Alternatives are emitted in variant order. Untagged unions get anyOf and every other style
  // gets oneOf.
  template <Union U>
  Json union_schema() {
    Json alternatives = Json::array();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (alternatives.push_back(alternative_schema<U, I>()), ...);
    }(std::make_index_sequence<codec::alternative_count<U>>{});
    Json schema{{UnionDecl<U>::style == UnionStyle::Untagged ? "anyOf" : "oneOf", std::move(alternatives)}};
    describe<UnionDecl<U>>(schema);
    return schema;
  }

  template <Union U, std::size_t I>
  Json alternative_schema() {
    using Alternative = codec::alternative_t<U, I>;
    constexpr std::string_view wire = UnionDecl<U>::variants[I].wire;
    // InnerTag merges the alternative's record fields with the tag in one object. The tag is
    // written after the fields, so it replaces any field with the same key.
    if constexpr (UnionDecl<U>::style == UnionStyle::InnerTag) {
      ObjectParts parts;
      collect_fields<Alternative>(parts);
      parts.properties[std::string(UnionDecl<U>::tag)] = tag_property(wire);
      parts.required.emplace_back(UnionDecl<U>::tag);
      Json schema = object_schema(std::move(parts));
      describe<RecordDecl<Alternative>>(schema);
      return schema;
    } else if constexpr (UnionDecl<U>::style == UnionStyle::AdjacentContent) {
      ObjectParts parts;
      parts.properties[std::string(UnionDecl<U>::tag)] = tag_property(wire);
      parts.required.emplace_back(UnionDecl<U>::tag);
      if constexpr (!std::is_same_v<Alternative, Unit>) {
        parts.properties[std::string(UnionDecl<U>::content)] = subschema<decltype(Alternative::content)>();
        parts.required.emplace_back(UnionDecl<U>::content);
      }
      return object_schema(std::move(parts));
    } else {
      return subschema<Alternative>();
    }
  }

  template <class T>
  Json inline_schema() {
    if constexpr (std::is_same_v<T, std::string>) {
      return Json{{"type", "string"}};
    } else if constexpr (std::is_same_v<T, UtcTime>) {
      return Json{{"type", "string"}, {"format", "date-time"}};
    } else if constexpr (std::is_same_v<T, bool>) {
      return Json{{"type", "boolean"}};
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
      return integer("uint8", true);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
      return integer("uint16", true);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      return integer("uint32", true);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      return integer("uint64", true);
    } else if constexpr (std::is_same_v<T, Usize>) {
      return integer("uint", true);
    } else if constexpr (std::is_same_v<T, std::int8_t>) {
      return integer("int8", false);
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
      return integer("int16", false);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      return integer("int32", false);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return integer("int64", false);
    } else if constexpr (std::is_same_v<T, Isize>) {
      return integer("int", false);
    } else if constexpr (std::is_same_v<T, double>) {
      return Json{{"type", "number"}, {"format", "double"}};
    } else if constexpr (std::is_same_v<T, Json>) {
      // A Json member accepts any value, so it maps to the schema true.
      return Json(true);
    } else if constexpr (codec::is_optional<T>) {
      // For example, optional<std::string> gives {"type":["string","null"]}, and an optional
      // record gives anyOf of its "$ref" and null.
      return nullable(subschema<typename T::value_type>());
    } else if constexpr (codec::is_vector<T>) {
      return Json{{"type", "array"}, {"items", subschema<typename T::value_type>()}};
    } else if constexpr (codec::is_string_map<T>) {
      return Json{{"type", "object"}, {"additionalProperties", subschema<typename T::mapped_type>()}};
    } else if constexpr (Enumeration<T>) {
      Json names = Json::array();
      // Only the wire names are listed, in declaration order; the C++ enumerator values do not
      // appear.
      for (const auto& [value, wire] : EnumDecl<T>::values) names.push_back(std::string(wire));
      Json schema{{"type", "string"}, {"enum", std::move(names)}};
      describe<EnumDecl<T>>(schema);
      return schema;
    } else if constexpr (Union<T>) {
      return union_schema<T>();
    } else if constexpr (codec::UnitRecord<T>) {
      Json schema{{"type", "null"}};
      describe<RecordDecl<T>>(schema);
      return schema;
    } else if constexpr (Record<T>) {
      ObjectParts parts;
      collect_fields<T>(parts);
      Json schema = object_schema(std::move(parts));
      describe<RecordDecl<T>>(schema);
      return schema;
    } else if constexpr (std::is_same_v<T, Unit>) {
      return Json{{"type", "null"}};
    } else if constexpr (codec::is_content<T>) {
      return subschema<decltype(T::content)>();
    } else {
      // always_false depends on T, so this fires only when an unsupported type reaches this
      // branch.
      static_assert(codec::always_false<T>, "type has no schema: declare it or use a supported type");
    }
  }

  // Keyed by declared name and shared by every root() and subschema() call on this builder.
  Json definitions_ = Json::object();
};

}  // namespace kestrelyn::ipc
