/*
 * Pins down the JSON form of annotations and of the editor document. Table tests push JSON text
 * through parsing, reading and writing, and compare the result, or the error, character for
 * character. A random test goes the other way: it builds documents in memory, prints and rereads
 * them, and compares the values. Numbers that are not finite get a test of their own, because they
 * can be written but not read back.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "app/annotation/annotation.h"
#include "app/annotation/editor_document.h"
#include "common/json/json.h"

namespace kestrova {
namespace {

// Each row: JSON text in, then either the exact text written back or the reader's error.
struct Case {
  const char* name;
  const char* input;
  // Compared as a whole string, so key order, spacing, number format and the wording of errors are
  // all part of what is fixed here.
  const char* expected;
};

// Success and failure both come back as one string, so a table row needs a single expected value.
// Reader errors are returned bare, while a syntax error gets the prefix "parse error: ", so a
// malformed input in a row cannot pass for a reader's refusal.
std::string reserialise_annotation(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return "parse error: " + parsed.error().message;
  auto read = read_annotation(parsed->value);
  if (!read) return read.error();
  return to_compact_json(serialize_annotation(*read)).value_or("write error");
}

// The same path as for a single annotation, but through the document's reader and writer, so
// errors from nested marks and layers surface here too.
std::string reserialise_document(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return "parse error: " + parsed.error().message;
  auto read = read_editor_state(parsed->value);
  if (!read) return read.error();
  return to_compact_json(write_editor_state(*read)).value_or("write error");
}

// The tags appear in error messages in this order, so a new kind of annotation, or a changed
// order, has to be mirrored here. Both table tests build their unknown-variant message from it.
constexpr const char* kTags =
    "one of `pen`, `highlight`, `rectangle`, `circle`, `line`, `arrow`, `text`, `number`, `redact`";

TEST(AnnotationJson, ReadsAndWritesBackEveryEdgeCase) {
  // The rows hold bare pointers, so this string must be a named local that outlives the table;
  // c_str() of a temporary would dangle.
  const std::string unknown_pen = std::string("unknown variant `Pen`, expected ") + kTags;
  // Whole numbers come back as doubles, `3` as `3.0`. An optional field that is absent or null is
  // left out when written. Padding given as `[8,4]` is written as an object with x 8 and y 4. A
  // wrong type in a key that is present is reported before a missing field: the circle with radius
  // "big" also lacks x, yet the type error wins. In the positional form the tag counts as an
  // element: a rectangle has the tag, seven required values and an optional fill, hence 8 to 9.
  const Case cases[] = {
      {"empty points", R"({"type":"pen","id":"a","points":[],"stroke":"#000","strokeWidth":3})",
       R"({"type":"pen","id":"a","points":[],"stroke":"#000","strokeWidth":3.0})"},
      {"fill absent",
       R"({"type":"rectangle","id":"r","x":1,"y":2.5,"width":-3,"height":4,"stroke":"red","strokeWidth":1})",
       R"({"type":"rectangle","id":"r","x":1.0,"y":2.5,"width":-3.0,"height":4.0,"stroke":"red","strokeWidth":1.0})"},
      {"fill null",
       R"({"fill":null,"type":"rectangle","id":"r","x":1,"y":2.5,"width":-3,"height":4,"stroke":"red","strokeWidth":1})",
       R"({"type":"rectangle","id":"r","x":1.0,"y":2.5,"width":-3.0,"height":4.0,"stroke":"red","strokeWidth":1.0})"},
      {"fill kept",
       R"({"type":"circle","id":"c","x":0,"y":0,"radius":5,"stroke":"red","strokeWidth":1,"fill":"blue"})",
       R"({"type":"circle","id":"c","x":0.0,"y":0.0,"radius":5.0,"stroke":"red","strokeWidth":1.0,"fill":"blue"})"},
      {"line of 3", R"({"type":"line","id":"l","points":[0,0,1],"stroke":"red","strokeWidth":1})",
       "invalid length 3, expected an array of length 4"},
      {"line of 5", R"({"type":"line","id":"l","points":[0,0,1,1,2],"stroke":"red","strokeWidth":1})",
       "invalid length 5, expected an array of length 4"},
      {"line not an array", R"({"type":"line","id":"l","points":{},"stroke":"red","strokeWidth":1})",
       "invalid type: map, expected an array of length 4"},
      {"capital Pen", R"({"type":"Pen","id":"a","points":[],"stroke":"#000","strokeWidth":3})",
       unknown_pen.c_str()},
      {"no type", R"({"id":"a","points":[],"stroke":"#000","strokeWidth":3})", "missing field `type`"},
      {"type not text", R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {"zIndex ignored",
       R"({"type":"pen","zIndex":4,"id":"a","points":[1,2],"stroke":"#000","strokeWidth":3})",
       R"({"type":"pen","id":"a","points":[1.0,2.0],"stroke":"#000","strokeWidth":3.0})"},
      {"rotation null",
       R"({"type":"text","id":"t","x":1,"y":2,"text":"Hi","fontSize":20,"fill":"#fff","rotation":null})",
       R"({"type":"text","id":"t","x":1.0,"y":2.0,"text":"Hi","fontSize":20.0,"fill":"#fff"})"},
      {"text in full",
       R"({"type":"text","id":"t","x":1,"y":2,"text":"Grüße","fontSize":20,"fill":"#fff","fontFamily":"mono","backgroundColor":"black","backgroundOpacity":0.5,"backgroundPadding":[8,4],"backgroundRadius":4,"rotation":-30})",
       R"({"type":"text","id":"t","x":1.0,"y":2.0,"text":"Grüße","fontSize":20.0,"fill":"#fff","fontFamily":"mono","backgroundColor":"black","backgroundOpacity":0.5,"backgroundPadding":{"x":8.0,"y":4.0},"backgroundRadius":4.0,"rotation":-30.0})"},
      {"mosaic",
       R"({"type":"redact","id":"m","x":0,"y":0,"width":5,"height":5,"style":"mosaic","intensity":3})",
       R"({"type":"redact","id":"m","x":0.0,"y":0.0,"width":5.0,"height":5.0,"style":"mosaic","intensity":3.0})"},
      {"arrow without style",
       R"({"type":"arrow","id":"a","points":[0,0,10,10],"stroke":"red","strokeWidth":2})",
       R"({"type":"arrow","id":"a","points":[0.0,0.0,10.0,10.0],"stroke":"red","strokeWidth":2.0})"},
      {"bend offset missing y",
       R"({"type":"arrow","id":"a","points":[0,0,10,10],"stroke":"red","strokeWidth":2,"bendOffset":{"x":1}})",
       "missing field `y`"},
      {"first missing field in order", R"({"type":"circle","strokeWidth":1,"id":"c"})", "missing field `x`"},
      {"wrong type before a missing field", R"({"type":"circle","id":"c","radius":"big"})",
       "invalid type: string \"big\", expected f64"},
      {"point not a number", R"({"type":"pen","id":"a","points":[1,"2"],"stroke":"#000","strokeWidth":3})",
       "invalid type: string \"2\", expected f64"},
      {"points not an array", R"({"type":"pen","id":"a","points":5,"stroke":"#000","strokeWidth":3})",
       "invalid type: integer `5`, expected a sequence"},
      {"null number",
       R"({"type":"number","id":"n","x":null,"y":1,"value":1,"displayValue":"1","fill":"red","size":"small"})",
       "invalid type: null, expected f64"},
      {"positional", R"(["line","l",[0,0,1,1],"#fff",2])",
       R"({"type":"line","id":"l","points":[0.0,0.0,1.0,1.0],"stroke":"#fff","strokeWidth":2.0})"},
      {"positional optional left out", R"(["rectangle","r",1,2,3,4,"red",1])",
       R"({"type":"rectangle","id":"r","x":1.0,"y":2.0,"width":3.0,"height":4.0,"stroke":"red","strokeWidth":1.0})"},
      {"positional short", R"(["rectangle","r",1,2])",
       "invalid length 4, expected struct variant Annotation::Rectangle with 8 to 9 elements"},
      {"positional surplus", R"(["line","l",[0,0,1,1],"#fff",2,3])",
       "invalid length 6, expected struct variant Annotation::Line with 5 elements"},
      {"repeated key keeps the last",
       R"({"type":"pen","id":"a","id":"b","points":[],"stroke":"#000","strokeWidth":1})",
       R"({"type":"pen","id":"b","points":[],"stroke":"#000","strokeWidth":1.0})"},
      {"a number", "5", "invalid type: integer `5`, expected internally tagged enum Annotation"},
      {"null", "null", "invalid type: null, expected internally tagged enum Annotation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reserialise_annotation(c.input), c.expected);
  }
}

// JSON has no NaN or infinity, so the writer puts null, and a required number refuses null on
// reading. A document saved with such a value could not be opened again, which is what the two
// non-finite checks can tell beforehand.
TEST(AnnotationJson, ANonFiniteNumberIsWrittenAsNullAndThenUnreadable) {
  Annotation a = Annotation::Rectangle{"r", std::numeric_limits<double>::quiet_NaN(), 0, 1, 1, "red", 1, {}};
  EXPECT_TRUE(contains_non_finite(a));
  std::string text = to_compact_json(serialize_annotation(a)).value();
  EXPECT_EQ(
      text,
      R"({"type":"rectangle","id":"r","x":null,"y":0.0,"width":1.0,"height":1.0,"stroke":"red","strokeWidth":1.0})");
  // Feeds the writer's own output back in: the null in `x` makes the whole annotation unreadable,
  // not just that field.
  EXPECT_EQ(reserialise_annotation(text), "invalid type: null, expected f64");

  PersistedEditorState doc;
  // The finite pen comes first, so the search has to go past it, and the message must name the id
  // of the mark at fault, `r`, rather than the first one.
  doc.annotations = {Annotation::Pen{"ann-1", {1, 2}, "red", 2}, a};
  EXPECT_EQ(find_non_finite(doc), "annotation `r` holds a number that is not finite");
  doc.annotations.pop_back();
  // With the bad rectangle gone, the remaining pen and the default wallpaper hold finite numbers,
  // so there is nothing to report.
  EXPECT_EQ(find_non_finite(doc), std::nullopt);
  // The search covers the wallpaper's numbers as well as the annotations. Just the presence of a
  // message is checked here, not its wording.
  doc.wallpaper.padding = INFINITY;
  EXPECT_TRUE(find_non_finite(doc));
}

TEST(EditorDocumentJson, ReadsAndWritesBackEveryEdgeCase) {
  // A key with its value, not a complete JSON text, so that it can be spliced into the larger
  // expectations below. It lists the wallpaper's defaults; note that an unset gradient or
  // background image is written as null, unlike an annotation's optional fields, which are left
  // out.
  const std::string empty_wallpaper =
      R"("wallpaper":{"gradient":null,"backgroundImage":null,"backgroundBlur":0.0,"noise":0.0,"padding":0.0,"inset":0.0,"corners":0.0,"shadow":0.0,"spacing":0.0,"windowFrame":{"style":"none"},"balance":false,"aspectRatio":"auto"})";
  // What an empty object turns into: all three main keys are written even when the input had none
  // of them, and no `crop` key appears.
  const std::string empty = R"({"annotations":[],)" + empty_wallpaper + R"(,"layers":[]})";
  const std::string bad_edge =
      std::string("unknown variant `center`, expected one of `self`, `left`, `right`, `top`, `bottom`");
  const std::string padded =
      R"({"annotations":[],"wallpaper":{"gradient":null,"backgroundImage":null,"backgroundBlur":0.0,"noise":0.0,"padding":24.0,"inset":0.0,"corners":0.0,"shadow":0.0,"spacing":0.0,"windowFrame":{"style":"none"},"balance":false,"aspectRatio":"auto"},"layers":[]})";
  // Expected from a gradient that gives just its id: colors become an empty list and angle becomes
  // 0.0. The extra `x` inside the input's window frame is dropped.
  const std::string gradient =
      R"({"annotations":[],"wallpaper":{"gradient":{"id":"g1","colors":[],"angle":0.0},"backgroundImage":null,"backgroundBlur":0.0,"noise":0.0,"padding":0.0,"inset":0.0,"corners":0.0,"shadow":0.0,"spacing":0.0,"windowFrame":{"style":"macos-dark"},"balance":true,"aspectRatio":"16:9"},"layers":[]})";
  // Field order on writing is annotations, wallpaper, layers, whatever order the input used. The
  // matching row gives them in reverse and also shuffles the keys inside the layer.
  const std::string layer =
      R"({"annotations":[{"type":"pen","id":"ann-1","points":[1.5,2.0],"stroke":"red","strokeWidth":4.0}],)" +
      empty_wallpaper +
      R"(,"layers":[{"id":"layer-1-2","imageUrl":"data:image/png;base64,AA==","naturalWidth":10.0,"naturalHeight":20.0,"edge":"left"}]})";
  const std::string no_id =
      R"({"annotations":[],"wallpaper":{"gradient":{"id":"","colors":["red"],"angle":0.0},"backgroundImage":null,"backgroundBlur":0.0,"noise":0.0,"padding":0.0,"inset":0.0,"corners":0.0,"shadow":0.0,"spacing":0.0,"windowFrame":{"style":"none"},"balance":false,"aspectRatio":"auto"},"layers":[]})";
  // Crop values stay whole numbers, `10` and not `10.0`, because they are read as unsigned 32-bit
  // integers; the wallpaper's padding of 24 is a double and becomes `24.0`.
  const std::string cropped = R"({"annotations":[],)" + empty_wallpaper +
                              R"(,"layers":[],"crop":{"x":10,"y":20,"width":900,"height":600}})";
  const std::string unknown_blob = std::string("unknown variant `blob`, expected ") + kTags;
  // Missing top-level keys take defaults, but null is refused for `wallpaper` and `annotations`,
  // while a null `crop` means no crop. The positional document gives annotations and wallpaper and
  // leaves out the layers, which default to empty. An error in a nested mark comes through
  // unchanged, whereas an error in the crop is prefixed with "crop: ". A single bad mark fails the
  // whole document, so no partly read document is returned.
  const Case cases[] = {
      {"none of the keys", "{}", empty.c_str()},
      {"unknown keys", R"({"version":2,"annotations":[]})", empty.c_str()},
      {"only padding", R"({"wallpaper":{"padding":24}})", padded.c_str()},
      {"wallpaper null", R"({"wallpaper":null})", "invalid type: null, expected struct WallpaperSettings"},
      {"annotations null", R"({"annotations":null})", "invalid type: null, expected a sequence"},
      {"balance not a flag", R"({"wallpaper":{"balance":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {"edge center",
       R"({"layers":[{"id":"l","imageUrl":"data:,","naturalWidth":1,"naturalHeight":1,"edge":"center"}]})",
       bad_edge.c_str()},
      {"layer without edge",
       R"({"layers":[{"id":"l","imageUrl":"data:,","naturalWidth":1,"naturalHeight":1}]})",
       "missing field `edge`"},
      {"bare gradient",
       R"({"wallpaper":{"gradient":{"id":"g1"},"windowFrame":{"style":"macos-dark","x":1},"balance":true,"aspectRatio":"16:9"}})",
       gradient.c_str()},
      // One table for the settings' and the document's gradient: an absent id reads as the empty text.
      {"gradient without id", R"({"wallpaper":{"gradient":{"colors":["red"]}}})", no_id.c_str()},
      {"keys in any order, written in field order",
       R"({"layers":[{"edge":"left","id":"layer-1-2","imageUrl":"data:image/png;base64,AA==","naturalWidth":10,"naturalHeight":20}],"wallpaper":{},"annotations":[{"type":"pen","id":"ann-1","points":[1.5,2],"stroke":"red","strokeWidth":4}]})",
       layer.c_str()},
      {"positional document", R"([[],{"padding":24}])", padded.c_str()},
      {"one bad mark fails the document",
       R"({"annotations":[{"type":"pen","id":"a","points":[],"stroke":"#000","strokeWidth":3},{"type":"blob"}]})",
       unknown_blob.c_str()},
      {"a text", R"("doc")", "invalid type: string \"doc\", expected struct PersistedEditorState"},
      // A crop is written after the three values, and only when there is one (older documents have none).
      {"cropped", R"({"crop":{"height":600,"x":10,"y":20,"width":900}})", cropped.c_str()},
      {"crop null", R"({"crop":null})", empty.c_str()},
      {"crop without height", R"({"crop":{"x":0,"y":0,"width":5}})", "crop: missing field `height`"},
      {"negative crop", R"({"crop":{"x":-1,"y":0,"width":5,"height":5}})",
       "crop: invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, with the trace above
    // naming the row that failed.
    EXPECT_EQ(reserialise_document(c.input), c.expected);
  }
}

// Random finite marks of every kind survive writing, printing, parsing and reading unchanged.
TEST(AnnotationJson, RandomFiniteMarksRoundTrip) {
  // The fixed seed makes a failing round repeat on the next run with the same standard library.
  std::mt19937_64 rng(2101);
  std::uniform_real_distribution<double> coordinate(-1e5, 1e5);
  // About one number in four is floored to a whole value, so both `12.0` and long fractions get
  // printed and reread. The range keeps every value finite, which the round trip depends on.
  auto number = [&] { return rng() % 4 == 0 ? std::floor(coordinate(rng)) : coordinate(rng); };
  // Covers multi-byte UTF-8, a character outside the basic plane, characters that JSON must escape
  // (tab, quote, backslash) and the empty text.
  const std::string words[] = {"Grüße", "日本語テキスト", "emoji 😀", "tab\tand \"quote\"", "", "a\\b"};
  auto text = [&] { return words[rng() % std::size(words)]; };
  // Absent and empty are different results here: this can return no value or an engaged empty
  // string, and the round trip must not turn one into the other.
  auto maybe_text = [&]() -> std::optional<std::string> {
    if (rng() % 2) return std::nullopt;
    return text();
  };
  auto maybe_number = [&]() -> std::optional<double> {
    if (rng() % 2) return std::nullopt;
    return number();
  };
  auto maybe_offset = [&]() -> std::optional<Offset> {
    if (rng() % 2) return std::nullopt;
    return Offset{number(), number()};
  };
  // Gives 0 to 8 numbers, so empty lists and odd counts occur; a freehand mark with an unpaired
  // coordinate must still be read back as it was.
  auto points = [&] {
    std::vector<double> p(rng() % 9);
    for (double& d : p) d = number();
    return p;
  };
  for (int round = 0; round < 400; ++round) {
    PersistedEditorState doc;
    // One mark of each of the nine kinds goes into every document, so 400 rounds give 3600 marks.
    // A new kind needs a case here and a higher bound, or this test will not touch it.
    for (int k = 0; k < 9; ++k) {
      // Ids differ across the whole run: round 2 with k = 3 gives ann-21.
      std::string id = "ann-" + std::to_string(round * 9 + k);
      switch (k) {
        case 0:
          // Braced initialisers are evaluated left to right, so the random draws fall into the
          // fields in a fixed order. The same calls as ordinary function arguments could be made
          // in any order.
          doc.annotations.push_back(Annotation::Pen{id, points(), text(), number()});
          break;
        case 1:
          doc.annotations.push_back(Annotation::Highlight{id, points(), text(), number(), number()});
          break;
        case 2:
          doc.annotations.push_back(Annotation::Rectangle{id, number(), number(), number(), number(), text(),
                                                          number(), maybe_text()});
          break;
        case 3:
          doc.annotations.push_back(
              Annotation::Circle{id, number(), number(), number(), text(), number(), maybe_text()});
          break;
        case 4:
          doc.annotations.push_back(
              Annotation::Line{id, {number(), number(), number(), number()}, text(), number()});
          break;
        case 5:
          doc.annotations.push_back(Annotation::Arrow{
              id, {number(), number(), number(), number()}, text(), number(), maybe_text(), maybe_offset()});
          break;
        case 6:
          // Six optional fields are drawn independently, giving 64 combinations of present and
          // absent, so a field that is dropped or swapped on the way shows up in the comparison.
          doc.annotations.push_back(Annotation::Text{id, number(), number(), text(), number(), text(),
                                                     maybe_text(), maybe_text(), maybe_number(),
                                                     maybe_offset(), maybe_number(), maybe_number()});
          break;
        case 7:
          doc.annotations.push_back(
              Annotation::Number{id, number(), number(), number(), text(), text(), text()});
          break;
        default:
          // The style is any of the sample words, even the empty one, and must still read back:
          // the reader takes it as free text rather than checking it against known styles.
          doc.annotations.push_back(
              Annotation::Redact{id, number(), number(), number(), number(), text(), number()});
          break;
      }
    }
    // Noise and the gradient are the wallpaper fields varied here; the others keep their defaults,
    // so their other values are not exercised by this loop.
    doc.wallpaper.noise = number();
    doc.wallpaper.gradient = GradientOption{text(), {text(), text()}, number()};
    doc.layers.push_back(
        ImageLayer{"layer-1-2", "data:image/png;base64,AA==", number(), number(), LayerEdge::Bottom});
    std::string printed = to_compact_json(write_editor_state(doc)).value();
    auto parsed = parse_json(printed);
    ASSERT_TRUE(parsed) << printed;
    auto back = read_editor_state(parsed->value);
    ASSERT_TRUE(back) << back.error();
    // Compares the documents, not their texts, with exact equality of doubles. The printer must
    // therefore write enough digits to restore each value bit for bit; rounding to, say, six
    // digits would fail.
    ASSERT_EQ(*back, doc) << printed;
  }
}

}  // namespace
}  // namespace kestrova
