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

namespace {

// Each picture pixel along one axis covers source [from[i], end(i)): the square's share, at least one.
std::uint32_t band_end(const std::vector<std::uint32_t>& from, std::uint32_t i) {
  return std::max(from[i + 1], from[i] + 1);
}

// The rounded mean (sum + count / 2) / count of a sum of `count` bytes, by a multiplication: three
// divisions per picture pixel cost more than the whole read of the frame. Exact while count < 2^20, far
// beyond any band of a camera frame; larger counts divide.
class Mean {
 public:
  void count(std::uint32_t count) {
    if (count == count_) return;
    count_ = count;
    inverse_ = ((std::uint64_t{1} << kShift) + count - 1) / count;
  }
  std::uint8_t operator()(std::uint32_t sum) const {
    const std::uint64_t rounded = std::uint64_t{sum} + count_ / 2;
    if (count_ >= (1u << 20)) return static_cast<std::uint8_t>(rounded / count_);
    return static_cast<std::uint8_t>((rounded * inverse_) >> kShift);
  }

 private:
  static constexpr int kShift = 48;
  std::uint32_t count_ = 0;
  std::uint64_t inverse_ = 0;
};

// One picture row: the band's source rows summed per byte into `columns` (a plain loop over contiguous
// bytes the compiler vectorises), then each picture pixel sums its columns and rounds the mean. `Sum`
// must hold a band's height times 255.
template <class Sum>
void paint_picture_row(const std::uint8_t* first_row, std::size_t stride, std::uint32_t rows,
                       std::uint32_t square, const std::vector<std::uint32_t>& from, Mirror mirror,
                       std::vector<Sum>& columns, std::uint8_t* dst) {
  const std::size_t bytes = std::size_t{square} * 4;
  Sum* __restrict sums = columns.data();
  std::fill_n(sums, bytes, Sum{0});
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* __restrict row = first_row + r * stride;
    for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<Sum>(sums[i] + row[i]);
  }
  const auto p = static_cast<std::uint32_t>(from.size() - 1);
  Mean mean;
  for (std::uint32_t px = 0; px < p; ++px) {
    const std::uint32_t sx0 = from[px], sx1 = band_end(from, px);
    std::uint32_t b = 0, g = 0, r = 0;
    for (std::uint32_t sx = sx0; sx < sx1; ++sx) {
      b += sums[sx * 4];
      g += sums[sx * 4 + 1];
      r += sums[sx * 4 + 2];
    }
    mean.count(rows * (sx1 - sx0));
    std::uint8_t* to = dst + std::size_t{mirror == Mirror::Yes ? p - 1 - px : px} * 4;
    to[0] = mean(b);
    to[1] = mean(g);
    to[2] = mean(r);
  }
}

}  // namespace

CapturedPixels paint_preview(const PreviewFrame* frame, const PreviewGeometry& g, Mirror mirror) {
  const auto side = static_cast<std::uint32_t>(g.side);
  CapturedPixels out{
      std::make_unique<std::uint8_t[]>(std::size_t{side} * side * 4), {0, 0, g.side, g.side}, side, side};
  for (std::size_t i = 0; i < out.byte_size(); i += 4) out.pixels[i + 3] = 0xFF;  // opaque black
  if (!frame || !frame->pixels || frame->width == 0 || frame->height == 0) return out;
  const std::size_t stride = std::size_t{frame->width} * 4;
  if (frame->length < stride * frame->height || frame->pixels->size() < frame->length) return out;
  const auto p = static_cast<std::uint32_t>(std::max(g.picture, 0));
  if (p == 0) return out;

  // The largest centred square, box-filtered: each picture pixel is the rounded mean of the source
  // pixels it covers. Only the square's rows are read, each once, straight from the shared frame.
  const std::uint32_t square = std::min(frame->width, frame->height);
  const std::uint32_t x0 = (frame->width - square) / 2;
  const std::uint32_t y0 = (frame->height - square) / 2;
  std::vector<std::uint32_t> from(p + 1);
  for (std::uint32_t i = 0; i <= p; ++i) from[i] = static_cast<std::uint32_t>(std::uint64_t{i} * square / p);
  const std::uint32_t tallest = (square + p - 1) / p;
  std::vector<std::uint16_t> narrow;
  std::vector<std::uint32_t> wide;
  // 16-bit sums take twice the bytes per instruction; a band of more than 257 rows needs 32 bits.
  if (tallest <= 0xFFFF / 255) {
    narrow.resize(std::size_t{square} * 4);
  } else {
    wide.resize(std::size_t{square} * 4);
  }
  const std::uint8_t* src = frame->pixels->data() + std::size_t{y0} * stride + std::size_t{x0} * 4;
  for (std::uint32_t py = 0; py < p; ++py) {
    const std::uint32_t sy0 = from[py];
    const std::uint32_t rows = band_end(from, py) - sy0;
    std::uint8_t* dst = out.row(static_cast<std::uint32_t>(g.margin) + py) + std::size_t(g.margin) * 4;
    if (!narrow.empty()) {
      paint_picture_row(src + sy0 * stride, stride, rows, square, from, mirror, narrow, dst);
    } else {
      paint_picture_row(src + sy0 * stride, stride, rows, square, from, mirror, wide, dst);
    }
  }
  return out;
}

}  // namespace kestrova
