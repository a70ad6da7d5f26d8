#pragma once
// Content detection: the dominant colour of an image's one-pixel border, and the first and last rows and
// columns that hold anything else, so a capture on a wide flat margin can be trimmed to a 10-pixel margin.
// The same border histogram gives the inset band's edge colour. Pure functions, any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "app/render/pixmap.h"

namespace kestrova::render {

enum class PixelAlpha : std::uint8_t { Straight, Premultiplied };

struct ImageView {
  const std::uint8_t* data = nullptr;  // red, green, blue, alpha; rows without padding
  std::uint32_t width = 0, height = 0;
  PixelAlpha alpha = PixelAlpha::Straight;
};

struct ContentInsets {
  std::uint32_t top = 0, right = 0, bottom = 0, left = 0;
  friend bool operator==(const ContentInsets&, const ContentInsets&) = default;
};

// The editor's cached copy of the insets that `balance` trims.
struct FrameInsets {
  bool enabled = false;
  float left = 0, top = 0, right = 0, bottom = 0;
  // (width - left - right, height - top - bottom) when enabled and not ignored; else unchanged.
  [[nodiscard]] std::pair<double, double> inner_size(double width, double height, bool ignore) const;
};

// Counts and first-insertion order of straight (red, green, blue) colours; alpha is not part of the key.
class ColorHistogram {
 public:
  void add(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // "#rrggbb" of the highest count, ties to the colour met first; none when empty.
  [[nodiscard]] std::optional<std::string> dominant_color() const;

 private:
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>, std::pair<std::uint32_t, std::uint32_t>>
      entries_;  // colour -> (count, insertion order)
  std::uint32_t next_order_ = 0;
};

// Adds the region's pixels with alpha above 0, in row order, as straight colours.
void count_region_colors(const ImageView& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                         std::uint32_t height, ColorHistogram& histogram);

[[nodiscard]] std::optional<ContentInsets> detect_content_insets(const ImageView& image);
// The two entry points: straight RGBA images (the editor) and premultiplied pixmaps (the export).
[[nodiscard]] std::optional<ContentInsets> detect_content_insets_rgba(const std::uint8_t* data,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height);
[[nodiscard]] std::optional<ContentInsets> detect_content_insets_pixmap(PixmapView pixmap);

// The most frequent colour of the one-pixel border of the pixmap's region inside `insets` (the whole
// pixmap without them); none when the insets leave nothing or no pixel counts.
[[nodiscard]] std::optional<std::string> sample_edge_color(
    PixmapView pixmap, std::optional<ContentInsets> insets = std::nullopt);

// The editor's content bounds: the insets `balance` trims and the inset band's edge colour found for them.
struct ContentBoundsCache {
  FrameInsets insets;
  std::optional<std::string> edge_color;
};

// What the editor runs when it opens, after undo, after a crop and when its wallpaper changes: with `balance`
// off the insets are disabled and the edge colour forgotten; with it on and no insets cached, detection runs
// on the straight RGBA image, and found content enables them (the edge colour forgotten). Nothing found
// leaves them disabled, so the next refresh detects again.
void refresh_content_bounds(ContentBoundsCache& cache, bool balance, const std::uint8_t* rgba,
                            std::uint32_t width, std::uint32_t height);

// None when `balance` is off; the cached result when there is one; else detection on the pixmap.
[[nodiscard]] std::optional<ContentInsets> preview_content_insets(bool balance,
                                                                  const std::optional<ContentInsets>& cached,
                                                                  PixmapView pixmap);

}  // namespace kestrova::render
