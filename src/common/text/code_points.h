#pragma once
// Decoding UTF-8 text into characters and back, for code that measures text character by character.

#include <string>
#include <string_view>

namespace kestrova {

// The characters of `bytes`, each byte that starts no well-formed sequence read as U+FFFD.
[[nodiscard]] std::u32string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 bytes of the character `cp`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace kestrova
