/*
 * Searches an 8-bit greyscale image for a QR code and returns its text, or an empty string. After
 * the buffer is checked, lists of strategies run in turn: over the whole image, over crops around
 * grids that were located but gave no text, over the whole image again, and last over a
 * contrast-stretched copy. A strategy either hands the grey pixels straight to the reader or first
 * makes a bitmap with 0 for dark and 255 for light. The first usable payload ends the search.
 * Regions gathered by the first pass decide the crops, and those from the stretched pass decide
 * whether the whole search is repeated.
 */
#include "common/qrcode/qr_detect.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "common/qrcode/qr_reader.h"
#include "common/text/utf8.h"

namespace kestrova {
namespace {

constexpr std::uint32_t kMinBlockRange = 25;  // a block with less spread than this holds no edge
constexpr std::uint32_t kNeighbourhood = 5;   // thresholds average a 5 × 5 neighbourhood of block levels

std::size_t pixel_count(QrGreyView image) {
  return std::size_t{image.width} * image.height;
}

// Per-block thresholds of the Block strategies; none when the image is too small for `n`.
struct BlockThresholds {
  std::uint32_t n = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint32_t> values;  // rows × columns

  // Blocks are n pixels high, so with n = 8 the pixel rows 8 to 15 share the second row of
  // thresholds.
  [[nodiscard]] const std::uint32_t* row_of(std::uint32_t y) const {
    return values.data() + (y / n) * columns;
  }
};

std::optional<BlockThresholds> block_thresholds(QrGreyView image, std::uint32_t n) {
  const std::uint32_t w = image.width, h = image.height;
  // Guarantees at least five blocks each way, which the clamped 5 × 5 window below depends on. The
  // product is taken in 64 bits so that a huge n cannot wrap and pass the test.
  if (n == 0 || std::min(w, h) < std::uint64_t{kNeighbourhood} * n) return std::nullopt;
  BlockThresholds out;
  out.n = n;
  // Rounds up so that leftover pixels get a block too: 103 pixels with n = 8 give 13 columns.
  out.columns = (w + n - 1) / n;
  out.rows = (h + n - 1) / n;
  const std::uint32_t cols = out.columns, rows = out.rows;

  std::vector<std::uint32_t> levels(std::size_t{cols} * rows);
  std::vector<std::uint32_t> sum(cols), lo(cols), hi(cols);
  std::vector<std::uint32_t> left(cols);
  // The last block is shifted back to stay a full n wide: for w = 103 and n = 8 it starts at 95,
  // not 96. Its mean can then be divided by n * n like the others.
  for (std::uint32_t bx = 0; bx < cols; ++bx) left[bx] = std::min(bx * n, w - n);  // edge blocks overlap

  for (std::uint32_t by = 0; by < rows; ++by) {
    const std::uint32_t top = std::min(by * n, h - n);
    std::fill(sum.begin(), sum.end(), 0u);
    std::fill(lo.begin(), lo.end(), 255u);
    std::fill(hi.begin(), hi.end(), 0u);
    // Goes through the pixels line by line and keeps running figures per block column, so a whole
    // row of blocks is measured in one sweep in memory order.
    for (std::uint32_t r = 0; r < n; ++r) {
      const std::uint8_t* line = image.pixels + std::size_t{top + r} * w;
      for (std::uint32_t bx = 0; bx < cols; ++bx) {
        const std::uint8_t* p = line + left[bx];
        std::uint32_t s = 0, mn = lo[bx], mx = hi[bx];
        for (std::uint32_t k = 0; k < n; ++k) {
          const std::uint32_t v = p[k];
          s += v;
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        }
        sum[bx] += s;
        lo[bx] = mn;
        hi[bx] = mx;
      }
    }
    for (std::uint32_t bx = 0; bx < cols; ++bx) {
      std::uint32_t level;
      if (hi[bx] - lo[bx] >= kMinBlockRange) {
        level = sum[bx] / (n * n);
      } else {
        // A flat block: assume light background unless its neighbours say it lies inside a dark area.
        level = lo[bx] / 2;
        // Blocks are visited row by row, so these three levels are already settled; the first row
        // and column have no such neighbours and keep half their minimum. With all three
        // neighbours at 100, a flat block of 40 gets level 100 and comes out dark, while a flat
        // block of 200 keeps 100 and comes out light.
        if (bx > 0 && by > 0) {
          const std::uint32_t above = levels[std::size_t{by - 1} * cols + bx];
          const std::uint32_t before = levels[std::size_t{by} * cols + bx - 1];
          const std::uint32_t diagonal = levels[std::size_t{by - 1} * cols + bx - 1];
          const std::uint32_t neighbours = (above + 2 * before + diagonal) / 4;
          if (lo[bx] < neighbours) level = neighbours;
        }
      }
      levels[std::size_t{by} * cols + bx] = level;
    }
  }

  // Summed-area table of the levels, so each 5 × 5 neighbourhood costs four lookups.
  const std::size_t stride = std::size_t{cols} + 1;
  // The additional row and column of zeros lets windows touching the top or left edge use the same
  // formula as the others.
  std::vector<std::uint64_t> area(stride * (rows + 1), 0);
  for (std::uint32_t by = 0; by < rows; ++by) {
    std::uint64_t running = 0;
    for (std::uint32_t bx = 0; bx < cols; ++bx) {
      running += levels[std::size_t{by} * cols + bx];
      area[(by + 1) * stride + bx + 1] = area[by * stride + bx + 1] + running;
    }
  }
  out.values.resize(levels.size());
  constexpr std::uint32_t half = kNeighbourhood / 2;
  for (std::uint32_t by = 0; by < rows; ++by) {
    // Near an edge the window is moved inwards rather than cut, so it always holds 25 blocks and
    // the fixed divisor is right. Block row 0 uses centre 2, which averages rows 0 to 4.
    const std::uint32_t cy = std::clamp(by, half, rows - 1 - half);
    for (std::uint32_t bx = 0; bx < cols; ++bx) {
      const std::uint32_t cx = std::clamp(bx, half, cols - 1 - half);
      const std::size_t x0 = cx - half, x1 = cx + half + 1, y0 = cy - half, y1 = cy + half + 1;
      // The subtractions may pass below zero midway; unsigned arithmetic wraps, and the final
      // addition brings back the exact sum.
      const std::uint64_t total =
          area[y1 * stride + x1] - area[y0 * stride + x1] - area[y1 * stride + x0] + area[y0 * stride + x0];
      out.values[std::size_t{by} * cols + bx] =
          static_cast<std::uint32_t>(total / (kNeighbourhood * kNeighbourhood));
    }
  }
  return out;
}

std::vector<std::uint8_t> apply_block_thresholds(QrGreyView image, const BlockThresholds& t) {
  std::vector<std::uint8_t> out(pixel_count(image));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.pixels + std::size_t{y} * image.width;
    std::uint8_t* dst = out.data() + std::size_t{y} * image.width;
    const std::uint32_t* thresholds = t.row_of(y);
    for (std::uint32_t x0 = 0, bx = 0; x0 < image.width; x0 += t.n, ++bx) {
      const std::uint32_t x1 = std::min(x0 + t.n, image.width);
      const std::uint32_t threshold = thresholds[bx];
      // A pixel equal to the threshold counts as dark, the same convention as in the Otsu bitmap
      // and the row check.
      for (std::uint32_t x = x0; x < x1; ++x) dst[x] = in[x] <= threshold ? 0 : 255;
    }
  }
  return out;
}

// Whether some row changes between dark and light at least four times under the block thresholds.
bool some_row_has_structure(QrGreyView image, const BlockThresholds& t) {
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.pixels + std::size_t{y} * image.width;
    const std::uint32_t* thresholds = t.row_of(y);
    bool previous = in[0] <= thresholds[0];
    std::uint32_t changes = 0;
    for (std::uint32_t x = 1; x < image.width; ++x) {
      const bool dark = in[x] <= thresholds[x / t.n];
      if (dark != previous) {
        // A line through the middle of a QR finder pattern crosses dark, light, dark, light, dark,
        // which is four changes even without a light margin around it.
        if (++changes >= 4) return true;
        previous = dark;
      }
    }
  }
  return false;
}

