#pragma once
// UTF-8 checks and Unicode white-space trimming for protocol lines.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Well-formed UTF-8: no overlongs, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes with every byte that starts no well-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view bytes);

// The longest prefix of valid UTF-8 `text` that takes at most `max_units` UTF-16 code units; never
// splits a character.
[[nodiscard]] std::string_view cut_to_utf16_units(std::string_view text, std::size_t max_units);

// Trims characters with the Unicode White_Space property (tabs, CR, LF, NBSP, U+2028, ...) at both
// ends. The input must be valid UTF-8.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// The pieces between runs of White_Space characters, empty pieces dropped. The input must be valid UTF-8.
[[nodiscard]] std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Removes one trailing "\n", then one "\r" before it.
[[nodiscard]] std::string_view strip_line_ending(std::string_view line);

}  // namespace kestrova
