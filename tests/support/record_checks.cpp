/*
 * Walks a JSON Schema document node by node under googletest assertions. Each schema object is
 * checked for a lone, resolvable "$ref" and for a sorted, duplicate-free "required" list whose
 * keys are all properties. The walk descends only through keywords listed as holding schemas.
 * Failures name a path such as "#/properties/name/items/0".
 */
#include "tests/support/record_checks.hpp"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace kestrelyn::test {
namespace {

// Keywords whose value is a map from names to schemas, a schema or a list of schemas; every
// other keyword holds data ("enum", "default") or a plain value and is not walked.
constexpr std::array schema_maps = {std::string_view{"properties"}, std::string_view{"definitions"},
                                    std::string_view{"patternProperties"}};
constexpr std::array schema_values = {std::string_view{"items"}, std::string_view{"additionalProperties"},
                                      std::string_view{"not"}, std::string_view{"if"},
                                      std::string_view{"then"}, std::string_view{"else"},
                                      std::string_view{"contains"}, std::string_view{"propertyNames"},
                                      std::string_view{"additionalItems"}};
constexpr std::array schema_lists = {std::string_view{"anyOf"}, std::string_view{"oneOf"},
                                     std::string_view{"allOf"}};

bool contains(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An ASSERT_ inside this void function returns only from the current call, so a malformed node
// stops the checks below it while its siblings and the rest of its parent are still walked.
void check_schema(const ipc::Json& node, const ipc::Json& definitions, const std::string& path) {
  // Draft-07 allows true and false as whole schemas, and they have nothing to check.
  if (node.is_boolean()) return;
  ASSERT_TRUE(node.is_object()) << path << " is neither a schema object nor a boolean";
  if (auto ref = node.find("$ref"); ref != node.end()) {
    EXPECT_EQ(node.size(), 1u) << path << ": a \"$ref\" must stand alone";
    ASSERT_TRUE(ref->is_string()) << path;
    const std::string target = ref->get<std::string>();
    // Only local references into the root "definitions" are accepted; e.g. "#/definitions/Item" is
    // looked up as "Item".
    const std::string prefix = "#/definitions/";
    ASSERT_TRUE(target.starts_with(prefix)) << path << ": " << target;
    EXPECT_TRUE(definitions.contains(target.substr(prefix.size())))
        << path << ": " << target << " does not resolve";
  }
  if (auto required = node.find("required"); required != node.end()) {
    ASSERT_TRUE(required->is_array()) << path;
    const auto properties = node.find("properties");
    std::vector<std::string> keys;
    for (const auto& key : *required) {
      ASSERT_TRUE(key.is_string()) << path;
      keys.push_back(key.get<std::string>());
      EXPECT_TRUE(properties != node.end() && properties->contains(keys.back()))
          << path << ": required key " << keys.back() << " is not a property";
    }
    // In a sorted list repeats can only be adjacent, so adjacent_find is enough to find them.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << path << ": required is not sorted";
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << path << ": repeated key";
  }
  for (const auto& [keyword, value] : node.items()) {
    const std::string inner = path + "/" + keyword;
    if (contains(schema_maps, keyword)) {
      ASSERT_TRUE(value.is_object()) << inner;
      for (const auto& [name, schema] : value.items()) check_schema(schema, definitions, inner + "/" + name);
    } else if (contains(schema_values, keyword)) {
      // "items" and "additionalItems" may hold a list of schemas as well as a single one, so both
      // shapes are walked.
      if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) check_schema(value[i], definitions, inner + "/" + std::to_string(i));
      } else {
        check_schema(value, definitions, inner);
      }
    } else if (contains(schema_lists, keyword)) {
      ASSERT_TRUE(value.is_array()) << inner;
      for (std::size_t i = 0; i < value.size(); ++i) check_schema(value[i], definitions, inner + "/" + std::to_string(i));
    }
  }
}

}  // namespace

void expect_reads(std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    // The row's rule is printed beside a mismatch, so a failing row can be told from the others in
    // the table.
    EXPECT_EQ(c.read(c.json), c.expected) << c.rule;
  }
}

void expect_self_contained_schema(const ipc::Json& document, std::string_view title) {
  SCOPED_TRACE(std::string(title));
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(document.value("$schema", ""), "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(document.value("title", ""), title);
  // A document without "definitions" is checked against an empty object, so any "$ref" in it fails
  // to resolve.
  const ipc::Json no_definitions = ipc::Json::object();
  const auto definitions = document.find("definitions");
  check_schema(document, definitions != document.end() ? *definitions : no_definitions, "#");
}

}  // namespace kestrelyn::test
