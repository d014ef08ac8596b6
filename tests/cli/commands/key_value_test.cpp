/*
 * Tests parsing KEY=VALUE arguments into two kinds of map. In a string map a later duplicate
 * replaces an earlier one; a filter map collects values per key in order. No arguments give an
 * empty optional.
 */
#include "cli/commands/key_value.hpp"

#include <gtest/gtest.h>

using kestrelyn::cli::commands::parse_filter_map;
using kestrelyn::cli::commands::parse_string_map;

TEST(KeyValue, SplitsAtTheFirstEquals) {
  // Each entry splits at its first '=', so "a=b=c" gives key "a" and value "b=c"; "k=2" overwrites
  // "k=1".
  auto map = parse_string_map({"a=b=c", "=x", "e=", "k=1", "k=2"});
  ASSERT_TRUE(map);
  ASSERT_TRUE(*map);
  EXPECT_EQ(**map, (kestrelyn::cli::commands::StringMap{{"a", "b=c"}, {"", "x"}, {"e", ""}, {"k", "2"}}));
}

TEST(KeyValue, FiltersCollectRepeatedKeysInOrder) {
  auto map = parse_filter_map({"dangling=true", "label=a", "dangling=false"});
  ASSERT_TRUE(map && *map);
  EXPECT_EQ((**map).at("dangling"), (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ((**map).at("label"), (std::vector<std::string>{"a"}));
}

TEST(KeyValue, NoEntriesGiveNoMapAndABadEntryNamesItself) {
  EXPECT_FALSE(*parse_string_map({}));
  EXPECT_FALSE(*parse_filter_map({}));
  // A single entry without '=' fails the whole parse, and the message names that entry.
  for (auto result : {parse_string_map({"a=1", "foo"}).error(), parse_filter_map({"foo"}).error()}) {
    EXPECT_EQ(kestrelyn::cli::error::code(result), "other_error");
    EXPECT_EQ(kestrelyn::cli::error::describe(result), "expected KEY=VALUE, got `foo`");
  }
}
