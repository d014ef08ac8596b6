#include <gtest/gtest.h>

#include "core/text/utf8_lossy.hpp"

namespace kestrelyn::text {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xF0\x9F\x90\xB3", "caf\xC3\xA9 \xF0\x9F\x90\xB3"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                                  // cut short at the end
      {"\xE2\x82", r},                              // a two-byte prefix of a three-byte sequence
      {"\xE2\x82x", r + "x"},
      {"\xC0\xAF", r + r},                          // overlong forms are two faults
      {"\xED\xA0\x80", r + r + r},                  // surrogates are not UTF-8
      {"\xF4\x90\x80\x80", r + r + r + r},          // past U+10FFFF
      {"\xF0\x9F\x90", r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestrelyn::text
