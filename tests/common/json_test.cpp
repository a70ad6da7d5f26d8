/*
 * Exercises the JSON code from text to value and back: parsing with its record of repeated keys,
 * typed reads of fields, the line and column of a value, and the compact and pretty writers.
 * Parsing is held both to hand-written results and to nlohmann's parser, which judges a list of
 * awkward texts and many generated documents. One writer test feeds its output back into
 * parse_json, so a change on either side can fail it. Random inputs come from generators with
 * fixed seeds, and each test builds its own data, so the order of the tests does not matter.
 */
#include "common/json/json.h"
#include "common/json/json_read.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ParseJson, RecordsEveryRepeatedKeyWithItsObjectAndKeepsTheLast) {
  // The four duplicates are a in the root, x in /p, z in /p/y and k in /list/0. The second x comes
  // after the nested object y, so the keys seen in /p must survive the visit to y.
  auto parsed = parse_json(R"({"a":1,"a":2,"p":{"x":1,"y":{"z":1,"z":3},"x":9},"list":[{"k":1,"k":2}]})");
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->value["a"], 2);
  EXPECT_EQ(parsed->value["p"]["x"], 9);
  EXPECT_EQ(parsed->value["p"]["y"]["z"], 3);
  // First occurrence keeps its place.
  EXPECT_EQ(parsed->value.begin().key(), "a");
  EXPECT_EQ(parsed->value["p"].begin().key(), "x");

  ASSERT_EQ(parsed->duplicates.size(), 4u);
  EXPECT_TRUE(parsed->has_duplicate_in(""));
  EXPECT_TRUE(parsed->has_duplicate_in("/p"));
  EXPECT_TRUE(parsed->has_duplicate_in("/p/y"));
  EXPECT_TRUE(parsed->has_duplicate_in("/list/0"));
  // The pointer names the object that directly holds the repeated key, so the array around that
  // object does not match.
  EXPECT_FALSE(parsed->has_duplicate_in("/list"));
  EXPECT_EQ(parsed->first_duplicate_in("/p/y")->key, "z");
}

TEST(ParseJson, KeysWithSlashAndTildeGetEscapedPointers) {
  // A slash separates the steps of a JSON pointer, so inside a key it is written ~1 and a tilde
  // ~0, which turns a/b~ into a~1b~0.
  auto parsed = parse_json(R"({"a/b~":{"k":1,"k":1}})");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->has_duplicate_in("/a~1b~0"));
}

TEST(ParseJson, RefusesBadInput) {
  // In order: empty text, an unclosed object, text after the value, a trailing comma, a missing
  // colon, a byte that is not UTF-8, a cut-off literal and a leading zero.
  for (const char* text : {"", "{", "{\"a\":1} x", "[1,]", "{\"a\" 1}", "\"\xff\"", "nul", "01"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json(text));
  }
  EXPECT_TRUE(parse_json("  {\"a\":1}\t\r\n "));
}

TEST(ParseJson, RefusesNestingBeyondTheLimit) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, '[', ']')));
  // Mixed objects and arrays, at the limit and one past it.
  std::string objects;
  // Each turn opens one object, so the 1 sits inside exactly kMaxJsonDepth of them. The array
  // wrapped around them afterwards adds the one level too many, which shows that arrays and
  // objects share one count.
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) objects += "{\"a\":";
  EXPECT_TRUE(parse_json(objects + "1" + std::string(kMaxJsonDepth, '}')));
  EXPECT_FALSE(parse_json("[" + objects + "1" + std::string(kMaxJsonDepth, '}') + "]"));
  // Far deeper than the stack would survive if anything recursed over it; refused quickly.
  auto deep = parse_json(nested(1'000'000, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("nesting"), std::string::npos);
}

TEST(ParseJson, KeepsNumberKinds) {
  auto parsed = parse_json(R"([10, -3, 10.0, 1e2, 18446744073709551615])");
  ASSERT_TRUE(parsed);
  const Json& v = parsed->value;
  // nlohmann answers is_number_integer for signed and unsigned values alike. A fraction or an
  // exponent makes a float even when the value is whole, as in 10.0 and 1e2, while
  // 18446744073709551615 is 2^64 - 1 and fits only the unsigned kind.
  EXPECT_TRUE(v[0].is_number_integer());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_unsigned());
}

