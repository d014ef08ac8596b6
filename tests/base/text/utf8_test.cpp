#include "base/text/utf8.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::base::text {
namespace {

const std::string r = "\xEF\xBF\xBD";

// One row per kind of fault: the lossy text, whether the bytes are UTF-8, and how many
// characters a column-width count sees (one per replacement).
TEST(Utf8, EachMaximalInvalidSubpartIsOneReplacement) {
  struct Case {
    std::string in;
    std::string out;
    std::size_t chars;
  };
  const Case cases[] = {
      {"", "", 0},
      {"plain ascii", "plain ascii", 11},
      {"caf\xC3\xA9 \xF0\x9F\x90\xB3", "caf\xC3\xA9 \xF0\x9F\x90\xB3", 6},
      {"a\xFF" "b", "a" + r + "b", 3},
      {"\xC3", r, 1},                                // cut short at the end
      {"\xE2\x82", r, 1},                            // a two-byte prefix of a three-byte sequence
      {"\xE2\x82x", r + "x", 2},
      {"\xF0\x9F\x90", r, 1},
      {"\xF0\x9F\x90\xF0\x9F\x90\xB3", r + "\xF0\x9F\x90\xB3", 2},
      {"\xC0\xAF", r + r, 2},                        // overlong forms are two faults
      {"\xE0\x80\xAF", r + r + r, 3},
      {"\xED\xA0\x80", r + r + r, 3},                // surrogates are not UTF-8
      {"\xF4\x90\x80\x80", r + r + r + r, 4},        // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r, 5},
      {"\x80\xBF", r + r, 2},                        // lone continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    EXPECT_EQ(utf8_error(c.in).has_value(), c.in != c.out) << c.in;
    EXPECT_EQ(char_count(c.in), c.chars) << c.in;
  }
}

TEST(Utf8, ErrorNamesTheFirstFaultyByte) {
  EXPECT_EQ(utf8_error("ab\xC3(\xFF"), "invalid utf-8 sequence at byte 2");
  EXPECT_EQ(utf8_error("\xE6\xBC"), "invalid utf-8 sequence at byte 0");
}

TEST(Utf8, FirstCharsNeverSplitsACharacter) {
  EXPECT_EQ(first_chars("\xC3\xA9\xE6\xBC\xA2" "a", 2), "\xC3\xA9\xE6\xBC\xA2");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("\xE2\x82x", 1), "\xE2\x82");
}

TEST(Utf8, EncodesCodePoints) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  const Case cases[] = {
      {U'a', "a"}, {0xE9, "\xC3\xA9"}, {0x6F22, "\xE6\xBC\xA2"}, {0x1F433, "\xF0\x9F\x90\xB3"},
      {0xD800, r}, {0x110000, r},
  };
  for (const auto& c : cases) {
    std::string out;
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, c.bytes) << static_cast<std::uint32_t>(c.code_point);
  }
}

TEST(Utf8, FindsTheFirstInvalidSequence) {
  EXPECT_FALSE(utf8_error("plain, é, 漢, 😀").has_value());
  for (std::string bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_TRUE(utf8_error(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kestrelyn::base::text
