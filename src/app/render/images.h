#pragma once
// Pictures entering the raster pipeline: decoded from bytes, a data URL or a file path (platform/image does
// the codecs, the budget and the colour profile), converted to premultiplied pixmaps, shared through a small
// cache that its owner keeps (`RenderCaches`), and converted back to straight BGRA display images, tiled
// above 16384 pixels a side. Any thread; the cache holds its lock only to search and insert, never while
// decoding.

#include <QImage>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/render/pixmap.h"
#include "platform/image/image_codecs.h"

namespace kestrova::render {

using DecodedImage = platform::DecodedImage;
using ImageDecodeError = platform::ImageDecodeError;

// Straight RGBA, 4 bytes a pixel, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct ConvertedPixmap {
  Pixmap pixmap;
  bool opaque = true;  // no pixel had alpha below 255
};

// One frame of BGRA bytes (QImage::Format_ARGB32 on this little-endian machine, straight, unless the image
// says Format_ARGB32_Premultiplied), with an id that is never reused in the process.
struct DisplayImage {
  std::shared_ptr<const QImage> image;
  std::uint64_t id = 0;
};

struct DisplayTile {
  DisplayImage image;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;  // the tile's own rectangle in the whole picture
  std::uint32_t offset_x = 0, offset_y = 0;           // where that rectangle starts inside the tile image
};

[[nodiscard]] std::expected<DecodedImage, ImageDecodeError> decode_image_from_memory(
    std::span<const std::uint8_t> bytes, bool for_editor = false);
// A regular file only: anything else (a FIFO, a device) fails at once instead of blocking.
[[nodiscard]] std::expected<DecodedImage, ImageDecodeError> decode_image_file(const std::string& path,
                                                                              bool for_editor = false);
// Everything after the first "base64," as standard Base64; else the text is a file path. None on any failure.
[[nodiscard]] std::optional<DecodedImage> decode_image_data_url(std::string_view text);

// Decoded pictures named by a data URL (keyed by the text's SHA-256) or a path (keyed by its modification
// time): two at most, within 24 MiB (a larger one is kept alone), the most recently used first. Any thread.
class ImageCache {
 public:
  ImageCache();
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  struct State;  // images.cpp
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

[[nodiscard]] std::shared_ptr<const Pixmap> decode_image_cached(ImageCache& cache, std::string_view text);
[[nodiscard]] std::optional<Pixmap> decode_image_cached_copy(ImageCache& cache, std::string_view text);
void clear_image_cache(ImageCache& cache);

[[nodiscard]] std::optional<ConvertedPixmap> rgba_to_pixmap(const RgbaImage& image);
[[nodiscard]] std::optional<Pixmap> rgba_to_pixmap_opt(const RgbaImage& image);
[[nodiscard]] std::optional<ConvertedPixmap> image_to_pixmap(const DecodedImage& image);
// Straightens: min(255, (c × 255 + a / 2) / a).
[[nodiscard]] RgbaImage pixmap_to_rgba(const Pixmap& pixmap);

[[nodiscard]] DisplayImage demultiply_rgba_to_bgra_parallel(const Pixmap& pixmap);

// Straight RGBA pixels as a straight display image, and whether every pixel is opaque.
struct StraightDisplayImage {
  DisplayImage image;  // a null image when it cannot be allocated
  bool opaque = false;
};
// `rgba` holds `width` × `height` pixels, rows packed. Converted in row bands on the render workers: most of
// a 4K picture's conversion is the page faults of the new image, which spread over them too. `into`, when
// it is a Format_ARGB32 image of that size, is filled instead of a new one (its pages may be in already).
[[nodiscard]] StraightDisplayImage rgba_to_display_image(std::span<const std::uint8_t> rgba,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::shared_ptr<QImage> into = nullptr);
// Converts the pixmap's pixels in [x0, x1) × [y0, y1) into `image` (at least that large), as the whole
// conversion would: a raster that changed in one place is updated there alone. A Format_ARGB32 image gets
// straight pixels; a Format_ARGB32_Premultiplied one the pixmap's own values, red and blue swapped.
void convert_region_into(const Pixmap& pixmap, QImage& image, std::uint32_t x0, std::uint32_t y0,
                         std::uint32_t x1, std::uint32_t y1);
// An id for an image whose pixels were changed in place, so it is not taken for the one painted before.
[[nodiscard]] std::uint64_t new_display_image_id();
[[nodiscard]] DisplayImage display_image_max_1024(const Pixmap& pixmap);
// Empty when neither side exceeds 16384 pixels.
[[nodiscard]] std::vector<DisplayTile> split_image_tiles(const DisplayImage& image);
// `background` is 0x00BBGGRR; none when any tile cannot be made.
[[nodiscard]] std::optional<std::vector<DisplayTile>> split_pixmap_tiles(const Pixmap& pixmap,
                                                                         std::uint32_t background);

}  // namespace kestrova::render
