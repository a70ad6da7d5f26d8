// libFuzzer target: grabs of any size, content and byte length fed to judge_scroll_frame. Besides the
// sanitizers' checks, the frames it keeps must always describe an image of the height it reports.
//
// Input: width, height, step and grab count, then per grab an offset into a page made of the rest of the
// input, a mutation and a flag for a buffer of the wrong length.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/scroll/scroll_stitch.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

// The height the kept frames give, with the writer's rules (every trim must fit in its frame).
bool frames_consistent(const kestrova::ScrollCaptureState& s) {
  if (s.frames.empty()) return s.stitched_height == 0;
  std::uint64_t height = 0;
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    const auto& f = s.frames[i];
    const std::uint64_t overlap = i == 0 ? 0 : f.overlap;
    if (overlap > f.height || f.trim > f.height - overlap) return false;
    height += f.height - overlap - f.trim;
  }
  return height == s.stitched_height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::uint64_t w = 1 + in.next() % 40;
  const std::uint64_t h = 1 + in.next() % 40;
  kestrova::ScrollCaptureState state;
  state.step_px = in.next() % 48;
  const int grabs = 1 + in.next() % 8;
  const std::size_t page_start = in.at + static_cast<std::size_t>(grabs) * 4;
  const std::size_t page_bytes = size > page_start ? size - page_start : 0;
  // A page of 4-byte pixels drawn from few colours, so rows repeat and overlaps exist.
  auto page_pixel = [&](std::uint64_t index, std::uint8_t* out) {
    const std::uint8_t v = page_bytes ? data[page_start + index % page_bytes] : 0;
    out[0] = static_cast<std::uint8_t>((v & 3) * 85);
    out[1] = static_cast<std::uint8_t>(((v >> 2) & 3) * 85);
    out[2] = static_cast<std::uint8_t>(((v >> 4) & 1) * 255);
    out[3] = 255;
  };
  for (int g = 0; g < grabs; ++g) {
    const std::uint64_t offset = in.next();
    const std::uint8_t mutation = in.next();
    const std::uint8_t footer = in.next() % 8;
    const std::uint8_t flags = in.next();
    std::vector<std::uint8_t> pixels(w * h * 4);
    for (std::uint64_t y = 0; y < h; ++y) {
      // The bottom `footer` rows stay put, like a fixed footer; the rest scrolls with the offset.
      const std::uint64_t page_row = y + footer >= h ? 100000 + y : offset + y;
      for (std::uint64_t x = 0; x < w; ++x) page_pixel(page_row * w + x, &pixels[(y * w + x) * 4]);
    }
    if (mutation & 1) pixels[(mutation >> 1) % pixels.size()] ^= 0x55;
    if (flags & 1) pixels.resize(pixels.size() - (flags >> 1) % pixels.size());
    const std::uint64_t gw = (flags & 2) ? w + 1 : w;
    const std::size_t before = state.frames.size();
    const auto outcome = kestrova::judge_scroll_frame(state, std::move(pixels), gw, h);
    const bool appended = outcome == kestrova::ScrollFrameOutcome::Appended;
    if (state.frames.size() != before + (appended ? 1 : 0)) __builtin_trap();
    bool whole = true;
    for (const auto& f : state.frames) whole &= f.pixels.size() == f.width * f.height * 4 && f.width == w;
    if (whole && !frames_consistent(state)) __builtin_trap();
    if (state.unchanged_count > 0 && appended) __builtin_trap();
  }
  return 0;
}
