/*
 * Finds how much flat margin surrounds the content of an image. The one-pixel border is counted
 * into a histogram, its most frequent colour is taken as the background, and rows and columns are
 * then scanned inwards from each side until one holds a clearly different pixel. Pixels of both
 * alpha kinds pass through the same straightening step, so the editor's images and the export's
 * pixmaps share one detector. The histogram also gives the edge colour of a region that has
 * already been trimmed.
 */
#include "app/render/color_detection.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/render/canvas.h"
#include "app/render/color_text.h"

namespace kestrova::render {
namespace {

constexpr std::uint32_t kKeptMargin = 10;
// Applied to each channel by itself: a difference of 30 still counts as background, 31 does not.
constexpr int kChannelTolerance = 30;

// A pixel as a straight colour: straight input is premultiplied (truncating) first, so both kinds of input
// straighten the same bytes.
std::array<std::uint8_t, 4> straight_pixel(const ImageView& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.data + (std::size_t{y} * image.width + x) * 4;
  const unsigned a = p[3];
  if (a == 0) return {0, 0, 0, 0};
  if (a == 255) return {p[0], p[1], p[2], 255};
  std::array<std::uint8_t, 4> out{0, 0, 0, static_cast<std::uint8_t>(a)};
  for (int c = 0; c < 3; ++c) {
    unsigned v = p[c];
    // Straight 200 at alpha 128 becomes 200 * 128 / 255 = 100, and the next line turns that into
    // (25500 + 64) / 128 = 199, the value the premultiplied form would give. The cap at 255 there
    // covers premultiplied input whose channel exceeds its alpha.
    if (image.alpha == PixelAlpha::Straight) v = v * a / 255;
    out[c] = static_cast<std::uint8_t>(std::min(255u, (v * 255 + a / 2) / a));
  }
  return out;
}

// The two full rows take the corners, so the side columns leave out their first and last pixel.
// Both w and h must be at least 1, and the test on h also keeps h - 2 from wrapping.
void count_border(const ImageView& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                  ColorHistogram& histogram) {
  count_region_colors(image, x, y, w, 1, histogram);
  count_region_colors(image, x, y + h - 1, w, 1, histogram);
  if (h >= 3) {
    count_region_colors(image, x, y + 1, 1, h - 2, histogram);
    count_region_colors(image, x + w - 1, y + 1, 1, h - 2, histogram);
  }
}

}  // namespace

// The result is not clamped: 400 wide with insets of 40 and 40 gives 320, while insets larger than
// the size give a negative number.
std::pair<double, double> FrameInsets::inner_size(double width, double height, bool ignore) const {
  if (ignore || !enabled) return {width, height};
  return {width - (double{left} + right), height - (double{top} + bottom)};
}

void ColorHistogram::add(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // try_emplace leaves an existing entry as it is, so a colour keeps the order number of its first
  // appearance and the counter moves on only for new colours.
  auto [it, inserted] = entries_.try_emplace({r, g, b}, 0u, next_order_);
  if (inserted) ++next_order_;
  ++it->second.first;
}

std::optional<std::string> ColorHistogram::dominant_color() const {
  const decltype(entries_)::value_type* best = nullptr;
  // The map is walked in order of colour value, not of insertion, so ties have to be settled by
  // the stored order number.
  for (const auto& e : entries_) {
    if (best == nullptr || e.second.first > best->second.first ||
        (e.second.first == best->second.first && e.second.second < best->second.second))
      best = &e;
  }
  if (best == nullptr) return std::nullopt;
  // Seven characters and the terminating zero.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", std::get<0>(best->first), std::get<1>(best->first),
                std::get<2>(best->first));
  return std::string(text);
}

void count_region_colors(const ImageView& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                         std::uint32_t height, ColorHistogram& histogram) {
  // The region is clipped at the image's right and bottom edges; a start outside the image adds
  // nothing.
  for (std::uint32_t j = y; j < y + height && j < image.height; ++j)
    for (std::uint32_t i = x; i < x + width && i < image.width; ++i) {
      const auto px = straight_pixel(image, i, j);
      if (px[3] != 0) histogram.add(px[0], px[1], px[2]);
    }
}