// Bounding box of the grid's corners, cut to the image, with x1 and y1 exclusive. Corners spanning
// x = -3 to 49 in an image 40 wide give x0 = 0 and x1 = 40. A grid wholly past the right or bottom
// edge leaves an empty box and yields none.
std::optional<QrRegion> region_of(const QrGrid& grid, std::uint32_t width, std::uint32_t height) {
  std::int64_t min_x = std::numeric_limits<std::int64_t>::max(), min_y = min_x;
  std::int64_t max_x = 0, max_y = 0;
  for (const QrPoint& p : grid.corners) {
    const std::int64_t x = std::max<std::int64_t>(p.x, 0), y = std::max<std::int64_t>(p.y, 0);
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  }
  QrRegion r;
  r.x0 = static_cast<std::uint32_t>(std::min<std::int64_t>(width, min_x));
  r.y0 = static_cast<std::uint32_t>(std::min<std::int64_t>(height, min_y));
  r.x1 = static_cast<std::uint32_t>(std::min<std::int64_t>(width, max_x + 1));
  r.y1 = static_cast<std::uint32_t>(std::min<std::int64_t>(height, max_y + 1));
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return std::nullopt;
  return r;
}

std::uint64_t area_of(const QrRegion& r) {
  // Needs x1 > x0 and y1 > y0, or the unsigned differences would wrap; region_of returns no other
  // kind of region.
  return std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0);
}

