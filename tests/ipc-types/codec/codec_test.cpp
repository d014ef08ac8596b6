/*
 * Tests the codec on small local types described through EnumDecl and RecordDecl specializations.
 * The field helpers required, optional_omitted, optional_null and defaulted decide how each member
 * is read, written and described in a schema. The tests cover several behaviours: text output
 * follows declaration order while tree output sorts keys, text and tree inputs read alike, and
 * text errors carry a line and column that tree errors lack. They also check syntax errors, number
 * and string formatting, nesting limits and schema generation with shared definitions.
 */
#include "ipc-types/codec/codec.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::ipc {
namespace {

// EnumDecl below maps each value to a lowercase name, and reading matches those names with exact
// case.
enum class Strategy { Overwrite, Skip, Rename };

// Declared as a unit record, so it is written as null and read only from null.
struct ListParams {};

// Each field kind appears once here. The in-class default for protocol matches the defaulted
// factory, so a default-constructed Port compares equal to one read without a protocol.
struct Port {
  std::string name;
  std::string id;
  std::uint16_t port{};
  std::optional<std::string> label;
  std::optional<std::string> note;
  std::string protocol = "tcp";
  friend bool operator==(const Port&, const Port&) = default;
};

// With no fields, this reads from any object, ignoring its keys, or from an empty array.
struct Empty {};

// Covers a double, a signed integer, two containers and free-form Json, which defaults to null.
struct Measures {
  double ratio{};
  std::int64_t delta{};
  std::vector<std::uint8_t> bytes;
  std::map<std::string, bool> flags;
  Json extra;
};

}  // namespace

template <> struct EnumDecl<Strategy> {
  static constexpr std::string_view name = "Strategy";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {std::pair{Strategy::Overwrite, std::string_view{"overwrite"}},
                                        std::pair{Strategy::Skip, std::string_view{"skip"}},
                                        std::pair{Strategy::Rename, std::string_view{"rename"}}};
};
template <> struct RecordDecl<ListParams> {
  static constexpr std::string_view name = "ListParams";
  static constexpr bool unit = true;
};
template <> struct RecordDecl<Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr auto fields() { return std::make_tuple(); }
};
// The order in fields() is both the text output order and the positional order for array input.
// label, as optional_omitted, is dropped from output when empty, while note, as optional_null, is
// written as null.
template <> struct RecordDecl<Port> {
  static constexpr std::string_view name = "Port";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &Port::name), required("id", &Port::id),
                           required("port", &Port::port), optional_omitted("label", &Port::label),
                           optional_null("note", &Port::note),
                           defaulted("protocol", &Port::protocol, "", [] { return std::string("tcp"); }));
  }
};
// Fields given only a member pointer default to the value-initialized member, which writes as [],
// {} and null.
template <> struct RecordDecl<Measures> {
  static constexpr std::string_view name = "Measures";
  static constexpr auto fields() {
    return std::make_tuple(required("ratio", &Measures::ratio), required("delta", &Measures::delta),
                           defaulted("bytes", &Measures::bytes), defaulted("flags", &Measures::flags),
                           defaulted("extra", &Measures::extra));
  }
};

namespace {

// to_compact and to_pretty follow declaration order, but to_tree builds a Json object whose dump
// sorts the keys. A double always keeps a fraction, so the zero ratio is written as 0.0.
TEST(Codec, WritesDeclarationOrderAsTextAndSortedKeysAsTree) {
  const Port port{"web", "c1", 8080, std::nullopt, std::nullopt, "tcp"};
  EXPECT_EQ(to_compact(port), R"({"name":"web","id":"c1","port":8080,"note":null,"protocol":"tcp"})");
  EXPECT_EQ(to_tree(port).dump(), R"({"id":"c1","name":"web","note":null,"port":8080,"protocol":"tcp"})");
  EXPECT_EQ(to_pretty(port),
            "{\n  \"name\": \"web\",\n  \"id\": \"c1\",\n  \"port\": 8080,\n  \"note\": null,\n  \"protocol\": \"tcp\"\n}");
  EXPECT_EQ(to_compact(ListParams{}), "null");
  EXPECT_EQ(to_compact(Empty{}), "{}");
  EXPECT_EQ(to_pretty(Measures{}), "{\n  \"ratio\": 0.0,\n  \"delta\": 0,\n  \"bytes\": [],\n  \"flags\": {},\n  \"extra\": null\n}");
}

// The integer 1 read into a double is written as 1.0. Free Json is written with sorted keys at
// every depth, and empty containers stay on one line even in pretty layout.
TEST(Codec, FreeJsonIsWrittenWithSortedKeysAndNestedPrettyLayout) {
  auto measures = from_text<Measures>(R"({"ratio":1,"delta":-2,"extra":{"b":[1,{"d":{},"c":[]}],"a":2.5}})");
  ASSERT_TRUE(measures) << measures.error();
  EXPECT_EQ(to_compact(*measures),
            R"({"ratio":1.0,"delta":-2,"bytes":[],"flags":{},"extra":{"a":2.5,"b":[1,{"c":[],"d":{}}]}})");
  EXPECT_EQ(to_pretty(measures->extra),
            "{\n  \"a\": 2.5,\n  \"b\": [\n    1,\n    {\n      \"c\": [],\n      \"d\": {}\n    }\n  ]\n}");
}

// Unknown keys, nested ones included, are skipped, and a null label reads as nullopt. In the array
// form, "l" fills label, the null fills note, and protocol falls back to "tcp".
TEST(Codec, ReadsTextAndTreeAlike) {
  const std::string text = R"({"unknown":[1,{"x":null}],"name":"web","id":"c1","port":8080,"label":null})";
  auto from_text_result = from_text<Port>(text);
  ASSERT_TRUE(from_text_result) << from_text_result.error();
  const Port expected{"web", "c1", 8080, std::nullopt, std::nullopt, "tcp"};
  EXPECT_EQ(*from_text_result, expected);
  auto from_tree_result = from_tree<Port>(Json::parse(text));
  ASSERT_TRUE(from_tree_result) << from_tree_result.error();
  EXPECT_EQ(*from_tree_result, expected);
  auto from_array = from_text<Port>(R"(["web","c1",8080,"l",null])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->label, "l");
  EXPECT_EQ(from_array->protocol, "tcp");
}

// The tree error never carries a position, because a tree has no source text.
struct ErrorCase {
  std::string input;
  std::string text_error;  // empty: reads
  std::string tree_error;
};

// Each input is read twice, once as text and once as a tree parsed by Json::parse, so that the two
// paths can be compared.
template <class T>
void check_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto text = from_text<T>(c.input);
    if (c.text_error.empty()) {
      EXPECT_TRUE(text) << text.error();
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), c.text_error);
    }
    auto tree = from_tree<T>(Json::parse(c.input));
    if (c.tree_error.empty()) {
      EXPECT_TRUE(tree) << tree.error();
    } else {
      ASSERT_FALSE(tree);
      EXPECT_EQ(tree.error(), c.tree_error);
    }
  }
}