std::optional<ContentInsets> detect_content_insets(const ImageView& image) {
  const std::uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || image.data == nullptr) return std::nullopt;
  ColorHistogram histogram;
  count_border(image, 0, 0, w, h, histogram);
  const auto dominant = histogram.dominant_color();
  // A border whose pixels are all fully transparent leaves the histogram empty, so there is no
  // background to compare with.
  if (!dominant) return std::nullopt;
  const auto bg = color_bytes(parse_color_or(*dominant, Rgba{0, 0, 0, 1}));
  // When either side exceeds 1000, each line is sampled at every second pixel, but the lines
  // themselves are still tested one by one.
  const std::uint32_t step = (w <= 1000 && h <= 1000) ? 1 : 2;

  auto differs = [&](std::uint32_t x, std::uint32_t y) {
    const auto px = straight_pixel(image, x, y);
    // Pixels less than about half opaque count as background whatever their colour.
    if (px[3] < 128) return false;
    for (int c = 0; c < 3; ++c)
      if (std::abs(int{px[c]} - int{bg[c]}) > kChannelTolerance) return true;
    return false;
  };
  auto row_differs = [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < w; x += step)
      if (differs(x, y)) return true;
    return false;
  };
  auto column_differs = [&](std::uint32_t x) {
    for (std::uint32_t y = 0; y < h; y += step)
      if (differs(x, y)) return true;
    return false;
  };

  // top = h and left = w stand for nothing found, since no real row or column has those numbers.
  std::uint32_t top = h, bottom_row = 0, left = w, right_column = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    if (row_differs(y)) {
      top = y;
      break;
    }
  const bool any_row = top < h;
  if (any_row)
    for (std::uint32_t y = h; y-- > 0;)
      if (row_differs(y)) {
        bottom_row = y;
        break;
      }
  for (std::uint32_t x = 0; x < w; ++x)
    if (column_differs(x)) {
      left = x;
      break;
    }
  const bool any_column = left < w;
  if (any_column)
    for (std::uint32_t x = w; x-- > 0;)
      if (column_differs(x)) {
        right_column = x;
        break;
      }
  // One direction can succeed alone when sampling skips pixels: with a step of 2, a lone mark at
  // (5, 4) is seen by column 5 but not by row 4. The direction without a find is then left
  // untrimmed.
  if (!any_row && !any_column) return std::nullopt;

  // A margin of 50 gives 40 to trim, and one of 10 or less gives 0. The found flag is needed
  // because the start values would otherwise read as huge margins.
  auto trim = [](bool found, std::uint32_t margin) {
    return found && margin >= kKeptMargin ? margin - kKeptMargin : 0;
  };
  ContentInsets out{trim(any_row, top), trim(any_column, w - 1 - right_column),
                    trim(any_row, h - 1 - bottom_row), trim(any_column, left)};
  if (out == ContentInsets{}) return std::nullopt;
  return out;
}

std::optional<ContentInsets> detect_content_insets_rgba(const std::uint8_t* data, std::uint32_t width,
                                                        std::uint32_t height) {
  return detect_content_insets({data, width, height, PixelAlpha::Straight});
}

std::optional<ContentInsets> detect_content_insets_pixmap(PixmapView pixmap) {
  return detect_content_insets({pixmap.data, pixmap.width, pixmap.height, PixelAlpha::Premultiplied});
}

std::optional<std::string> sample_edge_color(PixmapView pixmap, std::optional<ContentInsets> insets) {
  if (pixmap.data == nullptr) return std::nullopt;
  const ContentInsets in = insets.value_or(ContentInsets{});
  // Summed in 64 bits so that large insets cannot wrap and slip past the size test, which also
  // turns away an empty pixmap.
  const std::uint64_t horizontal = std::uint64_t{in.left} + in.right;
  const std::uint64_t vertical = std::uint64_t{in.top} + in.bottom;
  if (horizontal >= pixmap.width || vertical >= pixmap.height) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(pixmap.width - horizontal);
  const auto h = static_cast<std::uint32_t>(pixmap.height - vertical);
  ColorHistogram histogram;
  count_border({pixmap.data, pixmap.width, pixmap.height, PixelAlpha::Premultiplied}, in.left, in.top, w, h,
               histogram);
  return histogram.dominant_color();
}

void refresh_content_bounds(ContentBoundsCache& cache, bool balance, const std::uint8_t* rgba,
                            std::uint32_t width, std::uint32_t height) {
  if (!balance) {
    cache.insets.enabled = false;
    cache.edge_color.reset();
    return;
  }
  // Enabled insets end the call before the pixels are read, so they stay until a call with balance
  // off disables them.
  if (cache.insets.enabled) return;
  const auto found = detect_content_insets_rgba(rgba, width, height);
  if (!found) return;
  cache.insets = FrameInsets{true, static_cast<float>(found->left), static_cast<float>(found->top),
                             static_cast<float>(found->right), static_cast<float>(found->bottom)};
  // The old edge colour belonged to a region with other bounds.
  cache.edge_color.reset();
}

std::optional<ContentInsets> preview_content_insets(bool balance, const std::optional<ContentInsets>& cached,
                                                    PixmapView pixmap) {
  if (!balance) return std::nullopt;
  if (cached) return cached;
  return detect_content_insets_pixmap(pixmap);
}

}  // namespace kestrova::render
