/*
 * Checks read_server_message, which parses one JSON text into a terminal server message variant
 * picked by its "type" tag, and checks the exact error text it gives for bad input. Faults found
 * while scanning the document or its tag carry a " at line " position suffix, while faults in a
 * variant's own members do not. The helper strips that suffix so texts compare without depending
 * on columns.
 */
#include "cli/stream/terminal_message.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::cli::stream::terminal {
namespace {

// Cuts at the last " at line " occurrence, and text without one passes through unchanged.
std::string without_position(const std::string& text) {
  const auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

// The tag may follow the other fields, and unknown members such as "at" are ignored. An exit code
// is 64-bit, so 4294967296 survives intact. A null details member reads the same as an absent one,
// and trailing whitespace is accepted.
TEST(ReadServerMessage, ReadsEachVariantWhereverTheTagStands) {
  const std::vector<std::pair<std::string, ipc::TerminalServerMessage>> cases = {
      {R"({"data":"aGk=","type":"stdout"})", {ipc::TerminalStdout{"aGk="}}},
      {R"({"type":"stderr","data":""})", {ipc::TerminalStderr{""}}},
      {R"({"type":"exit","code":0})", {ipc::TerminalExit{0}}},
      {R"({"type":"exit","code":-1})", {ipc::TerminalExit{-1}}},
      {R"({"type":"exit","code":4294967296,"at":"2024"})", {ipc::TerminalExit{4294967296}}},
      {R"({"type":"error","code":"c","message":"m"})", {ipc::TerminalError{"c", "m", std::nullopt}}},
      {R"({"type":"error","code":"c","message":"m","details":null})", {ipc::TerminalError{"c", "m", std::nullopt}}},
      {R"({"type":"error","code":"c","message":"m","details":{"k":1}})",
       {ipc::TerminalError{"c", "m", nlohmann::json{{"k", 1}}}}},
      {"{\"type\":\"stdout\",\"data\":\"\"}\n", {ipc::TerminalStdout{""}}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto message = read_server_message(text);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(*message, expected);
  }
}

// Empty input, a non-object, a missing, unknown, mistyped or duplicate tag, and trailing
// characters are all positioned. A missing or duplicate member, a null string, and a code above
// the i64 range or written as a float are not.
TEST(ReadServerMessage, ScanFaultsNameTheirPlaceAndMemberFaultsDoNot) {
  struct Case {
    std::string text;
    std::string message;
    bool positioned;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value", true},
      {"  ", "EOF while parsing a value", true},
      {R"("stdout")", "invalid type: string \"stdout\", expected internally tagged enum TerminalServerMessage", true},
      {"null", "invalid type: null, expected internally tagged enum TerminalServerMessage", true},
      {R"({"data":"x"})", "missing field `type`", true},
      {R"({"type":"Stdout","data":"x"})", "unknown variant `Stdout`, expected one of `stdout`, `stderr`, `exit`, `error`",
       true},
      {R"({"type":0})", "invalid type: integer `0`, expected variant identifier", true},
      {R"({"type":"exit","type":"exit","code":1})", "duplicate field `type`", true},
      {R"({"type":"exit","code":1} {})", "trailing characters", true},
      {R"({"type":"error","code":"c"})", "missing field `message`", false},
      {R"({"type":"error","message":"m"})", "missing field `code`", false},
      {R"({"type":"stdout","data":"a","data":"b"})", "duplicate field `data`", false},
      {R"({"type":"stdout","data":null})", "invalid type: null, expected a string", false},
      {R"({"type":"exit","code":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", false},
      {R"({"type":"exit","code":1.0})", "invalid type: floating point `1.0`, expected i64", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = read_server_message(c.text);
    ASSERT_FALSE(message);
    EXPECT_EQ(without_position(message.error()), c.message);
    // Both the stripped text and the presence of a position are checked, so moving a fault between
    // the two groups fails the test.
    EXPECT_EQ(message.error().find(" at line ") != std::string::npos, c.positioned) << message.error();
  }
}

}  // namespace
}  // namespace kestrelyn::cli::stream::terminal
