/*
 * Feeds cut-off and malformed JSON text to the readers and checks the exact wording and position
 * of each refusal. Every proper prefix of several valid documents is read as a tree, as protocol
 * records, as a list and as a stream frame, and any failure must end in a line and column. Syntax
 * cases fix the message and column for each kind of mistake. The nesting test shows that both the
 * text reader and the tree reader stop at a fixed depth, including on inputs a hundred thousand
 * levels deep, and that the limit is checked before the end of the text is reached.
 */
#include <regex>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "ipc-types/protocol/stream_frame.hpp"
#include "ipc-types/terminal/terminal_client_message.hpp"

namespace kestrelyn::ipc {
namespace {

// std::regex_match must cover the whole message, so any text after the column number makes a
// failure count as unpositioned.
const std::regex positioned(".+ at line [0-9]+ column [0-9]+");

// Reads `text` as T and checks that a failure is one positioned message.
template <class T>
void read_cleanly(std::string_view text) {
  auto read = from_text<T>(text);
  if (!read) { EXPECT_TRUE(std::regex_match(read.error(), positioned)) << text << " -> " << read.error(); }
}

// The documents mix escapes, a surrogate pair, nested empty containers, the largest u64 and
// exponent floats, so cuts fall inside every kind of token.
TEST(TextReader, EveryTruncationReadsOrFailsCleanly) {
  const std::vector<std::string> documents = {
      "{\n  \"version\": 1,\n  \"pid\": 42,\n  \"port\": 50123,\n  \"token\": \"t\\u00e9\\\"k\",\n"
      "  \"startedAt\": \"2024-05-01T10:00:00Z\",\n  \"guiVersion\": null,\n  \"extra\": [1.5e3, -2, true, {}]\n}",
      R"([1, 2, 3, "t", "s", "g\ud83d\ude00", null])",
      R"({"data":"aGk=","type":"input","more":{"deep":[[[]]]}})",
      R"(["resize", 120, 40])",
      R"({"seq":18446744073709551615,"type":"error","payload":{"code":"c","message":"m","details":{"b":[0.1,null]}}})",
  };
  for (const auto& document : documents) {
    ASSERT_TRUE(from_text<Json>(document)) << document;
    // Lengths run from 0 to size minus one, so the empty string and every proper prefix are tried;
    // the whole document is checked once by the assertion above.
    for (std::size_t length = 0; length < document.size(); ++length) {
      const std::string_view cut(document.data(), length);
      read_cleanly<Json>(cut);
      read_cleanly<IpcDiscovery>(cut);
      read_cleanly<TerminalClientMessage>(cut);
      read_cleanly<std::vector<Json>>(cut);
      // Stream frames are held to the same rule: a failure must carry a position.
      auto frame = read_stream_frame<IpcDiscovery>(cut);
      if (!frame) { EXPECT_TRUE(std::regex_match(frame.error(), positioned)) << cut << " -> " << frame.error(); }
    }
  }
}

TEST(TextReader, CutDocumentsReportTheBreakNotAMissingField) {
  // A streaming reader meets the end of the text before it can miss a field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version":1,"pid":2)", "EOF while parsing an object at line 1 column 20"},
      {R"([1,2)", "EOF while parsing a list at line 1 column 4"},
      {R"({"version":1,"pid":2,"port":3,"token":"abc)", "EOF while parsing a string at line 1 column 42"},
      {R"({"version":1,"pid":)", "EOF while parsing a value at line 1 column 19"},
      {R"({"version":1,"pid":2,"port":70000,)", "invalid value: integer `70000`, expected u16 at line 1 column 33"},
  };
  // Columns count from 1 and point at the last character consumed. For example,
  // `{"version":1,"pid":2` is 20 characters long, so EOF is reported at column 20. The port case
  // fails at column 33, the last digit of 70000, before the cut is reached, because 70000 does not
  // fit a u16.
  for (const auto& [text, error] : cases) {
    auto read = from_text<IpcDiscovery>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

TEST(TextReader, MoreSyntaxErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {"1e999", "number out of range at line 1 column 5"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[\n\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& [text, error] : cases) {
    auto read = from_text<Json>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
  // Underflow is not an error: 1e-400 reads as 0.0, while 1e999 above is refused as out of range.
  auto tiny = from_text<double>("1e-400");
  ASSERT_TRUE(tiny) << tiny.error();
  EXPECT_EQ(*tiny, 0.0);
  // This is one more than the largest u64, so the tree keeps it as a float instead of failing.
  auto big = from_text<Json>("18446744073709551616");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->is_number_float());
  // "-0" is read as the floating-point value -0.0, so an integer reader refuses it by type rather
  // than by range.
  auto negative_zero = from_text<std::int64_t>("-0");
  ASSERT_FALSE(negative_zero);
  EXPECT_EQ(negative_zero.error(), "invalid type: floating point `-0.0`, expected i64 at line 1 column 2");
}

// 127 nested arrays read and 128 fail. The error is placed at column 128, the 128th opening
// bracket, so the limit trips on entering that level.
TEST(Readers, NestingIsBoundedAt128) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(from_text<Json>(nested(127)));
  auto too_deep = from_text<Json>(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 128");

  // Neither input is ever closed. Each must fail with the recursion error rather than an EOF
  // error, which shows the depth check comes first; the record readers must also refuse both
  // inputs.
  const std::string bomb(100000, '[');
  const std::string object_bomb = [] {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += R"({"a":)";
    return text;
  }();
  for (const std::string* text : {&bomb, &object_bomb}) {
    auto json = from_text<Json>(*text);
    ASSERT_FALSE(json);
    EXPECT_NE(json.error().find("recursion limit exceeded"), std::string::npos);
    auto message = from_text<TerminalClientMessage>(*text);
    ASSERT_FALSE(message);
    auto discovery = from_text<IpcDiscovery>(*text);
    ASSERT_FALSE(discovery);
  }

  // Each pass moves the current tree into a fresh outer array, giving 100001 levels without
  // copying. Tree readers report the limit without a position.
  Json tree = Json::array();
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(tree));
    tree = std::move(outer);
  }
  auto from_deep_tree = from_tree<Json>(tree);
  ASSERT_FALSE(from_deep_tree);
  EXPECT_EQ(from_deep_tree.error(), "recursion limit exceeded");
  auto nested_lists = from_tree<std::vector<std::vector<Json>>>(tree);
  ASSERT_FALSE(nested_lists);
  EXPECT_EQ(nested_lists.error(), "recursion limit exceeded");
  // The data field of an input message expects a string, so reading stops at the first array with
  // a type error and never goes down the deep tree.
  Json input = Json::object();
  input["type"] = "input";
  input["data"] = std::move(tree);
  auto message = from_tree<TerminalClientMessage>(input);
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error(), "invalid type: sequence, expected a string");

  // Starting from one array and wrapping it 127 times gives 128 levels, which a tree reader
  // accepts; one more wrap gives 129, which it refuses.
  Json edge = Json::array();
  for (int i = 1; i < 128; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(edge));
    edge = std::move(outer);
  }
  EXPECT_TRUE(from_tree<Json>(edge));
  Json over = Json::array();
  over.push_back(std::move(edge));
  EXPECT_FALSE(from_tree<Json>(over));
}

}  // namespace
}  // namespace kestrelyn::ipc
