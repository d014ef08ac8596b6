#pragma once
// Table rows for record tests: each row reads one JSON input as one record type and says what
// went wrong, so a single table can mix the records of a family.

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "tests/support/record_checks.hpp"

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

// Checks the root schema of each of the types, reporting problems per type.
template <class... T>
void expect_sound_schemas() {
  expect_self_contained_schemas<T...>();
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
