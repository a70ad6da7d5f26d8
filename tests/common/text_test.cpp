/*
 * Checks UTF-8 validation, repair, cutting, trimming and splitting on literal strings, then line
 * reading on sources made in memory. Characters outside ASCII are spelled as escaped bytes, so the
 * expected results are exact byte sequences. The line tests drive the reader through a callback
 * that gives a byte count or an error number; `pieces` gives a count of zero once its data is used
 * up.
 */
#include "common/text/line_reader.h"
#include "common/text/utf8.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text that is longer than eight bytes", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x80\xa8", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"abc\xe2\x80", false},       // truncated
      {"abcdefgh\x80", false},      // stray continuation after the fast path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    // Repair keeps valid text as it is and always gives valid text.
    const std::string repaired = replace_invalid_utf8(c.bytes);
    EXPECT_TRUE(is_valid_utf8(repaired));
    if (c.valid) {
      EXPECT_EQ(repaired, c.bytes);
    }
  }
  // Each byte of the truncated sequence becomes its own U+FFFD (ef bf bd), so two bytes give two
  // marks, and the "!" after them survives.
  EXPECT_EQ(replace_invalid_utf8("abc\xe2\x80!"), "abc\xef\xbf\xbd\xef\xbf\xbd!");
}

TEST(Utf8, CutToUtf16UnitsKeepsWholeCharacters) {
  const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
  EXPECT_EQ(cut_to_utf16_units("abc", 2), "ab");
  EXPECT_EQ(cut_to_utf16_units("a" + emoji, 2), "a");  // the pair does not fit after "a"
  EXPECT_EQ(cut_to_utf16_units("a" + emoji, 3), "a" + emoji);
  // The limit counts UTF-16 units, not bytes: these five bytes are four units, so nothing is cut.
  EXPECT_EQ(cut_to_utf16_units("caf\xc3\xa9", 4), "caf\xc3\xa9");
  EXPECT_EQ(cut_to_utf16_units(std::string(600, 'x'), 511).size(), 511u);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\r{}\xc2\xa0\xe2\x80\xa8"), "{}");
  EXPECT_EQ(trim_unicode_whitespace("\xe3\x80\x80x y\xe2\x80\x83"), "x y");
  EXPECT_EQ(trim_unicode_whitespace(" \t "), "");
  EXPECT_EQ(trim_unicode_whitespace("\xc3\xa9"), "\xc3\xa9");
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_whitespace("  a \t\n b\xe3\x80\x80\xc3\xa9\xc2\xa0 "),
            (Pieces{"a", "b", "\xc3\xa9"}));
  EXPECT_EQ(split_unicode_whitespace(" \xe2\x80\xa8 "), Pieces{});
  // The last piece is the first two bytes of U+3000 (e3 80 80). Incomplete, it is no white space
  // and must stay as a piece.
  EXPECT_EQ(split_unicode_whitespace("x \xe3\x80"), (Pieces{"x", "\xe3\x80"}));
  EXPECT_EQ(strip_line_ending("a\r\n"), "a");
  // Only one line ending is removed per call.
  EXPECT_EQ(strip_line_ending("a\n\n"), "a\n");
  EXPECT_EQ(strip_line_ending("a\r"), "a");
}

// A source that hands out its bytes in pieces of `step`.
ByteSource pieces(std::string data, std::size_t step) {
  // Copies of the returned lambda share this one read position, so a copied source reads on
  // instead of starting again.
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(data), 0);
  return [state, step](std::span<char> buf) -> std::expected<std::size_t, int> {
    auto& [d, pos] = *state;
    // `pos` never passes the data's size, so the subtraction cannot wrap; at the end it gives 0.
    std::size_t n = std::min({step, buf.size(), d.size() - pos});
    std::copy_n(d.data() + pos, n, buf.data());
    pos += n;
    return n;
  };
}

TEST(LineReader, SplitsLinesOfAnyLengthAndKeepsTheLastWithoutLineFeed) {
  // Longer than the largest step, 1 MiB, so this line takes several reads at every step.
  std::string big(3 * 1024 * 1024, 'x');
  for (std::size_t step : {1u, 7u, 8192u, 1u << 20}) {
    SCOPED_TRACE(step);
    LineReader reader(pieces("a\n\r\n" + big + "\nlast", step), 16);
    std::string line;
    std::vector<std::string> lines;
    while (reader.next(line) == LineReader::Status::Line) lines.push_back(line);
    // The loop stops on any status but Line, so the count shows that reading did not end early.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a\n");
    EXPECT_EQ(lines[1], "\r\n");
    // One more than the text, for the line feed the reader keeps.
    EXPECT_EQ(lines[2].size(), big.size() + 1);
    EXPECT_EQ(lines[3], "last");
  }
}

TEST(LineReader, ReportsReadErrors) {
  LineReader reader([](std::span<char>) -> std::expected<std::size_t, int> { return std::unexpected(5); });
  std::string line;
  EXPECT_EQ(reader.next(line), LineReader::Status::Error);
}

}  // namespace
}  // namespace kestrova
