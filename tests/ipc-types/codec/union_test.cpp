/*
 * Declares small test types through RecordDecl and UnionDecl specialisations, then checks how the
 * codec writes them, reads them and describes them as schemas. Schedule is an adjacently tagged
 * union with its tag under "kind" and its content under "value". Target is untagged and tries its
 * alternatives in order. Outer flattens Options into its own object. Refusal cases go through both
 * the text reader and the tree reader via expect_errors, and the last test compares the schemas
 * the builder derives for each union style.
 */
#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::ipc {
namespace {

// These tags are never defined; they appear only as template arguments to Content.
struct CronTag;
struct IntervalTag;
struct Schedule {
  // The alternatives follow the order of the variants array below: Unit is "manual", the string is
  // "cron" and the u64 is "interval_seconds", as the written forms in the tests confirm.
  std::variant<Unit, Content<std::string, CronTag>, Content<std::uint64_t, IntervalTag>> value;
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

struct ByName {
  std::string name;
  friend bool operator==(const ByName&, const ByName&) = default;
};
struct ById {
  std::uint32_t id{};
  friend bool operator==(const ById&, const ById&) = default;
};
struct Target {
  std::variant<ByName, ById, Unit> value;
  friend bool operator==(const Target&, const Target&) = default;
};

struct Options {
  bool force = false;
  std::optional<std::string> label;
  std::string mode;
  friend bool operator==(const Options&, const Options&) = default;
};
struct Outer {
  std::string project;
  Options options;
  Schedule schedule;
  friend bool operator==(const Outer&, const Outer&) = default;
};

}  // namespace

// In the adjacent style the tag is written first and the content second. A Unit variant writes
// only the tag. Reading accepts either key order, and also accepts an array with the tag first.
template <> struct UnionDecl<Schedule> {
  static constexpr std::string_view name = "Schedule";
  static constexpr std::string_view doc = "When to run.";
  static constexpr UnionStyle style = UnionStyle::AdjacentContent;
  static constexpr std::string_view tag = "kind";
  static constexpr std::string_view content = "value";
  static constexpr std::array variants = {VariantName{"manual", "Manual"}, VariantName{"cron", "Cron"},
                                          VariantName{"interval_seconds", "IntervalSeconds"}};
};
template <> struct RecordDecl<ByName> {
  static constexpr std::string_view name = "ByName";
  static constexpr auto fields() { return std::make_tuple(required("name", &ByName::name)); }
};
template <> struct RecordDecl<ById> {
  static constexpr std::string_view name = "ById";
  static constexpr auto fields() { return std::make_tuple(required("id", &ById::id)); }
};
// Untagged: tag, content and every wire name are empty because nothing is written to pick the
// alternative. The third entry belongs to Unit, which is written as null.
template <> struct UnionDecl<Target> {
  static constexpr std::string_view name = "Target";
  static constexpr std::string_view doc = "";
  static constexpr UnionStyle style = UnionStyle::Untagged;
  static constexpr std::string_view tag = "";
  static constexpr std::string_view content = "";
  static constexpr std::array variants = {VariantName{"", "ByName"}, VariantName{"", "ById"}, VariantName{"", "None"}};
};
template <> struct RecordDecl<Options> {
  static constexpr std::string_view name = "Options";
  static constexpr auto fields() {
    // defaulted_skip_default leaves force out while it is false, and optional_omitted leaves label
    // out while it is empty, as the written forms in FlattenedRecord show.
    return std::make_tuple(defaulted_skip_default("force", &Options::force),
                           optional_omitted("label", &Options::label), required("mode", &Options::mode));
  }
};
template <> struct RecordDecl<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields() {
    // flatten writes the Options keys straight into Outer's object, between project and schedule.
    return std::make_tuple(required("project", &Outer::project), flatten(&Outer::options),
                           required("schedule", &Outer::schedule));
  }
};

