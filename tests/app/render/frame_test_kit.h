#pragma once
// Small builders shared by the frame composer's tests: a render input over a plain or patterned video
// picture, pixel probes and a frame read back as bytes.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/render/frame_composer.h"

namespace kestrova::render::test_kit {

// An opaque picture of one colour.
inline Pixmap solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Pixmap p = *Pixmap::create(w, h);
  for (std::size_t i = 0; i < p.byte_size(); i += 4) std::copy(rgba.begin(), rgba.end(), p.data() + i);
  return p;
}

inline RenderInput input_of(double w, double h) {
  RenderInput in;
  in.video_width = w;
  in.video_height = h;
  in.frame_rate = 30;
  in.state.segments = {Segment::full(60)};
  in.state.cursor_style.enabled = false;
  in.state.subtitle_style.visible = false;
  return in;
}

inline FrameComposer composer_of(RenderInput in) {
  return new_frame_composer(std::move(in), std::make_shared<RenderCaches>());
}

// Opaque stripes of every colour a few pixels wide: a resampling that goes astray shows.
inline Pixmap stripes(std::uint32_t w, std::uint32_t h) {
  Pixmap p = *Pixmap::create(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.row(y) + x * 4;
      q[0] = static_cast<std::uint8_t>((x * 13 + y * 7) % 256);
      q[1] = static_cast<std::uint8_t>(x % 8 < 4 ? 240 : 20);
      q[2] = static_cast<std::uint8_t>(y % 6 < 3 ? 200 : 40);
      q[3] = 255;
    }
  return p;
}

inline std::array<std::uint8_t, 4> px(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* q = p.row(y) + std::size_t{x} * 4;
  return {q[0], q[1], q[2], q[3]};
}

inline CursorEvent move(double t, double x, double y, std::string type = "move") {
  CursorEvent e;
  e.timestamp = t;
  e.x = x;
  e.y = y;
  e.type = std::move(type);
  return e;
}

}  // namespace kestrova::render::test_kit
