/*
 * Tests base64 encoding with '=' padding and a decoder that accepts only the exact text the
 * encoder would produce. It uses round trips over fixed pairs and over every byte value, and
 * refusals of short, over-padded, wrongly padded, spaced, foreign-alphabet and concatenated input.
 */
#include "base/text/base64.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::base::text {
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

// Some refused inputs differ from a valid encoding only in the last symbol before the padding, so
// the decoder must also refuse unused low bits that are not zero.
TEST(Base64, RefusesWhatIsNotCanonical) {
  for (std::string text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Z===", "====", "Zg==Zg==", "Zm-v"}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

TEST(Base64, EncodesWithPaddingAndDecodesOnlyCanonicalText) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("h"), "aA==");
  EXPECT_EQ(base64_encode("hi"), "aGk=");
  EXPECT_EQ(base64_encode("hi!"), "aGkh");
  EXPECT_EQ(base64_encode(std::string("\xFF\xFE\x00", 3)), "//4A");
  // 8192 bytes make 2731 groups of three, the last one partial, and each group becomes four
  // characters: 2731 × 4 = 10924.
  EXPECT_EQ(base64_encode(std::string(8192, 'x')).size(), 10924u);

  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  auto round = base64_decode(base64_encode(every_byte));
  ASSERT_TRUE(round) << round.error();
  EXPECT_EQ(*round, every_byte);

  for (std::string bad : {"aGk", "aGk==", "aG=k", "a===", "aGk-", "aGl=", "aB==", "====", "aGk=aGk="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
  EXPECT_EQ(*base64_decode(""), "");
}

}  // namespace
}  // namespace kestrelyn::base::text