// A text error's column points at the end of the offending token. For example, the missing port is
// reported at column 21, the closing brace of that 21-character input. The mismatched "ID" is an
// unknown key, which leaves id missing. A repeated key fails only on the text path, and a
// seven-element array gets different messages on the two paths.
TEST(Codec, RecordErrors) {
  check_errors<Port>({
      {R"({"name":"a","id":"b"})", "missing field `port` at line 1 column 21", "missing field `port`"},
      {R"({"name":"a","ID":"b","port":1})", "missing field `id` at line 1 column 30", "missing field `id`"},
      {R"({"name":"a","id":"b","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 33",
       "invalid value: integer `70000`, expected u16"},
      {R"({"name":"a","id":"b","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 30",
       "invalid value: integer `-1`, expected u16"},
      {R"({"name":"a","id":"b","port":1.0})", "invalid type: floating point `1.0`, expected u16 at line 1 column 31",
       "invalid type: floating point `1.0`, expected u16"},
      {R"({"name":"a","id":"b","port":1,"port":2})", "duplicate field `port` at line 1 column 36", ""},
      {R"({"name":null,"id":"b","port":1})", "invalid type: null, expected a string at line 1 column 12",
       "invalid type: null, expected a string"},
      {R"({"name":{},"id":"b","port":1})", "invalid type: map, expected a string at line 1 column 8",
       "invalid type: map, expected a string"},
      {R"({"name":"a","id":"b","port":1,"protocol":null})",
       "invalid type: null, expected a string at line 1 column 45", "invalid type: null, expected a string"},
      {R"(["a","b"])", "invalid length 2, expected struct Port with 6 elements at line 1 column 9",
       "invalid length 2, expected struct Port with 6 elements"},
      {R"(["a","b",1,null])", "invalid length 4, expected struct Port with 6 elements at line 1 column 16",
       "invalid length 4, expected struct Port with 6 elements"},
      {R"(["a","b",1,null,null,"udp",7])", "trailing characters at line 1 column 28",
       "invalid length 7, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Port at line 1 column 3",
       "invalid type: string \"x\", expected struct Port"},
      {R"(true)", "invalid type: boolean `true`, expected struct Port at line 1 column 4",
       "invalid type: boolean `true`, expected struct Port"},
  });
  // A unit record reads from null but refuses an object, and the text error here gives column 0.
  check_errors<ListParams>({
      {"null", "", ""},
      {"{}", "invalid type: map, expected unit struct ListParams at line 1 column 0",
       "invalid type: map, expected unit struct ListParams"},
  });
  check_errors<Empty>({
      {R"({"a":1})", "", ""},
      {"[]", "", ""},
      {"[1]", "trailing characters at line 1 column 2", "invalid length 1, expected fewer elements in array"},
  });
  // A bare integer for an enum fails differently on the two paths: the text reader reports
  // "expected value", while the tree reader expects a string or a map.
  check_errors<Strategy>({
      {R"("skip")", "", ""},
      {R"("Skip")", "unknown variant `Skip`, expected one of `overwrite`, `skip`, `rename` at line 1 column 6",
       "unknown variant `Skip`, expected one of `overwrite`, `skip`, `rename`"},
      {"3", "expected value at line 1 column 1", "invalid type: integer `3`, expected string or map"},
  });
}

