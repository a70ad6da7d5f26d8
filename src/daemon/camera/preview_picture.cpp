#include "daemon/camera/preview_picture.h"

#include <algorithm>
#include <cstring>

#include "common/geometry/rounded_corner.h"

namespace kestrova {

PreviewGeometry preview_geometry(std::uint32_t dpi) {
  const std::int32_t d = static_cast<std::int32_t>(std::max<std::uint32_t>(dpi, 96));
  auto scale = [d](std::int32_t v) { return d * v / 96; };
  return {scale(270), scale(20), scale(230), scale(130)};
}

ScreenPoint default_preview_place(const std::vector<DisplayInfo>& displays, std::int32_t side) {
  if (displays.empty()) return {100, 100};
  auto chosen = std::ranges::find_if(displays, [](const DisplayInfo& d) { return d.primary; });
  const ScreenRect& r = (chosen != displays.end() ? *chosen : displays.front()).rect;
  return {r.right - side - 32, r.bottom - side - 32};
}

std::vector<ScreenRect> preview_shape(const PreviewGeometry& g) {
  // The rounded square spans (margin, margin) to (margin + picture + 1) exclusive, as a rounded
  // rectangle region built from those corners covers.
  const std::int32_t size = g.picture + 1;
  const std::int32_t radius = std::min(g.corner / 2, size / 2);
  std::vector<ScreenRect> rows;
  for (std::int32_t y = 0; y < size; ++y) {
    const std::int32_t inset = rounded_corner_inset(y, size, radius);
    const ScreenRect row{g.margin + inset, g.margin + y, g.margin + size - inset, g.margin + y + 1};
    if (!rows.empty() && rows.back().left == row.left && rows.back().right == row.right &&
        rows.back().bottom == row.top) {
      rows.back().bottom = row.bottom;
    } else {
      rows.push_back(row);
    }
  }
  return rows;
}

CapturedPixels paint_preview(const PreviewFrame* frame, const PreviewGeometry& g, Mirror mirror) {
  const auto side = static_cast<std::uint32_t>(g.side);
  CapturedPixels out{
      std::make_unique<std::uint8_t[]>(std::size_t{side} * side * 4), {0, 0, g.side, g.side}, side, side};
  for (std::size_t i = 0; i < out.byte_size(); i += 4) out.pixels[i + 3] = 0xFF;  // opaque black
  if (!frame || !frame->pixels || frame->width == 0 || frame->height == 0) return out;
  const std::size_t stride = std::size_t{frame->width} * 4;
  if (frame->length < stride * frame->height || frame->pixels->size() < frame->length) return out;

  // The largest centred square, box-filtered: each picture pixel averages the source pixels it covers.
  const std::uint32_t square = std::min(frame->width, frame->height);
  const std::uint32_t x0 = (frame->width - square) / 2;
  const std::uint32_t y0 = (frame->height - square) / 2;
  const auto p = static_cast<std::uint32_t>(std::max(g.picture, 0));
  std::vector<std::uint32_t> col_from(p + 1);
  for (std::uint32_t i = 0; i <= p; ++i)
    col_from[i] = static_cast<std::uint32_t>(std::uint64_t{i} * square / p);
  const std::uint8_t* src = frame->pixels->data();
  std::vector<std::uint32_t> sums(std::size_t{p} * 3);
  for (std::uint32_t py = 0; py < p; ++py) {
    const std::uint32_t sy0 = col_from[py];
    const std::uint32_t sy1 = std::max(col_from[py + 1], sy0 + 1);
    std::ranges::fill(sums, 0u);
    // Rows first, so the source is read in order.
    for (std::uint32_t sy = sy0; sy < sy1; ++sy) {
      const std::uint8_t* row = src + (y0 + sy) * stride + std::size_t{x0} * 4;
      for (std::uint32_t px = 0; px < p; ++px) {
        const std::uint32_t sx1 = std::max(col_from[px + 1], col_from[px] + 1);
        std::uint32_t b = 0, gr = 0, r = 0;
        for (std::uint32_t sx = col_from[px]; sx < sx1; ++sx) {
          b += row[sx * 4];
          gr += row[sx * 4 + 1];
          r += row[sx * 4 + 2];
        }
        sums[px * 3] += b;
        sums[px * 3 + 1] += gr;
        sums[px * 3 + 2] += r;
      }
    }
    std::uint8_t* dst = out.row(static_cast<std::uint32_t>(g.margin) + py) + std::size_t(g.margin) * 4;
    for (std::uint32_t px = 0; px < p; ++px) {
      const std::uint32_t count = (sy1 - sy0) * (std::max(col_from[px + 1], col_from[px] + 1) - col_from[px]);
      const std::uint32_t to = mirror == Mirror::kYes ? p - 1 - px : px;
      for (int c = 0; c < 3; ++c)
        dst[to * 4 + c] = static_cast<std::uint8_t>((sums[px * 3 + c] + count / 2) / count);
    }
  }
  return out;
}

}  // namespace kestrova