// Keeps at most kMaxQrRegions, skipping one that mostly covers a region already held.
void collect_region(std::vector<QrRegion>& regions, const QrRegion& candidate) {
  if (regions.size() >= kMaxQrRegions) return;
  for (const QrRegion& held : regions) {
    const std::uint32_t ix0 = std::max(held.x0, candidate.x0), iy0 = std::max(held.y0, candidate.y0);
    const std::uint32_t ix1 = std::min(held.x1, candidate.x1), iy1 = std::min(held.y1, candidate.y1);
    const std::uint64_t overlap = (ix1 > ix0 && iy1 > iy0) ? std::uint64_t{ix1 - ix0} * (iy1 - iy0) : 0;
    // Three quarters of the smaller area, in whole numbers: for areas 100 and 400, an overlap of
    // 75 gives 300 >= 300 and drops the candidate. The region held first stays, even if the new
    // one is larger.
    if (4 * overlap >= 3 * std::min(area_of(held), area_of(candidate))) return;
  }
  regions.push_back(candidate);
}

// Empty or non-UTF-8 content counts as no payload, so the caller goes on searching and may still
// keep the grid's region for a crop.
std::optional<std::string> payload_of(const QrGrid& grid) {
  if (!grid.decoded || grid.bytes.empty()) return std::nullopt;
  std::string text(grid.bytes.begin(), grid.bytes.end());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Needs at least one pixel, because it reads the first one before anything else.
std::string detect_in(QrGreyView image) {
  const std::size_t count = pixel_count(image);
  const std::uint8_t first = image.pixels[0];
  if (std::all_of(image.pixels, image.pixels + count, [first](std::uint8_t v) { return v == first; }))
    return {};

  std::vector<QrRegion> regions;
  if (auto payload = try_qr_strategies(image, kQrFullImagePass, &regions)) return std::move(*payload);

  // Crops around grids that did not decode, never more pixels in all than the whole image.
  std::uint64_t budget = count;
  for (const QrRegion& r : regions) {
    // A quarter of the longer side is added all round, so a 40 × 36 region gets 10 pixels on each
    // side, less where the image ends.
    const std::uint32_t margin = std::max(r.x1 - r.x0, r.y1 - r.y0) / 4;
    const std::uint32_t x0 = r.x0 > margin ? r.x0 - margin : 0, y0 = r.y0 > margin ? r.y0 - margin : 0;
    const std::uint32_t x1 =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.x1} + margin, image.width));
    const std::uint32_t y1 =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.y1} + margin, image.height));
    const std::uint64_t crop_area = std::uint64_t{x1 - x0} * (y1 - y0);
    // Skips only this crop, since a smaller one later may still fit. With a budget of 10000, crops
    // of 6000, 5000 and 3000 pixels run as the first and the third.
    if (budget < crop_area) continue;
    budget -= crop_area;
    std::vector<std::uint8_t> crop(crop_area);
    for (std::uint32_t y = y0; y < y1; ++y) {
      // Rows are packed without gaps because a view has no stride of its own: its width is also
      // the distance between rows.
      std::memcpy(crop.data() + std::size_t{y - y0} * (x1 - x0),
                  image.pixels + std::size_t{y} * image.width + x0, x1 - x0);
    }
    if (auto payload = try_qr_strategies({crop.data(), x1 - x0, y1 - y0}, kQrCropPass, nullptr)) {
      return std::move(*payload);
    }
  }

  if (auto payload = try_qr_strategies(image, kQrSecondFullPass, nullptr)) return std::move(*payload);

  auto stretched = stretch_contrast(image);
  if (!stretched) return {};
  // Borrows the buffer of `stretched`, which therefore has to stay alive through the repeated
  // search below.
  const QrGreyView stretched_view{stretched->data(), image.width, image.height};
  std::vector<QrRegion> stretched_regions;
  if (auto payload = try_qr_strategies(stretched_view, kQrStretchedPass, &stretched_regions)) {
    return std::move(*payload);
  }
  // Grids showed up only after stretching: give the faint image every pass (its range is now full, so
  // this repeat ends without stretching again).
  if (!stretched_regions.empty()) return detect_in(stretched_view);
  return {};
}

}  // namespace

