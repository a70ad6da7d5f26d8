#pragma once
// File names for new captures: the user's pattern of %-tokens expanded with the local date and time and
// a word for the kind of capture.
//
// Tokens: "%type" (the kind word) first, then "%Y", "%m", "%d", "%H", "%M", "%S", each replaced
// throughout the text the previous step produced, so a "%" typed before "%type" can pair with the kind
// word's first letter ("%%type" -> "%Screenshot" -> "02creenshot"). Other "%" sequences stay. Characters
// that Windows forbids in names, and NUL, become "-" so a name works on every file system the files may
// travel to and can never name another folder; white space is collapsed.
//
// Thread-safety: free functions, no shared state.

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/local_time.h"

namespace kestrova {

using LocalDateTime = platform::LocalDateTime;

inline constexpr std::string_view kDefaultNamingPattern = "%type %Y-%m-%d at %H.%M.%S";
inline constexpr std::string_view kScreenshotKindWord = "Screenshot";
inline constexpr std::string_view kRecordingKindWord = "Recording";

// One row of the token help table.
struct NamingToken {
  std::string example;  // the token's value at the time the table was built
  std::string token;
  std::string description;
  bool operator==(const NamingToken&) const = default;
};

// The seven tokens in help order, with examples for `now`.
[[nodiscard]] std::vector<NamingToken> naming_tokens(const LocalDateTime& now);

// `pattern` expanded, then "." and `extension` (unaltered; an empty one leaves a trailing "."). Accepts
// any text (UTF-8) and never fails; a pattern of blanks gives just "." and the extension.
[[nodiscard]] std::string expand_naming_pattern(std::string_view pattern, std::string_view kind,
                                                std::string_view extension, const LocalDateTime& time);

// The default pattern for a screenshot at the current local time, whatever pattern is configured.
[[nodiscard]] std::string screenshot_file_name(std::string_view extension);

}  // namespace kestrova
