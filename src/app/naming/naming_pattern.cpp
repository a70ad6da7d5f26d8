/*
 * Builds file names by a chain of plain text replacements. expand_naming_pattern puts in the kind
 * word, then each date token, then swaps forbidden characters, collapses white space and adds the
 * extension; each step works on the result of the one before, so their order shapes the name.
 */
#include "app/naming/naming_pattern.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/text/utf8.h"

namespace kestrova {
namespace {

// Continues after each match in the source, so inserted text is not searched again within the same
// call and a replacement containing `from` cannot loop. `from` must not be empty: the position
// would then never move on.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string two_digits(int v) {
  return fmt::format("{:02}", v);
}

}  // namespace

std::vector<NamingToken> naming_tokens(const LocalDateTime& now) {
  return {
      {fmt::format("{:04}", now.year), "%Y", "Full year"},
      {two_digits(now.month), "%m", "Month (01-12)"},
      {two_digits(now.day), "%d", "Day (01-31)"},
      {two_digits(now.hour), "%H", "Hour (00-23)"},
      {two_digits(now.minute), "%M", "Minute (00-59)"},
      {two_digits(now.second), "%S", "Second (00-59)"},
      {std::string(kScreenshotKindWord), "%type", "Capture type"},
  };
}

std::string expand_naming_pattern(std::string_view pattern, std::string_view kind, std::string_view extension,
                                  const LocalDateTime& time) {
  std::string text = replace_all(pattern, "%type", kind);
  // The kind word is in place before the date tokens are looked for; the order is part of the format.
  text = replace_all(text, "%Y", fmt::format("{:04}", time.year));
  text = replace_all(text, "%m", two_digits(time.month));
  text = replace_all(text, "%d", two_digits(time.day));
  text = replace_all(text, "%H", two_digits(time.hour));
  text = replace_all(text, "%M", two_digits(time.minute));
  text = replace_all(text, "%S", two_digits(time.second));
  // The nine characters Windows forbids, and NUL, the one besides "/" that Linux forbids: the system
  // calls would cut the name short at it.
  constexpr std::string_view kForbidden("/\\?*:\"<>|\0", 10);
  // Runs after the tokens are expanded, so characters brought in by the kind word are covered too:
  // "a/b:c" becomes "a-b-c".
  std::replace_if(
      text.begin(), text.end(), [&](char c) { return kForbidden.contains(c); }, '-');

  std::string name;
  name.reserve(text.size() + 1 + extension.size());
  // Joining the pieces with single spaces also trims both ends: "  a   b " becomes "a b".
  for (std::string_view piece : split_unicode_whitespace(text)) {
    if (!name.empty()) name.push_back(' ');
    name.append(piece);
  }
  name.push_back('.');
  name.append(extension);
  return name;
}

std::string screenshot_file_name(std::string_view extension) {
  return expand_naming_pattern(kDefaultNamingPattern, kScreenshotKindWord, extension,
                               platform::local_time_now());
}

}  // namespace kestrova
