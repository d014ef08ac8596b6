/*
 * Checks how BackupConfig is read from archive member text. Each text goes through ipc::from_text
 * and, on success, is written back with to_compact, so one string comparison per case covers both
 * reading and output. The cases cover the object and positional-array forms, missing, duplicate
 * and wrongly typed fields, nesting limits, white space and trailing content. Errors carry a line
 * and column.
 */
#include "core/backup/types/backup_config.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace {

using kestrelyn::backup::types::BackupConfig;
namespace ipc = kestrelyn::ipc;

// The archive member is read from its text, so repeated keys and positions matter here.
std::string read_config(std::string_view text) {
  // On failure the error is already a text, so it is prefixed and returned in place of the encoded
  // record.
  auto config = ipc::from_text<BackupConfig>(text);
  if (!config) return "error: " + config.error();
  return ipc::to_compact(*config);
}

// Builds depth opening brackets followed by as many closing ones, so nested_arrays(2) gives
// "[[]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// From these cases: "container" takes any value, including null or a number, while "networks" must
// be a map. A missing container is reported before a missing networks. A repeated key is reported
// at the end of its second occurrence; in the repeated-networks case that is column 43, the
// closing quote. A bad first value fails before any repeat is seen. Inside the positional array,
// 126 nested levels in the container pass and 127 exceed the recursion limit. Undeclared keys are
// skipped at any depth, but their text must still be well formed.
TEST(BackupConfig, ReadsTheArchiveMemberText) {
  const struct {
    std::string_view rule;
    std::string text;
    std::string expected;
  } cases[] = {
      {"container and no networks", R"({"container": {"Id": "abc"}, "networks": {}})",
       R"({"container":{"Id":"abc"},"networks":{}})"},
      {"undeclared key skipped whatever it holds",
       R"({"extra": [1, {"x": null}], "container": {"Id": "abc"}, "networks": {}})",
       R"({"container":{"Id":"abc"},"networks":{}})"},
      {"null container counts as given", R"({"networks": {}, "container": null})",
       R"({"container":null,"networks":{}})"},
      {"network records kept as they are", "{\"container\":1,\n \"networks\":{\"app\":{\"Driver\":\"bridge\",\"IPAM\":null}}}",
       R"({"container":1,"networks":{"app":{"Driver":"bridge","IPAM":null}}})"},
      {"repeated name inside networks keeps the last", R"({"container": 1, "networks": {"a": 1, "a": 2}})",
       R"({"container":1,"networks":{"a":2}})"},
      {"missing networks", R"({"container": {}})", "error: missing field `networks` at line 1 column 17"},
      {"missing container reported first", "{}", "error: missing field `container` at line 1 column 2"},
      {"missing container, networks given", R"({"networks": {}})",
       "error: missing field `container` at line 1 column 16"},
      {"repeated networks", R"({"container": 1, "networks": {}, "networks": {}})",
       "error: duplicate field `networks` at line 1 column 43"},
      {"repeated container after a null", R"({"container": null, "container": 1, "networks": {}})",
       "error: duplicate field `container` at line 1 column 31"},
      {"first value fails before the key repeats", R"({"networks": 5, "networks": {}})",
       "error: invalid type: integer `5`, expected a map at line 1 column 14"},
      {"null networks", R"({"container": 1, "networks": null})",
       "error: invalid type: null, expected a map at line 1 column 33"},
      {"positional form", R"([{"Id": "abc"}, {}])", R"({"container":{"Id":"abc"},"networks":{}})"},
      {"empty positional form", "[]", "error: invalid length 0, expected struct BackupConfig with 2 elements at line 1 column 2"},
      {"short positional form", "[1]", "error: invalid length 1, expected struct BackupConfig with 2 elements at line 1 column 3"},
      {"long positional form", "[1, {}, 2]", "error: trailing characters at line 1 column 9"},
      {"trailing comma", "[1, {},]", "error: trailing comma at line 1 column 8"},
      {"neither object nor array", "5", "error: invalid type: integer `5`, expected struct BackupConfig at line 1 column 1"},
      {"empty text", "", "error: EOF while parsing a value at line 1 column 0"},
      {"blank text", " \n\t", "error: EOF while parsing a value at line 2 column 1"},
      {"second value behind the record", R"({"container": 1, "networks": {}} {})",
       "error: trailing characters at line 1 column 34"},
      {"white space around the record", "\r\n {\"container\": 1, \"networks\": {}} \n",
       R"({"container":1,"networks":{}})"},
      {"deepest container value", "[" + nested_arrays(126) + ", {}]",
       R"({"container":)" + nested_arrays(126) + R"(,"networks":{}})"},
      {"container one level too deep", "[" + nested_arrays(127) + ", {}]",
       "error: recursion limit exceeded at line 1 column 128"},
      {"undeclared values are skipped at any depth",
       R"({"deep": )" + nested_arrays(500) + R"(, "container": 1, "networks": {}})",
       R"({"container":1,"networks":{}})"},
      {"undeclared values are still checked", R"({"deep": )" + std::string(100000, '[') + "]",
       "error: EOF while parsing a list at line 1 column 100010"},
  };
  // Each failure is labelled with its rule, so one wrong case does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(read_config(c.text), c.expected) << c.rule;
}

// These texts check only that an error is reported with a line and column, not the exact position.
TEST(BackupConfig, MalformedTextFailsWithItsPosition) {
  const std::string_view texts[] = {
      R"({"container": 1, "networks": {})",
      R"({"container" 1, "networks": {}})",
      R"({container: 1, "networks": {}})",
      R"({"container": "unclosed, "networks": {}})",
  };
  for (const auto text : texts) {
    const std::string got = read_config(text);
    EXPECT_TRUE(got.starts_with("error: ") && got.find(" at line 1 column ") != std::string::npos)
        << text << " -> " << got;
  }
}

}  // namespace