namespace {

// Each case holds the input, the text reader's error with its position, and the tree reader's
// error without one. An empty third entry skips the tree check. Such cases are a repeated key,
// which a tree collapses, and truncated text, which cannot be parsed into a tree at all.
template <class T>
void expect_errors(const std::vector<std::tuple<std::string, std::string, std::string>>& cases) {
  for (const auto& [input, text_error, tree_error] : cases) {
    SCOPED_TRACE(input);
    auto text = from_text<T>(input);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), text_error);
    if (tree_error.empty()) continue;
    auto tree = from_tree<T>(Json::parse(input));
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), tree_error);
  }
}

TEST(AdjacentUnion, WritesTagThenContentAndReadsEitherOrder) {
  const Schedule cron{Content<std::string, CronTag>{"0 3 * * *"}};
  EXPECT_EQ(to_compact(cron), R"({"kind":"cron","value":"0 3 * * *"})");
  EXPECT_EQ(to_compact(Schedule{Unit{}}), R"({"kind":"manual"})");
  // The object in either key order and the two-element array all read as the same value, through
  // both readers.
  for (const std::string text : {R"({"kind":"cron","value":"0 3 * * *"})", R"({"value":"0 3 * * *","kind":"cron"})",
                                 R"(["cron","0 3 * * *"])"}) {
    auto read = from_text<Schedule>(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, cron);
    auto tree = from_tree<Schedule>(Json::parse(text));
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(*tree, cron);
  }
  // The array form of a Unit variant has only the tag, because manual carries no content.
  auto manual = from_text<Schedule>(R"(["manual"])");
  ASSERT_TRUE(manual) << manual.error();
  EXPECT_EQ(*manual, Schedule{Unit{}});
}

TEST(AdjacentUnion, Refusals) {
  // `{"value":"x"}` is 13 characters, so the missing tag is reported at the closing brace. A
  // repeated "kind" is caught only by the text reader, at the second key's closing quote.
  expect_errors<Schedule>({
      {R"({"value":"x"})", "missing field `kind` at line 1 column 13", "missing field `kind`"},
      {R"({"kind":"cron"})", "missing field `value` at line 1 column 15", "missing field `value`"},
      {R"({"kind":"hourly"})",
       "unknown variant `hourly`, expected one of `manual`, `cron`, `interval_seconds` at line 1 column 16",
       "unknown variant `hourly`, expected one of `manual`, `cron`, `interval_seconds`"},
      {R"({"kind":"interval_seconds","value":-5})",
       "invalid value: integer `-5`, expected u64 at line 1 column 37", "invalid value: integer `-5`, expected u64"},
      {R"({"kind":"cron","kind":"cron","value":"x"})", "duplicate field `kind` at line 1 column 21", ""},
      {"[]", "invalid length 0, expected adjacently tagged enum Schedule at line 1 column 2",
       "invalid length 0, expected adjacently tagged enum Schedule"},
      {R"(["cron"])", "invalid length 1, expected adjacently tagged enum Schedule at line 1 column 8",
       "invalid length 1, expected adjacently tagged enum Schedule"},
      {R"("cron")", "invalid type: string \"cron\", expected adjacently tagged enum Schedule at line 1 column 6",
       "invalid type: string \"cron\", expected adjacently tagged enum Schedule"},
  });
}