// Otsu's method: picks the level that best separates dark from light, by the largest variance
// between the two groups. Running counts and sums make each candidate level constant work. An
// image of a single grey level never has both groups filled, so it gives none.
std::optional<std::uint8_t> otsu_threshold(QrGreyView image) {
  std::array<std::uint64_t, 256> histogram{};
  const std::size_t count = pixel_count(image);
  for (std::size_t i = 0; i < count; ++i) ++histogram[image.pixels[i]];
  double total_sum = 0;
  for (std::uint32_t v = 0; v < 256; ++v)
    total_sum += static_cast<double>(v) * static_cast<double>(histogram[v]);

  const auto total = static_cast<double>(count);
  double dark_count = 0, dark_sum = 0, best = 0;
  std::optional<std::uint8_t> threshold;
  for (std::uint32_t t = 0; t < 256; ++t) {
    dark_count += static_cast<double>(histogram[t]);
    dark_sum += static_cast<double>(t) * static_cast<double>(histogram[t]);
    if (dark_count == 0) continue;
    const double light_count = total - dark_count;
    if (light_count == 0) break;
    const double difference = dark_sum / dark_count - (total_sum - dark_sum) / light_count;
    const double between = dark_count * light_count * difference * difference;
    // Strictly greater, so the lowest of several equal levels wins. For pixels 10, 10, 200, 200
    // every level from 10 to 199 scores 2 * 2 * 190 * 190 = 144400, and 10 is returned.
    if (between > best) {
      best = between;
      threshold = static_cast<std::uint8_t>(t);
    }
  }
  return threshold;
}

// Spreads a narrow range of greys over 0 to 255 and gives none for a flat image or one already
// spanning 128 levels or more. With greys from 100 to 150, 125 becomes 25 * 255 / 50 = 127. The
// image must not be empty, since the minimum and maximum are dereferenced.
std::optional<std::vector<std::uint8_t>> stretch_contrast(QrGreyView image) {
  const std::size_t count = pixel_count(image);
  const auto [lo_it, hi_it] = std::minmax_element(image.pixels, image.pixels + count);
  const std::uint32_t lo = *lo_it, range = static_cast<std::uint32_t>(*hi_it) - lo;
  if (range == 0 || range >= 128) return std::nullopt;
  std::array<std::uint8_t, 256> table{};
  for (std::uint32_t v = lo; v <= lo + range; ++v)
    table[v] = static_cast<std::uint8_t>((v - lo) * 255 / range);
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = table[image.pixels[i]];
  return out;
}

// None means there is no bitmap to read: the reader takes the grey pixels itself, the image is
// flat or too small for the blocks, or the row check found too little structure.
std::optional<std::vector<std::uint8_t>> binarize_for_qr(QrGreyView image, QrStrategy strategy) {
  switch (strategy.kind) {
    case QrStrategy::Kind::ReaderDefault:
      return std::nullopt;
    case QrStrategy::Kind::Otsu: {
      const auto threshold = otsu_threshold(image);
      if (!threshold) return std::nullopt;
      std::vector<std::uint8_t> out(pixel_count(image));
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = image.pixels[i] <= *threshold ? 0 : 255;
      return out;
    }
    case QrStrategy::Kind::Block:
    case QrStrategy::Kind::CheckedBlock: {
      const auto thresholds = block_thresholds(image, strategy.block_size);
      if (!thresholds) return std::nullopt;
      if (strategy.kind == QrStrategy::Kind::CheckedBlock && !some_row_has_structure(image, *thresholds)) {
        return std::nullopt;
      }
      return apply_block_thresholds(image, *thresholds);
    }
  }
  return std::nullopt;
}

// Runs the strategies in the order given and stops at the first usable payload. Regions of grids
// without one are added to `regions` across all strategies; a null pointer turns this off, as for
// the crops, which are not cropped again.
std::optional<std::string> try_qr_strategies(QrGreyView image, std::span<const QrStrategy> strategies,
                                             std::vector<QrRegion>* regions) {
  for (const QrStrategy& strategy : strategies) {
    std::vector<QrGrid> grids;
    if (strategy.kind == QrStrategy::Kind::ReaderDefault) {
      grids = read_qr_grids(image.pixels, image.width, image.height, QrReaderInput::Grey);
    } else {
      const auto bitmap = binarize_for_qr(image, strategy);
      if (!bitmap) continue;
      grids = read_qr_grids(bitmap->data(), image.width, image.height, QrReaderInput::DarkLight);
    }
    for (const QrGrid& grid : grids) {
      if (auto payload = payload_of(grid)) return payload;
      if (regions == nullptr) continue;
      if (auto region = region_of(grid, image.width, image.height)) collect_region(*regions, *region);
    }
  }
  return std::nullopt;
}

// Checks the buffer so that the steps behind it can rely on a non-empty image. An empty result
// stands both for unusable input and for no code found.
std::string detect_qr_payload(const std::uint8_t* grey, std::size_t size, std::uint32_t width,
                              std::uint32_t height) {
  if (grey == nullptr || width == 0 || height == 0) return {};
  const std::uint64_t needed = std::uint64_t{width} * height;
  // The first test matters where size_t is narrower than 64 bits. A buffer larger than needed is
  // accepted and its tail ignored.
  if (needed > std::numeric_limits<std::size_t>::max() || size < needed) return {};
  return detect_in({grey, width, height});
}

}  // namespace kestrova
