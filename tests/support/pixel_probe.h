#pragma once
// Reading single pixels of a pixmap and making flat ones, for tests that probe drawn results.

#include <array>
#include <cstdint>
#include <cstring>

#include "app/render/pixmap.h"

namespace kestrova::test {

using Px = std::array<std::uint8_t, 4>;

inline Px pixel(const render::Pixmap& p, std::uint32_t x, std::uint32_t y) {
  Px out;
  std::memcpy(out.data(), p.row(y) + std::size_t{x} * 4, 4);
  return out;
}

inline render::Pixmap solid(std::uint32_t w, std::uint32_t h, Px color) {
  render::Pixmap p = *render::Pixmap::create(w, h);
  for (std::size_t i = 0; i < p.byte_size(); i += 4) std::memcpy(p.data() + i, color.data(), 4);
  return p;
}

}  // namespace kestrova::test