// Alternatives are tried in declaration order. Given both name and id, the object reads as ByName
// because ByName comes first and the extra key is ignored. {"id":3} has no name, so it falls
// through to ById. [7] is ById in array form, and null matches only Unit.
TEST(UntaggedUnion, FirstAlternativeThatReadsWins) {
  const std::vector<std::pair<std::string, Target>> cases = {
      {R"({"name":"web","id":3})", {ByName{"web"}}},
      {R"({"id":3})", {ById{3}}},
      {R"([7])", {ById{7}}},
      {"null", {Unit{}}},
  };
  for (const auto& [text, expected] : cases) {
    auto read = from_text<Target>(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(to_tree(*read), to_tree(expected));
  }
  EXPECT_EQ(to_compact(Target{ById{3}}), R"({"id":3})");
  EXPECT_EQ(to_compact(Target{Unit{}}), "null");
  // The id -1 is out of range for a u32 and the object lacks a name, so no alternative matches.
  // Repeated name keys fail every alternative, reported at column 23, the closing brace, before
  // the trailing space. Truncated text reports the syntax break, not a failed match.
  expect_errors<Target>({
      {R"({"id":-1})", "data did not match any variant of untagged enum Target at line 1 column 9",
       "data did not match any variant of untagged enum Target"},
      {R"({"name":"a","name":"b"} )", "data did not match any variant of untagged enum Target at line 1 column 23", ""},
      {R"({"id":1)", "EOF while parsing an object at line 1 column 7", ""},
  });
}

TEST(FlattenedRecord, KeysLiveInTheOuterObject) {
  const Outer outer{"shop", Options{false, "l", "fast"}, Schedule{Unit{}}};
  EXPECT_EQ(to_compact(outer), R"({"project":"shop","label":"l","mode":"fast","schedule":{"kind":"manual"}})");
  auto read = from_text<Outer>(R"({"mode":"fast","schedule":{"kind":"manual"},"label":"l","project":"shop"})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, outer);
  // The schedule comes in array form here and is written back in object form. force, now true, is
  // written, and the absent label is left out.
  auto forced = from_tree<Outer>(Json::parse(R"({"mode":"m","force":true,"project":"p","schedule":["manual"]})"));
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_TRUE(forced->options.force);
  EXPECT_EQ(to_compact(*forced), R"({"project":"p","force":true,"mode":"m","schedule":{"kind":"manual"}})");
  // The missing mode is reported at column 44, the outer object's closing brace. Only then is it
  // known that none of the keys was mode.
  expect_errors<Outer>({
      {R"({"project":"p","schedule":{"kind":"manual"}})", "missing field `mode` at line 1 column 44",
       "missing field `mode`"},
      {R"({"project":"p","mode":"a","mode":"b","schedule":["manual"]})", "duplicate field `mode` at line 1 column 32", ""},
      // The outer record's own keys are read before the embedded record's, whatever their order.
      {R"({"mode":1,"project":2})", "invalid type: integer `2`, expected a string at line 1 column 21",
       "invalid type: integer `2`, expected a string"},
      {R"(["p","m",{"kind":"manual"}])", "invalid type: sequence, expected struct Outer at line 1 column 0",
       "invalid type: sequence, expected struct Outer"},
  });
}

// The flattened Options properties sit beside Outer's own. The required list holds only keys with
// neither a default nor optional type, in sorted order, so force and label are left out.
TEST(UnionSchema, EachStyleHasItsShape) {
  SchemaBuilder builder;
  const Json outer = builder.root<Outer>();
  EXPECT_EQ(outer["properties"], Json::parse(R"({
    "project": {"type": "string"},
    "force": {"type": "boolean"},
    "label": {"type": ["string", "null"]},
    "mode": {"type": "string"},
    "schedule": {"$ref": "#/definitions/Schedule"}
  })"));
  EXPECT_EQ(outer["required"], Json::parse(R"(["mode", "project", "schedule"])"));
  // An adjacent union becomes oneOf with one object schema per variant. Each tag is fixed by a
  // one-value enum, and "value" is present and required only where the variant carries content. A
  // u64 gets format uint64 and minimum 0.
  EXPECT_EQ(outer["definitions"]["Schedule"], Json::parse(R"({
    "description": "When to run.",
    "oneOf": [
      {"type": "object", "properties": {"kind": {"type": "string", "enum": ["manual"]}}, "required": ["kind"]},
      {"type": "object", "properties": {"kind": {"type": "string", "enum": ["cron"]}, "value": {"type": "string"}},
       "required": ["kind", "value"]},
      {"type": "object",
       "properties": {"kind": {"type": "string", "enum": ["interval_seconds"]},
                      "value": {"type": "integer", "format": "uint64", "minimum": 0.0}},
       "required": ["kind", "value"]}
    ]
  })"));
  // An untagged union becomes anyOf: records are referenced under definitions, and Unit appears as
  // a null type. A u32 id gets format uint32.
  const Json target = schema_document<Target>();
  EXPECT_EQ(target["anyOf"], Json::parse(R"([{"$ref": "#/definitions/ByName"}, {"$ref": "#/definitions/ById"},
                                              {"type": "null"}])"));
  EXPECT_EQ(target["definitions"]["ById"]["properties"]["id"]["format"], "uint32");
}

}  // namespace
}  // namespace kestrelyn::ipc
