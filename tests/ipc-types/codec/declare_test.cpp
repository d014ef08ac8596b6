/*
 * Checks that a field declared with a default factory reports the factory's result as its default
 * and keeps the key it was given.
 */
#include "ipc-types/codec/declare.hpp"

#include <gtest/gtest.h>

namespace {
struct Sample {
  std::string protocol;
};
}  // namespace

TEST(FieldDecl, DefaultComesFromItsFactory) {
  constexpr auto field = kestrelyn::ipc::defaulted("protocol", &Sample::protocol, "",
                                                   [] { return std::string("tcp"); });
  EXPECT_EQ(field.default_value(), "tcp");
  EXPECT_EQ(field.key, "protocol");
}
