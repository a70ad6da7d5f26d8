/*
 * Checks the reading and writing of the settings record as JSON text. Fixed tables pair a document
 * with the exact record it has to give or the exact error message it has to raise, and a golden
 * file pins the written form of the default record. Number formatting has tests of its own, since
 * a float must not look like an integer and JSON has no infinity. A seeded generator then builds
 * whole records and sends them through writer and reader and back. The tests share helpers but no
 * state, so they can run in any order.
 */
#include "app/config/settings_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>

namespace kestrova {
namespace {

// Opened in binary mode because the golden text is compared byte for byte and line ends must not
// be translated. A file that cannot be opened gives an empty string, which the caller has to check
// for.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(KESTROVA_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A document that fails to read is recorded as a test failure with the reader's message, and the
// default record is returned so that the caller can go on. The failure stays on record even where
// the caller happens to expect the defaults.
SettingsConfig read_ok(std::string_view text) {
  auto r = read_settings(text);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : SettingsConfig{};
}

// The golden file was checked key by key against the settings tables; any change to a key, its order, a
// default or the number format shows up here.
TEST(SettingsJson, DefaultRecordMatchesGoldenFileBothWays) {
  const std::string golden = read_fixture("config_default.json");
  // An unreadable fixture comes back empty, so this reports the real cause before the long text
  // comparison would.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(write_settings(SettingsConfig{}), golden);
  EXPECT_EQ(read_ok(golden), SettingsConfig{});
  // An empty object has to give the same record as the full golden file, which ties the reader's
  // defaults to those of a newly built SettingsConfig. The next check adds white space before,
  // inside and after the object.
  EXPECT_EQ(read_ok("{}"), SettingsConfig{});
  EXPECT_EQ(read_ok(" \n{ }\r\n\t"), SettingsConfig{});
}

// A partial document that has to be read. The expected record is described as changes to the
// default one, so a case also states that everything it does not mention keeps its default.
struct Accepted {
  const char* name;
  const char* text;
  std::function<void(SettingsConfig&)> expect;  // turns the default record into the expected one
  std::vector<const char*> written;             // snippets of the compact form written back
};

TEST(SettingsJson, AbsentKeysAndSectionsTakeTheirValues) {
  // What an absent key becomes depends on where it is missing. A missing section takes its
  // defaults, but in some sections that are present a missing key becomes empty or zero: a
  // lastArea with only x gets 0.0 for the rest, while an editor section with only pen keeps "h"
  // for highlight.
  const std::vector<Accepted> cases = {
      {"integer where a float is stored",
       R"({"history":{"maxItems":100}})",
       [](SettingsConfig& c) { c.history.max_items = 100.0; },
       {R"("maxItems":100.0)"}},
      {"start delay as integer",
       R"({"recording":{"startDelay":5}})",
       [](SettingsConfig& c) { c.recording.start_delay = 5.0; },
       {R"("startDelay":5.0)", R"("frameRate":60)"}},
      {"frame rate as plain integer", R"({"recording":{"frameRate":60}})", [](SettingsConfig&) {}, {}},
      {"frame rate at the top of its range",
       R"({"recording":{"frameRate":4294967295}})",
       [](SettingsConfig& c) { c.recording.frame_rate = 4294967295u; },
       {R"("frameRate":4294967295)"}},
      {"display id null and integer",
       R"({"preview":{"displayId":null,"corner":"top-left"}})",
       [](SettingsConfig& c) { c.preview.corner = "top-left"; },
       {R"("displayId":null)"}},
      {"display id at the signed limit",
       R"({"preview":{"displayId":-9223372036854775808}})",
       [](SettingsConfig& c) { c.preview.display_id = INT64_MIN; },
       {R"("displayId":-9223372036854775808)"}},
      {"unrecognised mode is kept",
       R"({"appearance":{"mode":"sepia"}})",
       [](SettingsConfig& c) { c.appearance.mode = "sepia"; },
       {R"("mode":"sepia","theme":"default")"}},
      {"unknown keys at every level are skipped and not written",
       R"({"zzz":[1,{"a":null}],"general":{"StartOnLogin":false,"x":{}},"recording":{"camera":{"q":1}}})",
       [](SettingsConfig&) {},
       {}},
      {"last area holding only x",
       R"({"allInOne":{"lastArea":{"x":10}}})",
       [](SettingsConfig& c) { c.all_in_one.last_area.emplace().x = 10.0; },
       {R"("lastArea":{"x":10.0,"y":0.0,"width":0.0,"height":0.0})"}},
      {"shortcuts holding only history",
       R"({"shortcuts":{"history":"Ctrl+H"}})",
       [](SettingsConfig& c) {
         // Because "shortcuts" is present, the missing "screenshot" and "allInOne" become empty
         // instead of taking their defaults. The upload shortcut in the same section does keep its
         // default, as the last snippet shows.
         c.shortcuts.screenshot = {.area = "", .window = "", .screen = ""};
         c.shortcuts.all_in_one = "";
         c.shortcuts.history = "Ctrl+H";
       },
       {R"("screenshot":{"area":"","window":"","screen":""})", R"("allInOne":"")",
        R"("uploadToCloud":"CommandOrControl+Shift+U")"}},
      {"screenshot shortcuts holding only area",
       R"({"shortcuts":{"screenshot":{"area":"F1"},"allInOne":"Alt+Shift+S"}})",
       [](SettingsConfig& c) { c.shortcuts.screenshot = {.area = "F1", .window = "", .screen = ""}; },
       {}},
      {"editor shortcuts holding only pen",
       R"({"shortcuts":{"editor":{"pen":"b"},"screenshot":{"area":"Alt+Shift+4","window":"Alt+Shift+2","screen":"Alt+Shift+3"},"allInOne":"Alt+Shift+S"}})",
       [](SettingsConfig& c) { c.shortcuts.editor.pen = "b"; },
       {R"("editor":{"pen":"b","highlight":"h",)"}},
      {"recording shortcuts keep area, screen, window order; modifier-only text kept",
       R"({"shortcuts":{"recording":{"window":"W","screen":"Ctrl+Shift","area":"A"}}})",
       [](SettingsConfig& c) {
         c.shortcuts.screenshot = {.area = "", .window = "", .screen = ""};
         c.shortcuts.all_in_one = "";
         // The designated initialisers follow the declaration order area, screen, window, which
         // C++ requires and which differs from that of the screenshot shortcuts. The written
         // snippet has the same order, although the document gives the keys in another one.
         c.shortcuts.recording = {.area = "A", .screen = "Ctrl+Shift", .window = "W"};
       },
       {R"("recording":{"area":"A","screen":"Ctrl+Shift","window":"W"})"}},
      {"preset holding only a name",
       R"({"wallpaper":{"presets":[{"name":"Mine"}]}})",
       [](SettingsConfig& c) { c.wallpaper.presets.emplace_back().name = "Mine"; },
       {R"({"id":"","name":"Mine","gradient":null,"backgroundImage":null,"backgroundBlur":null,"noise":null,)"
        R"("padding":0.0,"corners":0.0,"shadow":0.0,"spacing":null,"windowFrame":null})",
        R"("customGradients":null,"defaultPresetId":null)"}},
      {"window frame without style, gradient and optionals set",
       R"({"wallpaper":{"presets":[{"windowFrame":{},"gradient":{"colors":["#fff","#000"]},"noise":0.5,"spacing":2}]}})",
       [](SettingsConfig& c) {
         // The reference stays valid because no further preset is added. A frame given as an empty
         // object counts as present and gets the style "none", while a frame that is missing
         // altogether is written as null.
         WallpaperPreset& p = c.wallpaper.presets.emplace_back();
         p.gradient.emplace().colors = {"#fff", "#000"};
         p.noise = 0.5;
         p.spacing = 2.0;
         p.window_frame = WindowFrameSettings{"none"};
       },
       {R"("windowFrame":{"style":"none"})", R"("gradient":{"id":"","colors":["#fff","#000"],"angle":0.0})"}},
      {"custom backgrounds in any key order, id optional",
       R"({"wallpaper":{"customBackgrounds":[{"data":{"imageUrl":"/a.png"},"type":"image","id":"i"},)"
       R"({"type":"gradient","data":{"angle":90}}],"customGradients":[],"defaultPresetId":"p"}})",
       [](SettingsConfig& c) {
         // The "type" key decides which data a background holds, even if "data" comes before it,
         // as in the first entry. A missing id reads as empty text.
         c.wallpaper.custom_backgrounds = {CustomBackground{"i", ImageBackgroundData{"/a.png"}},
                                           CustomBackground{"", GradientBackgroundData{"", {}, 90.0}}};
         // An empty list is kept apart from an absent one: it is written back as [], where the
         // absent list is written as null.
         c.wallpaper.custom_gradients = std::vector<CustomGradient>{};
         c.wallpaper.default_preset_id = "p";
       },
       {R"("customBackgrounds":[{"id":"i","type":"image","data":{"imageUrl":"/a.png"}},)"
        R"({"id":"","type":"gradient","data":{"id":"","colors":[],"angle":90.0}}])",
        R"("customGradients":[])"}},
      {"cloud holding only enabled; header without value",
       R"({"cloud":{"enabled":true,"rest":{"headers":[{"key":"X-Auth"},{"value":"v","key":"X-Auth"}]}}})",
       [](SettingsConfig& c) {
         c.cloud.enabled = true;
         // Two headers with the same key are both kept, in the order of the document, and the
         // missing value becomes empty text.
         c.cloud.rest.headers = {{"X-Auth", ""}, {"X-Auth", "v"}};
       },
       {R"("headers":[{"key":"X-Auth","value":""},{"key":"X-Auth","value":"v"}],"fileFieldName":"file")"}},
      {"camera position holding only x; ios device without name",
       R"({"recording":{"camera":{"position":{"x":4},"resolution":"8k"},"iosDevice":{"id":"d"},"selectedMicId":null}})",
       [](SettingsConfig& c) {
         // Giving x alone creates the position with y at 0.0. The resolution "8k" next to it is
         // taken as it stands, without a check against known values.
         c.recording.camera.position = CameraPosition{4.0, 0.0};
         c.recording.camera.resolution = "8k";
         c.recording.ios_device = IosDeviceSettings{"d", std::nullopt};
       },
       {R"("position":{"x":4.0,"y":0.0})", R"("iosDevice":{"id":"d","name":null})",
        R"("selectedMicId":null)"}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the defaults and applies the case's own changes, so the comparison below covers
    // all the fields and not just those the document names.
    SettingsConfig expected;
    c.expect(expected);
    SettingsConfig got = read_ok(c.text);
    EXPECT_EQ(got, expected);
    // The compact form is searched for snippets, which also pins the order of keys inside each one
    // and the way numbers are written, such as 100 coming back as 100.0.
    std::string compact = *to_compact_json(settings_to_json(got));
    for (const char* snippet : c.written) EXPECT_NE(compact.find(snippet), std::string::npos) << snippet;
    // The two names belong to the case with unknown keys. "StartOnLogin" differs from the real key
    // in its first letter alone, so it has to be treated as unknown and must not reach the output.
    EXPECT_EQ(compact.find("zzz"), std::string::npos);
    EXPECT_EQ(compact.find("StartOnLogin"), std::string::npos);
  }
}

// A document that has to be refused, with its error given in full, so that a change in wording or
// position is noticed.
struct Rejected {
  const char* name;
  const char* text;
  const char* message;  // the whole message, position included
};

TEST(SettingsJson, AnyBadValueFailsTheWholeFile) {
  // Lines and columns count from 1. A scalar is reported at its last character: in {"cloud":null}
  // the word null fills columns 10 to 13, hence column 13. An object or list of the wrong type is
  // reported at its opening bracket, and a missing field at the opening brace of the element that
  // lacks it. A repeated key is reported at its second value, even inside a value that is
  // otherwise skipped.
  const std::vector<Rejected> cases = {
      {"boolean written as a string", "{\"general\": {\n  \"startOnLogin\": \"true\"}}",
       "invalid type: string \"true\", expected a boolean at line 2 column 24"},
      {"null for a boolean", R"({"general":{"hideMenuBarIcon":null}})",
       "invalid type: null, expected a boolean at line 1 column 34"},
      {"number for a string", R"({"storage":{"namingPattern":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 29"},
      {"null for a section", R"({"cloud":null})",
       "invalid type: null, expected struct CloudConfig at line 1 column 13"},
      {"null for a nested record", R"({"shortcuts":{"screenshot":null}})",
       "invalid type: null, expected struct ScreenshotShortcuts at line 1 column 31"},
      {"object for a list", R"({"wallpaper":{"presets":{}}})",
       "invalid type: map, expected a sequence at line 1 column 25"},
      {"bad list element", R"({"wallpaper":{"presets":[{},{"padding":"1"}]}})",
       "invalid type: string \"1\", expected f64 at line 1 column 42"},
      {"frame rate 60.0", R"({"recording":{"frameRate":60.0}})",
       "invalid type: floating point `60.0`, expected u32 at line 1 column 30"},
      {"frame rate -1", R"({"recording":{"frameRate":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 28"},
      {"frame rate 2^32", R"({"recording":{"frameRate":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
      {"frame rate 6e1", R"({"recording":{"frameRate":6e1}})",
       "invalid type: floating point `60.0`, expected u32 at line 1 column 29"},
      {"display id 1.5", R"({"preview":{"displayId":1.5}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 27"},
      {"display id past i64", R"({"preview":{"displayId":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 43"},
      {"last area coordinate as text", R"({"allInOne":{"lastArea":{"x":"10"}}})",
       "invalid type: string \"10\", expected f64 at line 1 column 33"},
      {"two general sections", "{\"general\":{},\n \"general\":{}}",
       "duplicate field `general` at line 2 column 12"},
      {"repeated key inside a list element", R"({"cloud":{"rest":{"headers":[{"key":"a","key":"b"}]}}})",
       "duplicate field `key` at line 1 column 49"},
      {"repeated key inside a skipped value", R"({"unknown":{"a":1,"a":2}})",
       "duplicate field `a` at line 1 column 23"},
      {"custom background of unknown type",
       R"({"wallpaper":{"customBackgrounds":[{"type":"video","data":{}}]}})",
       "unknown variant `video`, expected `gradient` or `image` at line 1 column 50"},
      {"custom background without type", R"({"wallpaper":{"customBackgrounds":[{"data":{}}]}})",
       "missing field `type` at line 1 column 36"},
      {"custom background without data", R"({"wallpaper":{"customBackgrounds":[{"type":"image"}]}})",
       "missing field `data` at line 1 column 36"},
      {"custom background data not an object",
       R"({"wallpaper":{"customBackgrounds":[{"type":"image","data":"x"}]}})",
       "invalid type: string \"x\", expected struct ImageBackgroundData at line 1 column 61"},
      {"custom background type as a number", R"({"wallpaper":{"customBackgrounds":[{"type":0,"data":{}}]}})",
       "invalid type: integer `0`, expected a string at line 1 column 44"},
      {"top level not an object", "[]",
       "invalid type: sequence, expected struct SettingsConfig at line 1 column 1"},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_settings(c.text);
    // Fatal, because the error read below exists only if the document was refused.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(SettingsJson, TextThatIsNotOneJsonObjectFails) {
  // In order: no text at all, an unclosed object, text after the object, a second object, a byte
  // order mark in front, a trailing comma, a value that is not an object, and a byte that is not
  // valid UTF-8.
  for (const char* text :
       {"", "{", "{} x", "{}{}", "\xEF\xBB\xBF{}", "{\"a\":1,}", "null", "{\"a\":\"\xff\"}"}) {
    SCOPED_TRACE(text);
    auto r = read_settings(text);
    ASSERT_FALSE(r);
    // The wording is left open here; it only has to say something.
    EXPECT_FALSE(r.error().message.empty());
  }
}

// Every field the tables type as a number must be written with a fraction or exponent, whatever its value.
TEST(SettingsJson, FloatsAreWrittenWithAFractionOrExponent) {
  SettingsConfig c;
  // The large values cover the sizes where number printing tends to change to an exponent. The sum
  // 0.1 + 0.2 needs 17 digits to come back unchanged, and -0.0 has a sign to lose.
  const std::vector<double> values = {0.0,  -0.0,        1.0,       60.0, 1e15, 1e16,
                                      1e21, 123456789.0, 0.1 + 0.2, 1e-7, -3.0};
  for (double v : values) {
    SCOPED_TRACE(v);
    c.history.max_items = v;
    c.recording.start_delay = v;
    std::string text = write_settings(c);
    std::smatch m;
    // Captures the number up to the comma or line end. The pattern counts on the pretty form
    // having one blank after the colon.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"("maxItems": ([^,\n]+))")));
    // The text itself has to be checked, because the reader also accepts an integer for a float: a
    // written 60 instead of 60.0 would read back equal and go unnoticed.
    EXPECT_NE(m[1].str().find_first_of(".e"), std::string::npos) << m[1];
    SettingsConfig back = read_ok(text);
    EXPECT_EQ(back.history.max_items, v);
    // Needed besides the comparison above, since -0.0 and 0.0 compare equal.
    EXPECT_EQ(std::signbit(back.history.max_items), std::signbit(v));
  }
}

// JSON has no form for these values, so the writer replaces them: infinities become the largest
// finite double with the same sign, and NaN becomes 0.0. Such a record does not read back equal,
// which is why the generator below sticks to finite numbers.
TEST(SettingsJson, NonFiniteNumbersAreWrittenAsReadableNumbers) {
  SettingsConfig c;
  c.history.max_items = std::numeric_limits<double>::infinity();
  c.scroll_capture.max_height = -std::numeric_limits<double>::infinity();
  c.editor.stroke_width = std::nan("");
  SettingsConfig back = read_ok(write_settings(c));
  EXPECT_EQ(back.history.max_items, std::numeric_limits<double>::max());
  EXPECT_EQ(back.scroll_capture.max_height, -std::numeric_limits<double>::max());
  EXPECT_EQ(back.editor.stroke_width, 0.0);
}

// ---------------------------------------------------------------------------------------------------
// read(write(x)) == x over generated records.

class RecordGenerator {
 public:
  // The same seed gives the same sequence of draws, so a failing record can be produced again by
  // running up to the same index.
  explicit RecordGenerator(std::uint32_t seed) : rng_(seed) {}

  bool flag() { return rng_() & 1; }

  std::string text() {
    // Chosen to strain the escaping: quote, backslash, line break, tab, a control character, and
    // letters of two, three and four bytes in UTF-8. "null" and "{}" would change their meaning if
    // they were written without quotes.
    static const std::vector<std::string> pieces = {"",   "a",    "Alt+Shift+4", " ",    "\"", "\\",
                                                    "\n", "\t",   "é",           "日本", "😀",  "%type",
                                                    "/",  "\x01", "null",        "{}"};
    std::string out;
    // The first draw gives 0 to 3 pieces. The count may be zero and a piece may itself be empty,
    // so empty texts come up often.
    for (int n = static_cast<int>(rng_() % 4); n > 0; --n) out += pieces[rng_() % pieces.size()];
    return out;
  }

  // Mixes five sources, because uniformly drawn numbers would hardly produce whole, tiny or huge
  // values. All five give finite results, as the reading back relies on it.
  double number() {
    switch (rng_() % 5) {
      case 0:
        // Passing through a signed 32-bit integer makes about half of these values negative.
        return static_cast<double>(static_cast<std::int32_t>(rng_()));  // integral
      case 1:
        return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
      case 2:  // any finite bit pattern
        while (true) {
          // Two 32-bit draws form one 64-bit pattern. The cast comes before the shift, as shifting
          // a 32-bit value by 32 would be undefined.
          std::uint64_t bits = static_cast<std::uint64_t>(rng_()) << 32 | rng_();
          double d;
          std::memcpy(&d, &bits, sizeof d);
          // Patterns for infinity and NaN are drawn again. They have all eleven exponent bits set,
          // about 1 pattern in 2048, so the loop seldom repeats.
          if (std::isfinite(d)) return d;
        }
      case 3:
        // Powers of two from 2^-1000 to 2^999, since the remainder lies between 0 and 1999.
        return std::ldexp(1.0, static_cast<int>(rng_() % 2000) - 1000);
      default:
        return 0.5 * static_cast<double>(rng_() % 100);
    }
  }

  // Builds 0 to 3 elements by calling make once for each. The call inside decltype is not
  // evaluated, so it uses up no random numbers.
  template <class F>
  auto list(F make) {
    std::vector<decltype(make())> out;
    for (int n = static_cast<int>(rng_() % 4); n > 0; --n) out.push_back(make());
    return out;
  }

  // Empty about half the time. The function make runs only when a value is wanted, so an empty
  // result costs a single draw.
  template <class F>
  auto maybe(F make) {
    return flag() ? std::optional(make()) : std::nullopt;
  }

  std::vector<std::string> strings() {
    return list([&] { return text(); });
  }

 public:
  // Fills the sections by position, so the order of the values has to follow the order in which
  // the members are declared. The compiler does not notice two swapped members of the same type.
  // Braced lists are evaluated from left to right, which keeps the order of the draws fixed.
  SettingsConfig config() {
    SettingsConfig c;
    c.appearance = {text(), text()};
    c.general = {flag(), flag(), flag(), flag()};
    c.screenshot = {flag(), flag(), flag(), flag(), flag(), flag(), flag(), text(), text()};
    auto& s = c.shortcuts;
    s.screenshot = {text(), text(), text()};
    s.capture_text = text();
    s.scan_qr_code = text();
    s.timer_capture = text();
    s.scroll_capture = text();
    s.recording = {text(), text(), text()};
    s.history = text();
    s.all_in_one = text();
    s.open_in_editor = text();
    s.clipboard_in_editor = text();
    s.editor = {text(), text(), text(), text(), text(), text(),
                text(), text(), text(), text(), text(), text()};
    s.editor_actions = {text()};
    s.video_editor_sidebar = {text(), text(), text(), text(), text(), text(), text(), text(), text(), text()};
    c.editor = {text(),   text(), number(), text(), text(), number(), text(), text(),
                number(), flag(), number(), text(), text(), number(), text()};
    // Chooses between the two kinds of background, so that one list can hold both and the reader
    // has to tell them apart by their type.
    c.wallpaper.custom_backgrounds = list([&] {
      if (flag()) return CustomBackground{text(), GradientBackgroundData{text(), strings(), number()}};
      return CustomBackground{text(), ImageBackgroundData{text()}};
    });
    c.wallpaper.presets = list([&] {
      return WallpaperPreset{text(),
                             text(),
                             maybe([&] {
                               return GradientOption{text(), strings(), number()};
                             }),
                             maybe([&] { return text(); }),
                             maybe([&] { return number(); }),
                             maybe([&] { return number(); }),
                             number(),
                             number(),
                             number(),
                             maybe([&] { return number(); }),
                             maybe([&] { return WindowFrameSettings{text()}; })};
    });
    // Nesting the two helpers gives three different states: no list, an empty list and a filled
    // one. They have to stay distinct when read back.
    c.wallpaper.custom_gradients = maybe([&] {
      return list([&] { return CustomGradient{text(), strings(), number(), text()}; });
    });
    c.wallpaper.default_preset_id = maybe([&] { return text(); });
    c.history = {flag(), number(), text(), text(), text()};
    c.onboarding = {flag(), flag()};
    c.cloud = {flag(),
               text(),
               {text(), text(), text(), text(), text(), text(), text()},
               {text(), list([&] {
                  return RestHeader{text(), text()};
                }),
                text(), flag(), text()}};
    c.recording = {
        flag(),
        flag(),
        number(),
        static_cast<std::uint32_t>(rng_()),
        flag(),
        flag(),
        maybe([&] { return text(); }),
        maybe([&] { return text(); }),
        {flag(), maybe([&] { return text(); }), maybe([&] { return text(); }), text(), text(), maybe([&] {
           return CameraPosition{number(), number()};
         }),
         text(), flag()},
        maybe([&] {
          return IosDeviceSettings{text(), maybe([&] { return text(); })};
        })};
    c.storage = {text(), text(), text()};
    c.save_locations = {text(), text()};
    c.preview = {maybe([&] { return static_cast<std::int64_t>(rng_() << 32 | rng_()); }), text(), flag(),
                 number()};
    c.all_in_one = {flag(),
                    text(),
                    {text(), text()},
                    maybe([&] {
                      return AllInOneLastArea{number(), number(), number(), number()};
                    }),
                    {flag(), flag(), flag()}};
    c.scroll_capture = {text(), number()};
    return c;
  }

 private:
  // Shared by all the helpers, and every draw moves it on. Adding or removing a draw in one
  // section therefore changes the values of everything generated after it.
  std::mt19937 rng_;
};

TEST(SettingsJson, GeneratedRecordsReadBackEqual) {
  // One generator serves all 300 rounds, so each record continues the sequence of the one before.
  // The index in the trace tells which round failed.
  RecordGenerator gen(20261213);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    SettingsConfig original = gen.config();
    std::string text = write_settings(original);
    auto back = read_settings(text);
    // Fatal, because the record is dereferenced in the next step.
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(*back, original) << text;
    // Writing the record again has to give the same text. This finds what the comparison of
    // records cannot see, such as 0.0 in place of -0.0.
    ASSERT_EQ(write_settings(*back), text);
  }
}

}  // namespace
}  // namespace kestrova
