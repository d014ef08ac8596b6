/*
 * Checks how TerminalClientMessage reads from text and how it is written back. An object carries
 * its variant in a type key at any position and ignores keys the variant does not use; an array
 * puts the tag first and then the variant's fields in declaration order. Refusals carry the exact
 * reader text with line and column, so each expected string also pins where the reader stopped.
 */
#include "ipc-types/terminal/terminal_client_message.hpp"

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::ipc {
namespace {

TEST(TerminalClientMessage, ReadsEveryForm) {
  // Close ignores data and cols; the resize array holds cols then rows, while the object may give
  // rows first; TerminalResize's braces take cols then rows.
  const std::vector<std::pair<std::string, TerminalClientMessage>> cases = {
      {R"({"type":"close"})", {TerminalClose{}}},
      {R"({"type":"close","data":"x","cols":1})", {TerminalClose{}}},
      {R"(["close"])", {TerminalClose{}}},
      {R"({"data":"aGk=","type":"input"})", {TerminalInput{"aGk="}}},
      {R"(["input","aGk="])", {TerminalInput{"aGk="}}},
      {R"( {"type":"resize","rows":40,"cols":120,"x":null} )", {TerminalResize{120, 40}}},
      {R"(["resize",120,40])", {TerminalResize{120, 40}}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto read = from_text<TerminalClientMessage>(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, expected);
  }
}

TEST(TerminalClientMessage, RefusesWithExactTexts) {
  // A short array names the struct variant and its expected count, while a long one reports that
  // the count was exceeded.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["close",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 11"},
      {R"(["resize",120])",
       "invalid length 1, expected struct variant TerminalClientMessage::Resize with 2 elements at line 1 column 14"},
      {R"(["resize"])",
       "invalid length 0, expected struct variant TerminalClientMessage::Resize with 2 elements at line 1 column 10"},
      {R"(["resize",120,40,1])", "invalid length 3, expected 2 elements in sequence at line 1 column 19"},
      {R"(["input"])",
       "invalid length 0, expected struct variant TerminalClientMessage::Input with 1 element at line 1 column 9"},
      {R"(["input","a","b"])", "invalid length 2, expected 1 element in sequence at line 1 column 17"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"resize","rows":40})", "missing field `cols` at line 1 column 27"},
      {R"({"type":"resize"})", "missing field `cols` at line 1 column 17"},
      {R"({"type":"resize","cols":120})", "missing field `rows` at line 1 column 28"},
      {R"({"type":"resize","cols":70000,"rows":40})",
       "invalid value: integer `70000`, expected u16 at line 1 column 40"},
      {R"({"type":"resize","cols":-1,"rows":40})", "invalid value: integer `-1`, expected u16 at line 1 column 37"},
      {R"({"type":"resize","cols":"1","rows":40})",
       "invalid type: string \"1\", expected u16 at line 1 column 38"},
      {R"({"type":"resize","cols":1,"cols":2,"rows":3})", "duplicate field `cols` at line 1 column 44"},
      {R"({"type":"input","data":"a","data":"b"})", "duplicate field `data` at line 1 column 38"},
      {R"({"type":"input"})", "missing field `data` at line 1 column 16"},
      {R"({"type":"input","data":5})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"type":"Input","data":"a"})",
       "unknown variant `Input`, expected one of `input`, `resize`, `close` at line 1 column 15"},
      {R"({"type":"input","type":"input","data":"a"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
      {R"({"data":"a"})", "missing field `type` at line 1 column 12"},
      {R"("input")",
       "invalid type: string \"input\", expected internally tagged enum TerminalClientMessage at line 1 column 7"},
      {"12", "invalid type: integer `12`, expected internally tagged enum TerminalClientMessage at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum TerminalClientMessage at line 1 column 4"},
      {"null", "invalid type: null, expected internally tagged enum TerminalClientMessage at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {R"({"type":"close"} x)", "trailing characters at line 1 column 18"},
      {R"({"type":"close")", "EOF while parsing an object at line 1 column 15"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto read = from_text<TerminalClientMessage>(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), error);
  }
}

// Writing puts type first and then the fields in declaration order, so resize writes cols before
// rows.
TEST(TerminalClientMessage, ClientWritesTypeFirst) {
  EXPECT_EQ(to_compact(TerminalClientMessage{TerminalInput{"aGk="}}), R"({"type":"input","data":"aGk="})");
  EXPECT_EQ(to_compact(TerminalClientMessage{TerminalResize{80, 24}}), R"({"type":"resize","cols":80,"rows":24})");
  EXPECT_EQ(to_compact(TerminalClientMessage{TerminalClose{}}), R"({"type":"close"})");
}

}  // namespace
}  // namespace kestrelyn::ipc
