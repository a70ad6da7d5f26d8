/*
 * Checks how a naming pattern, a capture type, an extension and a time become a file name. A fixed
 * time makes the expansion and the token table comparable exactly, while the default name, which
 * reads the clock, is only matched against a shape.
 */
#include "app/naming/naming_pattern.h"

#include <gtest/gtest.h>

#include <regex>

namespace kestrova {
namespace {

// Month, day, hour, minute and second are single, distinct digits, so a lost leading zero or two
// swapped tokens show in the result.
constexpr LocalDateTime kTime{2025, 3, 7, 9, 5, 2};

TEST(NamingPattern, ExpandsTokensInOrderWithItsQuirks) {
  struct Case {
    const char* pattern;
    const char* kind;
    const char* extension;
    const char* name;
  };
  // `%type` is replaced before `%S`: `%%type` first becomes `%Screenshot`, whose `%S` then turns
  // into the seconds, giving `02creenshot`. With `Recording` the leftover `%R` is no token and
  // stays. Runs of whitespace, including the UTF-8 no-break and ideographic spaces, shrink to one
  // space and are trimmed at the ends.
  const Case cases[] = {
      {"%type %Y-%m-%d at %H.%M.%S", "Screenshot", "png", "Screenshot 2025-03-07 at 09.05.02.png"},
      {"%type: %H:%M", "Screenshot", "png", "Screenshot- 09-05.png"},
      {"  a   b  ", "Screenshot", "png", "a b.png"},
      {"a\t\n\r\xc2\xa0\xe3\x80\x80"
       "b",
       "Screenshot", "png", "a b.png"},
      {"   ", "Screenshot", "png", ".png"},
      {"", "Screenshot", "png", ".png"},
      {"%%Y", "Screenshot", "png", "%2025.png"},
      {"100%", "Screenshot", "png", "100%.png"},
      {"%y %Type %", "Screenshot", "png", "%y %Type %.png"},
      {"%type-%type", "Recording", "", "Recording-Recording."},
      {"%%type", "Screenshot", "png", "02creenshot.png"},
      {"%%type", "Recording", "png", "%Recording.png"},
      {"/\\?*:\"<>|", "Screenshot", "png", "---------.png"},
      {"a/../b", "Screenshot", "png", "a-..-b.png"},
      {"%type", "Mon type", "tar.gz", "Mon type.tar.gz"},
      {"%Y", "x", "png", "2025.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(expand_naming_pattern(c.pattern, c.kind, c.extension, kTime), c.name);
  }
  // The explicit length 3 keeps the NUL inside the string; the table's `const char*` patterns
  // would end at it.
  EXPECT_EQ(expand_naming_pattern(std::string("a\0b", 3), "x", "png", kTime), "a-b.png");
  // Years below 1000 keep four digits; the extension is never touched.
  EXPECT_EQ(expand_naming_pattern("%Y", "", "A:B", LocalDateTime{987, 12, 31, 23, 59, 59}), "0987.A:B");
}

TEST(NamingPattern, TokenTableInHelpOrder) {
  const std::vector<NamingToken> expected = {
      {"2025", "%Y", "Full year"},
      {"03", "%m", "Month (01-12)"},
      {"07", "%d", "Day (01-31)"},
      {"09", "%H", "Hour (00-23)"},
      {"05", "%M", "Minute (00-59)"},
      {"02", "%S", "Second (00-59)"},
      {"Screenshot", "%type", "Capture type"},
  };
  EXPECT_EQ(naming_tokens(kTime), expected);
}

TEST(NamingPattern, ScreenshotNameUsesTheDefaultPatternNow) {
  EXPECT_TRUE(std::regex_match(screenshot_file_name("jpg"),
                               std::regex(R"(Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.jpg)")));
}

}  // namespace
}  // namespace kestrova
