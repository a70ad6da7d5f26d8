// The field-table engine on a small record holding every field kind: what each kind reads and writes, the
// positional form, and the JSON pointer a failed read carries.

#include "common/json/json_record.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The label's initial value shows up in results: the positional element [2] comes back with the
// label "p".
struct Point {
  double x = 0;
  std::string label = "p";
};

// The member initialisers are the values an absent key leaves behind, such as 7 for the size.
struct Shape {
  std::string id;
  std::int32_t size = 7;
  std::optional<std::string> fill;  // written as null when none
  std::optional<double> angle;      // left out when none
  std::vector<Point> points;
};

}  // namespace

namespace json_record {

// Being positional, this record reads from an object or from an array in the order of its fields.
// One required field out of two gives the "1 to 2 elements" in the length errors.
template <>
struct Table<Point> {
  static constexpr std::string_view expecting = "struct Point";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{field("x", &Point::x, Required), field("label", &Point::label)};
};

// Not marked positional, so an array in its place is an error. The order of the fields is also the
// order of writing: keys given in any order come back starting with id and size.
template <>
struct Table<Shape> {
  static constexpr std::string_view expecting = "struct Shape";
  static constexpr auto fields = std::tuple{
      field("id", &Shape::id, Required),         field("size", &Shape::size, Defaulted),
      field("fill", &Shape::fill, OptionalNull), field("angle", &Shape::angle, OmitEmpty),
      field("points", &Shape::points),
  };
};

}  // namespace json_record

namespace {

// Written back as compact JSON, or "{message} @{pointer}".
std::string reread(const char* text) {
  auto parsed = parse_json(text);
  if (!parsed) return "parse error";
  auto shape = json_record::read_value<Shape>(parsed->value);
  if (!shape) return shape.error().message + " @" + shape.error().pointer;
  return to_compact_json(json_record::write_value(*shape)).value_or("write error");
}

// Whole numbers given for a double come back as 1.0 or 2.0. List positions in the pointers count
// from 0, so /points/1 is the second point.
TEST(JsonRecord, EachFieldKind) {
  const struct {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"absent keys keep their values; none is null or left out", R"({"id":"s"})",
       R"({"id":"s","size":7,"fill":null,"points":[]})"},
      {"every key, in any order, unknown ones skipped",
       R"({"zz":[1],"points":[{"label":"q","x":1}],"angle":2,"fill":"red","size":3,"id":"s"})",
       R"({"id":"s","size":3,"fill":"red","angle":2.0,"points":[{"x":1.0,"label":"q"}]})"},
      {"null reads as none", R"({"id":"s","fill":null,"angle":null})",
       R"({"id":"s","size":7,"fill":null,"points":[]})"},
      {"positional, trailing defaults left out", R"({"id":"s","points":[[1,"q"],[2]]})",
       R"({"id":"s","size":7,"fill":null,"points":[{"x":1.0,"label":"q"},{"x":2.0,"label":"p"}]})"},
      {"required absent", R"({"size":1})", "missing field `id` @"},
      {"required absent inside a list", R"({"id":"s","points":[{"x":1},{"label":"q"}]})",
       "missing field `x` @/points/1"},
      {"null for a defaulted key", R"({"id":"s","size":null})", "invalid type: null, expected i32 @/size"},
      {"fraction for an integer", R"({"id":"s","size":1.5})",
       "invalid type: floating point `1.5`, expected i32 @/size"},
      {"wrong type in an optional", R"({"id":"s","angle":"wide"})",
       "invalid type: string \"wide\", expected f64 @/angle"},
      {"positional element", R"({"id":"s","points":[[1],["one"]]})",
       "invalid type: string \"one\", expected f64 @/points/1/0"},
      {"positional too short", R"({"id":"s","points":[[]]})",
       "invalid length 0, expected struct Point with 1 to 2 elements @/points/0"},
      {"positional too long", R"({"id":"s","points":[[1,"q",3]]})",
       "invalid length 3, expected struct Point with 1 to 2 elements @/points/0"},
      {"array for a table that is not positional", R"(["s"])",
       "invalid type: sequence, expected struct Shape @"},
      {"map for a list", R"({"id":"s","points":{}})", "invalid type: map, expected a sequence @/points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reread(c.text), c.expected);
  }
}

TEST(JsonRecord, WholeTextErrorsSayWhere) {
  const struct {
    const char* text;
    // Null means that the read must fail but the wording is not compared, as for text left over
    // after the object.
    const char* message;
  } cases[] = {
      {"{\"id\": \"s\",\n \"points\": [{\"x\": true}]}",
       "invalid type: boolean `true`, expected f64 at line 2 column 22"},
      {"{\"id\": \"s\",\n \"id\": \"t\"}", "duplicate field `id` at line 2 column 10"},
      {"{\"size\": 1}", "missing field `id` at line 1 column 1"},
      {"{\"id\": \"s\"} x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto shape = json_record::read_json_text<Shape>(c.text);
    // Stops the test if the read succeeded, since there would be no error to look at below.
    ASSERT_FALSE(shape);
    if (c.message) {
      EXPECT_EQ(shape.error(), c.message);
    }
  }
  // The same entry point accepts a sound text, so the failures above come from their input.
  EXPECT_EQ(json_record::read_json_text<Shape>(R"({"id": "s", "fill": "red"})").value().fill, "red");
}

}  // namespace
}  // namespace kestrova
