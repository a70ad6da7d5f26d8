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
