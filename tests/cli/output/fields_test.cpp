/*
 * Checks the helpers that turn fields of JSON rows into table cells, where "-" stands for a value
 * that is missing or has the wrong type. The cases cover the scalar readers, the container name
 * and string-array cells, the target probe cell, and how display_field renders each JSON kind.
 */
#include "cli/output/fields.hpp"

#include <gtest/gtest.h>

using namespace kestrelyn::cli::output;
using nlohmann::json;

TEST(OutputFields, ScalarReaders) {
  auto row = json::parse(R"({"s":"","n":-3,"big":18446744073709551615,"f":1.5,"b":false,"z":null})");
  const auto& object = row.get_ref<const json::object_t&>();
  EXPECT_EQ(string_field_from_object(object, "s"), "");
  // A number is not a string, so the string reader gives "-", while an empty string is returned as
  // it stands.
  EXPECT_EQ(string_field_from_object(object, "n"), "-");
  EXPECT_EQ(string_field_from_object(object, "missing"), "-");
  EXPECT_EQ(int_field_from_object(object, "n"), -3);
  // An unsigned value beyond the signed 64-bit range gives 0, as does a floating value.
  EXPECT_EQ(int_field_from_object(object, "big"), 0);  // beyond the signed range
  EXPECT_EQ(int_field_from_object(object, "f"), 0);
  EXPECT_EQ(optional_int_field(row, "n"), "-3");
  EXPECT_EQ(optional_int_field(row, "f"), "-");
  EXPECT_EQ(optional_int_field(json::array(), "n"), "-");
  EXPECT_EQ(bool_field(row, "b"), "false");
  EXPECT_EQ(bool_field(row, "z"), "-");
  EXPECT_EQ(text_cell(json::array(), "s"), "-");
  // integer_cell and size_cell treat a missing field as 0, but a negative size gives "-".
  EXPECT_EQ(integer_cell(row, "missing"), "0");
  EXPECT_EQ(size_cell(row, "missing"), "0 B");
  EXPECT_EQ(size_cell(row, "n"), "-");
}

TEST(OutputFields, NamesAndArrays) {
  // The first name is taken and every leading slash is removed, so "/" becomes an empty cell. An
  // empty list or a non-string entry gives "-".
  EXPECT_EQ(first_name(json::parse(R"({"names":["/web","/alias"]})")), "web");
  EXPECT_EQ(first_name(json::parse(R"({"names":["//x"]})")), "x");
  EXPECT_EQ(first_name(json::parse(R"({"names":["/"]})")), "");
  EXPECT_EQ(first_name(json::parse(R"({"names":[]})")), "-");
  EXPECT_EQ(first_name(json::parse(R"({"names":[1]})")), "-");
  // Entries that are not strings are skipped, and "-" is given when none are left or the field is
  // not an array.
  EXPECT_EQ(string_array_field(json::parse(R"({"a":["x",1,"y"]})"), "a"), "x,y");
  EXPECT_EQ(string_array_field(json::parse(R"({"a":[1]})"), "a"), "-");
  EXPECT_EQ(string_array_field(json::parse(R"({"a":"x"})"), "a"), "-");
}

TEST(OutputFields, TargetProbe) {
  struct Case {
    const char* row;
    const char* cell;
  };
  // A reason is added after a colon unless it is "-", and an empty reason still adds the colon.
  const Case cases[] = {
      {R"({})", "-"},
      {R"({"targetProbe":null})", "-"},
      {R"({"targetProbe":{"result":""}})", ""},
      {R"({"targetProbe":{"result":"ok"}})", "ok"},
      {R"({"targetProbe":{"result":"unknown"}})", "unknown"},
      {R"({"targetProbe":{"result":"unknown","reason":"denied"}})", "unknown:denied"},
      {R"({"targetProbe":{"result":"unknown","reason":""}})", "unknown:"},
      {R"({"targetProbe":{"result":"unknown","reason":"-"}})", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(target_probe_field(json::parse(c.row)), c.cell) << c.row;
}

TEST(OutputFields, DisplayByKind) {
  auto row = json::parse(
      R"({"a":["a","",3,{"ip":"10.0.0.1"}],"e":[],"o":{"b":1,"a":[true]},"d":2.5,"n":null,)"
      R"("p":[{"port":8080},{"port":53,"protocol":"UDP"},1.5,null,[1]]})");
  // Empty strings are dropped from an array, numbers are printed, and an object with an ip is
  // shown by that ip.
  EXPECT_EQ(display_field(row, "a"), "a,3,10.0.0.1");
  EXPECT_EQ(display_field(row, "e"), "-");
  // Objects are written as compact JSON with their keys sorted.
  EXPECT_EQ(display_field(row, "o"), R"({"a":[true],"b":1})");
  EXPECT_EQ(display_field(row, "d"), "2.5");
  EXPECT_EQ(display_field(row, "n"), "-");
  EXPECT_EQ(display_field(row, "missing"), "-");
  // Port objects become port/protocol with TCP when no protocol is given, and other entries are
  // written as JSON.
  EXPECT_EQ(display_field(row, "p"), "8080/TCP,53/UDP,1.5,null,[1]");
}