// nlohmann's own parser is the oracle: the same texts accepted, the same values with the same number
// kinds, and a repeated key's last value at its first place.
std::optional<std::string> oracle(const std::string& text) {
  // Dumping to text lets one string comparison cover values, number kinds (1 against 1.0) and key
  // order. The catch takes the base class because nlohmann reports bad syntax and an out-of-range
  // number such as 1e400 with different exception types.
  try {
    return Json::parse(text).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// A refusal becomes nullopt as in oracle(), so two refusals compare equal whatever their messages
// say.
std::optional<std::string> ours(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return parsed->value.dump();
}

TEST(ParseJson, AcceptsAndReadsExactlyWhatNlohmannDoes) {
  for (const char* text :
       {"\xEF\xBB\xBF[1]",
        "\xEF\xBB[1]",
        "[1e400]",
        "[-1e400]",
        "[1e-400]",
        "[-1e-400]",
        "[4.9e-324]",
        "[2.2250738585072011e-308]",
        "[1e99999999999999999999]",
        "[1e-99999999999999999999]",
        "[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809]",
        "[-0, -0.0, 0e0, 1E+2, 1e-2]",
        "[1.]",
        "[.5]",
        "[-]",
        "[1e]",
        "[1e+]",
        "[01]",
        "[-01]",
        "[+1]",
        "\"\\ud83d\\ude00 \\u00e9 \\u0000\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\\u12\"",
        "\"\\x\"",
        "\"a\tb\"",
        "\"\x7f\"",
        "\"\xc0\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xe2\x82\xac \xf0\x9f\x98\x80\"",
        "\"\xe2\x82\"",
        "{\"a\":1,\"b\":[true,false,null],\"a\":{\"c\":2}}",
        "{\"a\" : 1 , }",
        "{1:2}",
        "{\"a\"}",
        "[1 2]",
        "[,]",
        "tru",
        "nulll",
        "  ",
        "\"",
        "[\"a\\",
        "{\"\":0}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ours(text), oracle(text));
  }
  // A NUL byte inside and after a value.
  EXPECT_EQ(ours(std::string("[1]\0", 4)), std::nullopt);
  // The length of 4 is passed because a string built from the bare literal would end at the NUL
  // byte.
  EXPECT_EQ(ours(std::string("\"a\0\"", 4)), std::nullopt);

  // Random documents, and the same documents with a few bytes changed, inserted or removed.
  std::mt19937 rng(11);
  // Gives a value from 0 to n - 1. n must be above zero, as it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::function<std::string(int)> document = [&](int depth) -> std::string {
    // Cases 0 to 3 are scalars. From depth 5 on only those can be drawn, so the recursion ends; at
    // smaller depths arrays take two of the seven values and objects one.
    switch (depth > 4 ? pick(4) : pick(7)) {
      case 0: {
        // 9007199254740993 is 2^53 + 1, which no double holds, so an integer read by way of a
        // double would come out changed.
        static const char* numbers[] = {"0", "-7", "12.5", "1e5", "-3.25E-2", "9007199254740993", "1e308"};
        return numbers[pick(7)];
      }
      case 1:
        return pick(2) ? "true" : "null";
      case 2: {
        static const char* strings[] = {"\"\"", "\"abc\"", "\"\\n\\\"\\u00e9\"", "\"\xc3\xa9\"", "\"a/b~\""};
        return strings[pick(5)];
      }
      case 3:
        return "false";
      case 4:
      case 5: {
        std::string out = "[";
        // i counts down, so i > 1 means another element follows and a comma is due, with or
        // without a space.
        for (int i = pick(4); i > 0; --i) out += document(depth + 1) + (i > 1 ? pick(2) ? ", " : "," : "");
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (int i = pick(4); i > 0; --i) {
          // Up to three members draw their keys from a, b and c, so repeated keys turn up often.
          out += "\"" + std::string(1, static_cast<char>('a' + pick(3))) + "\":" + document(depth + 1) +
                 (i > 1 ? "," : "");
        }
        return out + "}";
      }
    }
  };
  static const char alphabet[] = "{}[],:\" \\-+.eE019tfnu\xc3\xa9\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string text = document(0);
    // Every third document stays as generated; the others take one to three edits.
    if (round % 3 != 0) {
      // Erasing can use up a short text, and pick(0) would divide by zero, so the loop also stops
      // at an empty string.
      for (int edits = 1 + pick(3); edits > 0 && !text.empty(); --edits) {
        const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
        // sizeof counts the terminating NUL of the array, so one is taken off to keep it out of
        // the draw.
        const char c = alphabet[pick(static_cast<int>(sizeof alphabet) - 1)];
        switch (pick(3)) {
          case 0:
            text[at] = c;
            break;
          case 1:
            text.insert(at, 1, c);
            break;
          default:
            text.erase(at, 1);
        }
      }
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(ours(text), oracle(text));
  }
}

TEST(CompactJson, WritesInsertionOrderUtf8AndEscapes) {
  Json j = Json::object();
  j["z"] = "line\nbreak \"quoted\" é";
  j["a"] = 1.0;
  j["m"] = nullptr;
  auto text = to_compact_json(j);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"z\":\"line\\nbreak \\\"quoted\\\" é\",\"a\":1.0,\"m\":null}");
  EXPECT_FALSE(to_compact_json(Json("\xff")));
}

TEST(CompactJson, WritesDoublesInTheirShortestFormWithAFractionForWholeNumbers) {
  struct Case {
    double value;
    const char* text;
  };
  // The added .0 keeps a whole number a float when it is read back. JSON has no NaN or infinity,
  // so both become null.
  for (Case c : {Case{4, "4.0"}, Case{-0.0, "-0.0"}, Case{6485.059233812201, "6485.059233812201"},
                 Case{0.1, "0.1"}, Case{1e21, "1e+21"}, Case{5e-324, "5e-324"},
                 Case{123456789.0, "123456789.0"}, Case{std::numeric_limits<double>::quiet_NaN(), "null"},
                 Case{-std::numeric_limits<double>::infinity(), "null"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_compact_json(Json(c.value)).value_or(""), c.text);
  }
}

TEST(CompactJson, RandomDoublesReadBackBitForBitAndAreNoLongerThanNeeded) {
  std::mt19937_64 rng(21);
  for (int i = 0; i < 20000; ++i) {
    double d;
    std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    // Odd rounds keep the raw bit pattern, which spreads over the whole exponent range; even
    // rounds use ordinary sizes between -1e6 and 1e6.
    if (i % 2 == 0) d = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    if (!std::isfinite(d)) continue;
    std::string text = to_compact_json(Json(d)).value_or("");
    auto back = parse_json(text);
    ASSERT_TRUE(back) << text;
    ASSERT_TRUE(back->value.is_number_float()) << text;
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->value.get<double>()), std::bit_cast<std::uint64_t>(d))
        << text;
    // No decimal with one significant digit fewer reads back to the same double.
    std::string sig;
    // Collects the digits before any exponent; zeros are then trimmed at both ends. 0.0125 gives
    // 00125 and then 125, three significant digits.
    for (char ch : text.substr(0, text.find_first_of("eE")))
      if (ch >= '0' && ch <= '9') sig.push_back(ch);
    sig.erase(0, sig.find_first_not_of('0'));
    sig.erase(sig.find_last_not_of('0') + 1);
    std::size_t digits = sig.size();
    // A whole number in plain notation spells out its integer digits, however few of them are needed.
    bool whole = text.ends_with(".0") && text.find_first_of("eE") == std::string::npos;
    if (digits > 1 && !whole) {
      char shorter[64];
      // %.*e prints one digit before the point and the given number after it, so digits - 2 yields
      // digits - 1 in total. For 12.34 that is a precision of 2 and 1.23e+01, which reads back as
      // 12.3.
      std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits) - 2, d);
      ASSERT_NE(std::strtod(shorter, nullptr), d) << text << " vs " << shorter;
    }
  }
}

