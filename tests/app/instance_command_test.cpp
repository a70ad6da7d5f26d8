// The JSON form of what a later copy hands over, written and read back.

#include "app/system/instance_command.h"

#include <gtest/gtest.h>

#include "instance_command_print.h"

namespace kestrova {
namespace {

using Activate = InstanceCommand::Activate;
using OpenPaths = InstanceCommand::OpenPaths;
using Intent = InstanceCommand::Intent;

// Each case goes both ways. The written text must equal the table byte for byte, so the key order
// (`id` before `extra`), the explicit null and the lack of spaces are part of the contract. The
// reader is then given that same written text, and operator== on the command decides whether
// anything was lost.
TEST(InstanceCommandJson, WritesCompactFormAndReadsItBack) {
  struct Case {
    InstanceCommand command;
    std::string json;
  };
  const Case cases[] = {
      {{Activate{}}, R"("Activate")"},
      {{OpenPaths{{"/a", "/b c/\u00e9.png"}}},
       R"({"OpenPaths":["/a","/b c/)"
       "\u00e9"
       R"(.png"]})"},
      {{OpenPaths{}}, R"({"OpenPaths":[]})"},
      {{Intent{"capture-area", std::nullopt}}, R"({"Intent":{"id":"capture-area","extra":null}})"},
      {{Intent{"open-in-editor", "/x \"y\".png"}},
       R"({"Intent":{"id":"open-in-editor","extra":"/x \"y\".png"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto written = instance_command_to_json(c.command);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, c.json);
    auto read = parse_instance_command(*written);
    // The streamed message is evaluated only when the assertion fails, so error() is not asked of
    // a successful read.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.command);
  }
  // The byte 0xff cannot occur in UTF-8, so the path has no JSON string form and the writer
  // returns no value.
  EXPECT_FALSE(instance_command_to_json({OpenPaths{{"/bad\xff"}}}).has_value());
}

TEST(InstanceCommandJson, ReaderAcceptsWhatAStandardReaderOfThisShapeAccepts) {
  struct Case {
    std::string json;
    InstanceCommand expected;
  };
  // Whitespace is allowed around every token and keys may come in either order. An unknown key is
  // skipped whatever it holds, even when repeated, as `other` is here. The array form is
  // positional, `id` then `extra`.
  const Case cases[] = {
      {" \t\"Activate\"\n ", {Activate{}}},
      {R"({"Activate":null})", {Activate{}}},
      {R"( { "OpenPaths" : [ "a" , "b" ] } )", {OpenPaths{{"a", "b"}}}},
      {R"({"Intent":{"extra":"e","id":"x"}})", {Intent{"x", "e"}}},
      {R"({"Intent":{"id":"x"}})", {Intent{"x", std::nullopt}}},
      {R"({"Intent":{"id":"x","extra":null,"other":[1,2],"other":3}})", {Intent{"x", std::nullopt}}},
      {R"({"Intent":["x","e"]})", {Intent{"x", "e"}}},
      {R"({"Intent":["x",null]})", {Intent{"x", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = parse_instance_command(c.json);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(InstanceCommandJson, ReaderRefusesMalformedMessages) {
  struct Case {
    std::string json;
    std::string error;  // empty: any error
  };
  // Names match by exact case, and a bare string is enough only for `Activate`, since the other
  // two need content. The outer object must hold exactly one entry: none, two variants, or one
  // variant twice are all refused. The array form of `Intent` takes exactly two elements, so one
  // or three fail.
  const Case cases[] = {
      {"", ""},
      {"Activate", ""},
      {R"("Activate" x)", ""},
      {R"("Activate""Activate")", ""},
      {R"("Quit")", "unknown variant `Quit`, expected one of `Activate`, `OpenPaths`, `Intent`"},
      {R"({"activate":null})",
       "unknown variant `activate`, expected one of `Activate`, `OpenPaths`, `Intent`"},
      {R"("OpenPaths")", ""},
      {R"("Intent")", ""},
      {R"({"Activate":{}})", ""},
      {R"({"OpenPaths":"a"})", ""},
      {R"({"OpenPaths":["a",1]})", ""},
      {R"({"Intent":{"extra":"e"}})", "missing field `id`"},
      {R"({"Intent":{"id":5}})", ""},
      {R"({"Intent":{"id":"a","id":"b"}})", "duplicate field `id`"},
      {R"({"Intent":{"id":"a","extra":"b","extra":"c"}})", "duplicate field `extra`"},
      {R"({"Intent":["x"]})", ""},
      {R"({"Intent":["x","e","f"]})", ""},
      {R"({"Intent":"x"})", ""},
      {R"({"Activate":null,"Intent":{"id":"x"}})", ""},
      {R"({"Intent":{"id":"x"},"Intent":{"id":"y"}})", ""},
      {"{}", ""},
      {"5", ""},
      {"\"Activ\xff\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = parse_instance_command(c.json);
    // ASSERT, not EXPECT: error() below may be read only when there is no value.
    ASSERT_FALSE(read.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

// The result is the name's zero-based position in the list that the error message quotes.
TEST(InstanceCommandJson, DecodesVariantNames) {
  EXPECT_EQ(decode_instance_variant("Activate"), 0u);
  EXPECT_EQ(decode_instance_variant("OpenPaths"), 1u);
  EXPECT_EQ(decode_instance_variant("Intent"), 2u);
  auto unknown = decode_instance_variant("intent");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown variant `intent`, expected one of `Activate`, `OpenPaths`, `Intent`");
}

}  // namespace
}  // namespace kestrova
