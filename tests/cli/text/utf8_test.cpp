/*
 * Checks the client's UTF-8 helpers: validation, lossy replacement, Unicode-aware trimming, and
 * counting and taking characters rather than bytes.
 */
#include "cli/text/utf8.hpp"

#include <gtest/gtest.h>

using namespace kestrelyn::cli::text;

TEST(ClientUtf8, Validity) {
  for (const char* good : {"", "abc", "é", "漢", "\xF0\x9F\x98\x80"}) EXPECT_TRUE(valid_utf8(good)) << good;
  for (const char* bad : {"\xff", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\xBC"}) {
    EXPECT_FALSE(valid_utf8(bad));
  }
}

TEST(ClientUtf8, LossyTrimAndCount) {
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // Trimming removes multibyte spaces and CR/LF at both ends but keeps inner spaces.
  EXPECT_EQ(trim_unicode("\xC2\xA0 x y\r\n\xE3\x80\x80"), "x y");
  EXPECT_EQ(trim_unicode("  "), "");
  EXPECT_EQ(char_count("é漢a"), 3u);
  // An invalid byte counts as one character.
  EXPECT_EQ(char_count("a\xff"), 2u);
  EXPECT_EQ(first_chars("é漢a", 2), "é漢");
  // Asking for more characters than exist returns the whole string.
  EXPECT_EQ(first_chars("ab", 5), "ab");
}
