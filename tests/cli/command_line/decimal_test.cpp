/*
 * Tests parse_decimal, which accepts an optional sign followed by decimal digits only, and returns
 * nullopt for any other text or for a value outside the target type.
 */
#include "cli/command_line/decimal.hpp"

#include <cstdint>

#include <gtest/gtest.h>

using kestrelyn::cli::command_line::parse_decimal;

// A leading plus is accepted. For an unsigned type any minus, even -0, is refused, and leading
// zeros stay decimal. Hex, exponents, fractions, spaces, an empty string and a bare sign are all
// refused.
TEST(Decimal, UnsignedRefusesWhatTheLibraryParserWouldBend) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"+5", 5},
      {"010", 10},  // decimal, not octal
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},  // never wrapped around
      {"-0", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal<std::uint64_t>(c.text), c.value) << c.text;
}

// Each type's bound is checked at its maximum and one past it. For int64, -9223372036854775808 is
// accepted even though its magnitude is one more than the largest positive value.
TEST(Decimal, RangesOfNarrowAndSignedTypes) {
  EXPECT_EQ(parse_decimal<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(parse_decimal<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(parse_decimal<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(parse_decimal<std::uint32_t>("4294967296"), std::nullopt);
  EXPECT_EQ(parse_decimal<std::int64_t>("-1"), -1);
  EXPECT_EQ(parse_decimal<std::int64_t>("+7"), 7);
  EXPECT_EQ(parse_decimal<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_decimal<std::int64_t>("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_decimal<std::int64_t>("--1"), std::nullopt);
}
