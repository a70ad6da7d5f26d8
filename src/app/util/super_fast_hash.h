#pragma once
// Paul Hsieh's SuperFastHash: a 32-bit hash seeded with the byte length; the last one to three bytes are
// read as signed bytes, as the published code does, so stored ids stay comparable with it.

#include <cstdint>
#include <string_view>

namespace kestrova {

// 0 for empty input.
[[nodiscard]] std::uint32_t super_fast_hash(std::string_view bytes);

}  // namespace kestrova
