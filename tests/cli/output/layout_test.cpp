/*
 * Checks render_table, which pads every column, the last one included, to its widest cell by
 * character count and underlines the header with dashes, with no final newline. render_key_values
 * aligns values after the longest label.
 */
#include "cli/output/layout.hpp"

#include <gtest/gtest.h>

using namespace kestrelyn::cli::output;

TEST(OutputLayout, TablePadsEveryColumnByCharacters) {
  EXPECT_EQ(render_table({"NAME", "STATUS"}, {{"web", "running"}, {"database", "up"}}),
            "NAME      STATUS \n"
            "--------  -------\n"
            "web       running\n"
            "database  up     ");
  // With no rows, only the header and its dashes remain.
  EXPECT_EQ(render_table({"A"}, {}), "A\n-");
  // é and 漢 are one character each, however many bytes they take.
  EXPECT_EQ(render_table({"N", "X"}, {{"é漢", "1"}, {"ab", "2"}}), "N   X\n--  -\né漢  1\nab  2");
}

TEST(OutputLayout, KeyValuesAlignOnTheLongestLabel) {
  EXPECT_EQ(render_key_values({{"CPUs", "4"}, {"Memory", "1.0 GiB"}}),
            "CPUs    4\nMemory  1.0 GiB");
  // A cell longer than the width is returned whole, never cut.
  EXPECT_EQ(pad_cell("long", 2), "long");
}
