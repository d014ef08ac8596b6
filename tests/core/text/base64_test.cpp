/*
 * Checks base64 encoding and strict decoding, the trimming of Unicode white space at both ends of
 * a string, and the detection of invalid UTF-8. Each test walks a table of cases and prints the
 * failing input with its assertion.
 */
#include "core/text/base64.hpp"

#include <gtest/gtest.h>

#include "core/text/unicode_space.hpp"
#include "core/text/utf8.hpp"

namespace kestrelyn::text {
namespace {

TEST(Base64, RoundTripsWithCanonicalPadding) {
  struct Case {
    std::string plain;
    std::string encoded;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {" pass word ", "IHBhc3Mgd29yZCA="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  // The decoder refuses several kinds of input: missing or short padding ("Zg", "Zg="), non-zero
  // bits left in the padded tail ("Zh==", "Zm9="), white space or a newline, padding in the middle
  // or alone, and '-', which is outside the standard alphabet.
  for (std::string text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Z===", "====", "Zg==Zg==", "Zm-v"}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

// A lone 0xff byte survives when the trailing ASCII space is cut, so invalid UTF-8 does not stop
// the trimming. No-break, ideographic and thin spaces are trimmed like ASCII ones.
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
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_space(text), trimmed) << text;
}

TEST(Utf8, FindsTheFirstInvalidSequence) {
  EXPECT_FALSE(utf8_error("plain, é, 漢, 😀").has_value());
  // Each case is invalid in a different way: a stray 0xff, a two-byte lead cut short, an overlong
  // form, an encoded surrogate, and a code point past U+10FFFF.
  for (std::string bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_TRUE(utf8_error(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kestrelyn::text
