/*
 * Tests trimming of white space, multi-byte white space included, at both ends of UTF-8 text.
 * Invalid or overlong byte sequences and non-white characters stay. is_blank holds for text made
 * only of white space.
 */
#include "base/text/unicode_space.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::base::text {
namespace {

TEST(UnicodeSpace, TrimsEveryWhiteSpaceCharacterAtTheEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"  /run/docker.sock \t\n", "/run/docker.sock"},
      {"\u00a0\u3000x y\u2009", "x y"},
      {"\u00a0", ""},
      {"", ""},
      {"\xff ", "\xff"},
      {"é", "é"},
  };
  // For an invalid byte followed by a space, only the space is trimmed and the byte is kept.
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_space(text), trimmed) << text;
}

TEST(UnicodeSpace, TrimsWhiteSpaceButNeverInvalidBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\xC2\xA0 x y\r\n\xE3\x80\x80", "x y"},
      {"  ", ""},
      {"\xE2\x80\xAF" "a\xE2\x80\x8B", "a\xE2\x80\x8B"},  // a zero-width space is not white space
      {"\xC0\xA0x", "\xC0\xA0x"},                          // an overlong space is not a space
      {"x\xA0", "x\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank("\t\xE3\x80\x80"));
  EXPECT_FALSE(is_blank("-"));
}

}  // namespace
}  // namespace kestrelyn::base::text