TEST(Codec, SyntaxErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {R"({"name":"a",)", "EOF while parsing a value at line 1 column 12"},
      {R"({"name":1,)", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name")", "EOF while parsing an object at line 1 column 7"},
      {R"({"name":"a","id":"b","port":1} x)", "trailing characters at line 1 column 32"},
      {"{\n\"name\" 1}", "expected `:` at line 2 column 8"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name":tru})", "expected ident at line 1 column 12"},
      {R"({"name":"\q"})", "invalid escape at line 1 column 11"},
      {R"({"name":01})", "invalid number at line 1 column 10"},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    auto result = from_text<Port>(input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
}

TEST(Codec, DoublesAndStrings) {
  const std::vector<std::pair<double, std::string>> doubles = {
      {12.0, "12.0"}, {0.1, "0.1"}, {-0.0, "-0.0"}, {1e20, "1e20"}, {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"}, {0.001, "0.001"}, {123.456, "123.456"},
      {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
  };
  for (const auto& [value, text] : doubles) EXPECT_EQ(to_compact(value), text);
  EXPECT_EQ(to_compact(std::string("a\"b\\c\n\x01\xff")), "\"a\\\"b\\\\c\\n\\u0001\xEF\xBF\xBD\"");
  auto decoded = from_text<std::string>(R"("\u00e9\ud83d\ude00\n")");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, "\xC3\xA9\xF0\x9F\x98\x80\n");
}

// The text reader stops at nesting depth 128, long before the 100000 brackets run out. The tree
// reader also refuses 200 levels nested inside the free-form extra field.
TEST(Codec, DepthBombsAreRefused) {
  const std::string deep(100000, '[');
  auto text = from_text<Json>(deep);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "recursion limit exceeded at line 1 column 128");
  Json tree = Json::array();
  for (int i = 0; i < 200; ++i) tree = Json::array({std::move(tree)});
  auto read = from_tree<Measures>(Json{{"ratio", 1}, {"delta", 2}, {"extra", tree}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "recursion limit exceeded");
}

}  // namespace
}  // namespace kestrelyn::ipc

namespace kestrelyn::ipc {
namespace {
// Nests a record, an optional enum, a defaulted enum and a unit record, so that the schema must
// place each one in definitions.
struct Holder {
  Port port;
  std::optional<Strategy> strategy;
  Strategy fallback = Strategy::Skip;
  ListParams nothing;
};
}  // namespace
// The doc string becomes the schema description, and the defaulted field's text and default value
// go into its property.
template <> struct RecordDecl<Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr std::string_view doc = "Holds.";
  static constexpr auto fields() {
    return std::make_tuple(required("port", &Holder::port), optional_omitted("strategy", &Holder::strategy),
                           defaulted("fallback", &Holder::fallback, "Used when none.", [] { return Strategy::Skip; }),
                           required("nothing", &Holder::nothing));
  }
};
namespace {
// Nested types are referenced by $ref into definitions. The defaulted enum is wrapped in allOf so
// that its default and description can sit beside the reference, and the optional enum becomes
// anyOf with null. The required list is sorted and names only the required fields, and the u16
// port gains a minimum of 0.0.
TEST(CodecSchema, NestedRecordAndEnumerationGoToDefinitions) {
  const Json expected = Json::parse(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "title": "Holder",
    "description": "Holds.",
    "type": "object",
    "properties": {
      "fallback": {"allOf": [{"$ref": "#/definitions/Strategy"}], "default": "skip", "description": "Used when none."},
      "nothing": {"$ref": "#/definitions/ListParams"},
      "port": {"$ref": "#/definitions/Port"},
      "strategy": {"anyOf": [{"$ref": "#/definitions/Strategy"}, {"type": "null"}]}
    },
    "required": ["nothing", "port"],
    "definitions": {
      "ListParams": {"type": "null"},
      "Port": {
        "type": "object",
        "properties": {
          "id": {"type": "string"},
          "label": {"type": ["string", "null"]},
          "name": {"type": "string"},
          "note": {"type": ["string", "null"]},
          "port": {"type": "integer", "format": "uint16", "minimum": 0.0},
          "protocol": {"type": "string", "default": "tcp"}
        },
        "required": ["id", "name", "port"]
      },
      "Strategy": {"type": "string", "enum": ["overwrite", "skip", "rename"]}
    }
  })");
  const Json schema = schema_document<Holder>();
  EXPECT_EQ(schema, expected) << schema.dump(2);
  // Written as text, "properties" and "required" come out in ascending key order.
  const std::string text = to_compact(schema);
  EXPECT_LT(text.find("\"fallback\""), text.find("\"nothing\""));
  EXPECT_LT(text.find("\"nothing\""), text.find("\"strategy\""));
  // The minimum is a double, so like other doubles it is written with a fraction.
  EXPECT_NE(text.find(R"("minimum":0.0)"), std::string::npos);
}
}  // namespace
}  // namespace kestrelyn::ipc
