#pragma once
// The recorder benchmarks' moving scene (moving_scene.cpp): a picture that repeats every kPeriod pixels
// both ways, shown at offset (7 f, 3 f) mod kPeriod in its frame f. Shared so a benchmark can rebuild
// exactly what was on screen and measure a recording against it.

#include <cstdint>

namespace kestrova::bench {

inline constexpr int kScenePeriod = 256;

// Gradients, hard-edged tiles and fine stripes: content an encoder has to work for. BGRX.
inline void scene_texel(int x, int y, std::uint8_t* p) {
  const int u = x % kScenePeriod, v = y % kScenePeriod;
  const bool tile = ((u / 32) + (v / 32)) % 2 == 0;
  p[0] = static_cast<std::uint8_t>(tile ? u : 255 - v);
  p[1] = static_cast<std::uint8_t>((u ^ v) & 0xfc);
  p[2] = static_cast<std::uint8_t>(tile ? (v * 3) & 0xff : ((u / 4) % 2) * 200);
  p[3] = 0;
}

struct SceneOffset {
  int dx = 0, dy = 0;
};

// Where frame `frame` shows the picture from; it repeats every kScenePeriod frames.
inline SceneOffset scene_offset(long frame) {
  return {static_cast<int>((frame * 7) % kScenePeriod), static_cast<int>((frame * 3) % kScenePeriod)};
}

}  // namespace kestrova::bench