struct IntegerCase {
  const char* json;
  bool i32_ok;
  bool u32_ok;
  bool u64_ok;
};

TEST(JsonRead, IntegerFieldsRefuseFractionsAndRange) {
  // The kind of number counts, not just its value: 10.0 and 1e2 are whole but refused as floats.
  // 2147483648 is one past the i32 maximum, -2147483649 one below its minimum, 4294967296 one past
  // the u32 maximum, and 18446744073709551615 the u64 maximum itself.
  const IntegerCase cases[] = {
      {"10", true, true, true},
      {"-1", true, false, false},
      {"10.5", false, false, false},
      {"10.0", false, false, false},
      {"1e2", false, false, false},
      {"2147483648", false, true, true},
      {"-2147483649", false, false, false},
      {"4294967296", false, false, true},
      {"18446744073709551615", false, false, true},
      {"\"5\"", false, false, false},
      {"null", false, false, false},
      {"true", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Json v = parse_json(c.json)->value;
    EXPECT_EQ(json_read::read_value<std::int32_t>(v).has_value(), c.i32_ok);
    EXPECT_EQ(json_read::read_value<std::uint32_t>(v).has_value(), c.u32_ok);
    EXPECT_EQ(json_read::read_value<std::uint64_t>(v).has_value(), c.u64_ok);
  }
}

TEST(JsonRead, DescribesTheProblem) {
  Json obj = parse_json(R"({"x":10.5,"s":5,"n":null})")->value;
  // "invalid type" reports the wrong kind of JSON value; "invalid value", as for -1 into u32
  // below, reports the right kind outside the range.
  EXPECT_EQ(json_read::required<std::int32_t>(obj, "x").error(),
            "invalid type: floating point `10.5`, expected i32");
  EXPECT_EQ(json_read::required<std::string>(obj, "s").error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json_read::required<std::int32_t>(obj, "missing").error(), "missing field `missing`");
  EXPECT_EQ(json_read::required<std::uint32_t>(parse_json(R"({"v":-1})")->value, "v").error(),
            "invalid value: integer `-1`, expected u32");
  // Optional: absent and null are "not given".
  EXPECT_EQ(json_read::optional<std::int32_t>(obj, "n").value(), std::nullopt);
  EXPECT_EQ(json_read::optional<std::int32_t>(obj, "missing").value(), std::nullopt);
  // Defaulted: absent gives the default, numbers accept integers.
  EXPECT_EQ(json_read::with_default<double>(obj, "missing", 1.0).value(), 1.0);
  EXPECT_EQ(json_read::with_default<double>(parse_json(R"({"f":2})")->value, "f", 1.0).value(), 2.0);
}

TEST(JsonValuePosition, FindsTheLastCharacterOfTheValueAtAPointer) {
  const std::string text = "{\"a\": [1, {\"b/c\": 25}],\n \"s\": \"xy\", \"o\": {}, \"a\": true}";
  struct Case {
    const char* pointer;
    std::size_t occurrence;
    std::size_t line, column;
  };
  // Numbers, strings and literals report their last character, arrays and objects their opening
  // bracket: 25 ends at column 20, while the empty object opens at column 18. Lines and columns
  // count from 1, and occurrence from 0, so "/a" with 1 is the second a, whose true ends at column
  // 30.
  for (const Case& c :
       {Case{"", 0, 1, 1}, Case{"/a", 0, 1, 7}, Case{"/a/0", 0, 1, 8}, Case{"/a/1/b~1c", 0, 1, 20},
        Case{"/s", 0, 2, 10}, Case{"/o", 0, 2, 18}, Case{"/a", 1, 2, 30}}) {
    SCOPED_TRACE(c.pointer);
    auto pos = json_value_position(text, c.pointer, c.occurrence);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->line, c.line);
    EXPECT_EQ(pos->column, c.column);
  }
  EXPECT_FALSE(json_value_position(text, "/missing"));
  EXPECT_FALSE(json_value_position(text, "/a", 2));
  EXPECT_FALSE(json_value_position("{\"a\":", "/a"));
}

TEST(PrettyJson, IndentsWithoutTrailingLineFeedAndNeverFails) {
  Json j = Json::object();
  j["k"] = Json::array({1, 2.0});
  j["bad"] = std::string("\xff");
  // The invalid byte comes out as U+FFFD, the bytes EF BF BD, where to_compact_json refuses the
  // same string.
  EXPECT_EQ(to_pretty_json(j, 2), "{\n  \"k\": [\n    1,\n    2.0\n  ],\n  \"bad\": \"\xEF\xBF\xBD\"\n}");
}

}  // namespace
}  // namespace kestrova
