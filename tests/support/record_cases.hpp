#pragma once
// Table rows for record tests: each row reads one JSON input as one record type and says what
// went wrong, so a single table can mix the records of a family.

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::test {

struct RecordCase {
  std::string input;
  std::function<std::string()> run;  // empty when the row holds, else what went wrong
};

// The input, read from a tree as a request body is, gives exactly `expected`.
template <class T>
RecordCase reads(std::string input, T expected) {
  return {input, [input, expected = std::move(expected)]() -> std::string {
            auto read = ipc::from_tree<T>(ipc::Json::parse(input));
            if (!read) return "refused: " + read.error();
            if (!(*read == expected)) return "read as " + ipc::to_compact(*read);
            return {};
          }};
}

// The input, read from a tree, fails with exactly `error`.
template <class T>
RecordCase fails(std::string input, std::string error) {
  return {input, [input, error = std::move(error)]() -> std::string {
            auto read = ipc::from_tree<T>(ipc::Json::parse(input));
            if (read) return "read as " + ipc::to_compact(*read);
            if (read.error() != error) return "failed with " + read.error();
            return {};
          }};
}

inline void run_cases(const std::vector<RecordCase>& cases) {
  for (const auto& row : cases) {
    std::string problem = row.run();
    EXPECT_EQ(problem, "") << "input: " << row.input;
  }
}

// What makes a schema document unusable to a consumer: a "$ref" that does not resolve inside
// "definitions" or that has siblings, or a "required" key that is not among "properties".
inline void collect_schema_problems(const ipc::Json& node, const ipc::Json& root,
                                    const std::string& path, std::vector<std::string>& problems) {
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i)
      collect_schema_problems(node[i], root, path + "/" + std::to_string(i), problems);
    return;
  }
  if (!node.is_object()) return;
  if (auto ref = node.find("$ref"); ref != node.end()) {
    const std::string prefix = "#/definitions/";
    std::string target = ref->is_string() ? ref->get<std::string>() : "";
    if (!target.starts_with(prefix) || !root.contains("definitions") ||
        !root["definitions"].contains(target.substr(prefix.size())))
      problems.push_back(path + ": unresolved $ref " + ref->dump());
    if (node.size() != 1) problems.push_back(path + ": $ref with siblings");
  }
  if (auto required = node.find("required"); required != node.end()) {
    if (!std::is_sorted(required->begin(), required->end()))
      problems.push_back(path + ": required keys out of order");
    const auto properties = node.find("properties");
    for (const auto& key : *required)
      if (properties == node.end() || !properties->contains(key.get<std::string>()))
        problems.push_back(path + ": required " + key.dump() + " is not a property");
  }
  for (const auto& [key, child] : node.items())
    collect_schema_problems(child, root, path + "/" + key, problems);
}

// Problems of the root schema of T, empty when it is sound.
template <class T>
std::vector<std::string> schema_problems(std::string_view title) {
  ipc::Json document = ipc::schema_document<T>();
  std::vector<std::string> problems;
  if (document.value("$schema", "") != "http://json-schema.org/draft-07/schema#")
    problems.push_back("missing draft-07 $schema");
  if (document.value("title", "") != title) problems.push_back("title is not " + std::string(title));
  collect_schema_problems(document, document, "#", problems);
  return problems;
}

template <class T>
constexpr std::string_view schema_name() {
  if constexpr (ipc::Record<T>) return ipc::RecordDecl<T>::name;
  else if constexpr (ipc::Union<T>) return ipc::UnionDecl<T>::name;
  else return ipc::EnumDecl<T>::name;
}

// Checks the root schema of each of the types, reporting problems per type.
template <class T>
void expect_sound_schema() {
  EXPECT_EQ(schema_problems<T>(schema_name<T>()), std::vector<std::string>{}) << schema_name<T>();
}

template <class... T>
void expect_sound_schemas() {
  (expect_sound_schema<T>(), ...);
}

// The variant schema of an inner-tagged union whose tag allows only `wire`, or null.
inline ipc::Json variant_schema(const ipc::Json& union_schema, std::string_view tag,
                                std::string_view wire) {
  for (const auto& variant : union_schema.value("oneOf", ipc::Json::array())) {
    const ipc::Json tag_schema = variant.value("properties", ipc::Json::object()).value(std::string(tag), ipc::Json());
    if (tag_schema.value("enum", ipc::Json::array()) == ipc::Json::array({std::string(wire)}) ||
        tag_schema.value("const", ipc::Json()) == ipc::Json(std::string(wire)))
      return variant;
  }
  return nullptr;
}

// Whether `key` is a member name anywhere in the tree.
inline bool mentions_key(const ipc::Json& node, std::string_view key) {
  if (node.is_object() && node.contains(key)) return true;
  if (node.is_structured())
    for (const auto& child : node)
      if (mentions_key(child, key)) return true;
  return false;
}

// The "required" list of a schema object, empty when the key is left out.
inline std::set<std::string> required_keys(const ipc::Json& schema) {
  std::set<std::string> keys;
  if (auto it = schema.find("required"); it != schema.end())
    for (const auto& key : *it) keys.insert(key.get<std::string>());
  return keys;
}

}  // namespace kestrelyn::test
