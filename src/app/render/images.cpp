/*
 * Turns encoded pictures into premultiplied RGBA pixmaps, and pixmaps or straight RGBA into
 * QImages for display. Text holding either inline base64 data or a file path is decoded to
 * straight RGBA, premultiplied, and kept in a small mutex-guarded cache that hands out shared,
 * read-only pixmaps. On the way to display, rows are divided into bands among workers, which swap
 * red and blue and undo the premultiplication where the target format needs it. Pictures too long
 * on a side are cut into tiles that overlap by one pixel. Display images made here take their ids
 * from one process-wide counter.
 */
#include "app/render/images.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <variant>

#include "app/render/canvas.h"
#include "app/render/raster_lru.h"
#include "app/video/frame_pixels.h"
#include "platform/crypto/primitives.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

constexpr std::uint64_t kCacheBudget = 25165824;  // 24 MiB
constexpr std::uint32_t kTileSide = 8192;
// Both sides must be within this for a picture to stay whole. At 16385 wide it becomes three
// columns, the last one pixel wide.
constexpr std::uint32_t kMaxWholeSide = 16384;

// Stands for inline data by hash and length, so the cache need not hold the long text itself.
struct DigestKey {
  platform::Digest256 digest;
  std::size_t length;
  friend bool operator==(const DigestKey&, const DigestKey&) = default;
};
// The modification time is part of the key, so a file rewritten with a new time misses its old
// entry and is decoded again.
struct PathKey {
  std::string path;
  std::int64_t mtime_ns;
  friend bool operator==(const PathKey&, const PathKey&) = default;
};
using CacheKey = std::variant<DigestKey, PathKey>;

constexpr std::string_view kBase64Marker = "base64,";

// The hash covers the whole text, prefix included, so the same payload behind two prefixes makes
// two entries. Without a modification time there is no key, and the caller gives up before trying
// to decode.
std::optional<CacheKey> cache_key(std::string_view text) {
  if (text.find(kBase64Marker) != std::string_view::npos)
    return DigestKey{platform::sha256(platform::as_bytes(text)), text.size()};
  auto mtime = platform::regular_file_mtime(std::string(text));
  if (!mtime) return std::nullopt;
  return PathKey{std::string(text), *mtime};
}

// Pre-increment makes the first id 1, and the atomic keeps ids distinct when images are made on
// several threads.
std::uint64_t next_display_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

struct ImageCache::State {
  std::mutex mutex;
  // Guarded by mutex.
  ByteLru<CacheKey, std::shared_ptr<const Pixmap>, SharedBytes, OneBucket<CacheKey>> entries{
      {.budget = kCacheBudget, .max_entries = 2, .oversize = Oversize::KeptAlone}};
};

ImageCache::ImageCache() : state_(std::make_unique<State>()) {}
// Defined here, after State is complete, because destroying a unique_ptr to it needs the full
// type.
ImageCache::~ImageCache() = default;

std::expected<DecodedImage, ImageDecodeError> decode_image_from_memory(std::span<const std::uint8_t> bytes,
                                                                       bool for_editor) {
  return platform::decode_image_bytes(bytes, for_editor);
}

std::expected<DecodedImage, ImageDecodeError> decode_image_file(const std::string& path, bool for_editor) {
  auto bytes = platform::read_regular_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return platform::decode_image_bytes(*bytes, for_editor);
}

// Tests for the same marker as `cache_key`, so key and decoder agree on whether the text is data
// or a path. Read, base64 and decode errors all collapse to nullopt.
std::optional<DecodedImage> decode_image_data_url(std::string_view text) {
  if (auto at = text.find(kBase64Marker); at != std::string_view::npos) {
    auto bytes = platform::base64_decode(text.substr(at + kBase64Marker.size()));
    if (!bytes) return std::nullopt;
    auto image = decode_image_from_memory(*bytes);
    return image ? std::optional(std::move(*image)) : std::nullopt;
  }
  auto image = decode_image_file(std::string(text));
  return image ? std::optional(std::move(*image)) : std::nullopt;
}

// The key is taken before the file is read. If the file changes in between, the newer pixels are
// stored under the older time, and the next call, seeing the newer time, decodes again; the
// reverse order could keep stale pixels under a current key.
std::shared_ptr<const Pixmap> decode_image_cached(ImageCache& images, std::string_view text) {
  auto key = cache_key(text);
  if (!key) return nullptr;
  ImageCache::State& cache = images.state();
  {
    // Held for the lookup but not for the decoding below, so a slow picture does not block other
    // callers. Two threads missing the same key may therefore both decode it.
    std::lock_guard lock(cache.mutex);
    if (auto hit = cache.entries.find(*key)) return *hit;
  }
  auto decoded = decode_image_data_url(text);
  if (!decoded) return nullptr;
  auto converted = image_to_pixmap(*decoded);
  if (!converted) return nullptr;
  auto shared = std::make_shared<const Pixmap>(std::move(converted->pixmap));
  std::lock_guard lock(cache.mutex);
  cache.entries.insert(std::move(*key), shared);
  return shared;
}

// Gives the caller a pixmap of its own to change, as the cached one is shared. nullopt means that
// the decoding or the clone failed.
std::optional<Pixmap> decode_image_cached_copy(ImageCache& images, std::string_view text) {
  auto shared = decode_image_cached(images, text);
  return shared ? shared->clone() : std::nullopt;
}

// Pixmaps already handed out stay valid, since their holders share ownership.
void clear_image_cache(ImageCache& images) {
  ImageCache::State& cache = images.state();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

// Premultiplies straight RGBA and notes whether any pixel was not fully opaque. A zero side is
// raised to 1 for the allocation; no source pixel is then read.
std::optional<ConvertedPixmap> rgba_to_pixmap(const RgbaImage& image) {
  auto pixmap = Pixmap::create(std::max(image.width, 1u), std::max(image.height, 1u));
  if (!pixmap) return std::nullopt;
  const std::size_t n = std::size_t{image.width} * image.height;
  // Must come before the loop, which indexes the source without further checks. Extra bytes are
  // ignored.
  if (image.pixels.size() < n * 4) return std::nullopt;
  bool opaque = true;
  std::uint8_t* out = pixmap->data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    const unsigned a = p[3];
    if (a == 255) {
      std::memcpy(out + i * 4, p, 4);
      continue;
    }
    opaque = false;
    if (a == 0) continue;  // the pixmap is zeroed
    // Rounds down: 200 at alpha 128 gives 25600 / 255 = 100. The result cannot exceed alpha, which
    // premultiplied pixels require.
    for (int c = 0; c < 3; ++c) out[i * 4 + c] = static_cast<std::uint8_t>(p[c] * a / 255);
    out[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  return ConvertedPixmap{std::move(*pixmap), opaque};
}

std::optional<Pixmap> rgba_to_pixmap_opt(const RgbaImage& image) {
  auto converted = rgba_to_pixmap(image);
  return converted ? std::optional(std::move(converted->pixmap)) : std::nullopt;
}

std::optional<ConvertedPixmap> image_to_pixmap(const DecodedImage& image) {
  return rgba_to_pixmap(RgbaImage{image.width, image.height, image.to_rgba8()});
}

RgbaImage pixmap_to_rgba(const Pixmap& pixmap) {
  // Composed frames are mostly opaque, where premultiplied and straight agree: copied as they are, then only
  // the other pixels straightened (a transparent one becomes all zero). A block at a time, so the scan reads
  // what the copy just brought into the cache instead of the whole frame again from memory.
  const std::uint8_t* p = pixmap.data();
  const std::size_t size = pixmap.byte_size();
  RgbaImage out{pixmap.width(), pixmap.height(), {}};
  out.pixels.reserve(size);
  // Reads the source but writes into `out`, so the range must have been appended already.
  const auto straighten = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; k += 4) {
      const unsigned a = p[k + 3];
      if (a == 255) continue;
      for (std::size_t c = 0; c < 3; ++c) out.pixels[k + c] = unpremultiply_channel(p[k + c], a);
    }
  };
  constexpr std::uint64_t kAlphas = 0xFF000000FF000000u;  // two pixels' alpha bytes
  constexpr std::size_t kBlock = std::size_t{16} << 10;   // a multiple of 8
  for (std::size_t from = 0; from < size; from += kBlock) {
    const std::size_t to = std::min(size, from + kBlock);
    out.pixels.insert(out.pixels.end(), p + from, p + to);  // within the reserve: a plain copy
    // An odd pixel count leaves one pixel outside the pairs: a last block of 12 bytes has one
    // pair, and its final 4 bytes go to the call after the loop.
    const std::size_t pairs = from + (to - from) / 8 * 8;
    for (std::size_t i = from; i < pairs; i += 8) {
      std::uint64_t two = 0;
      std::memcpy(&two, p + i, 8);
      if ((two & kAlphas) != kAlphas) straighten(i, i + 8);
    }
    straighten(pairs, to);
  }
  return out;
}

// Converts the half-open rectangle from (x0, y0) to (x1, y1), at the same coordinates in both
// images and clipped to both. The image must have 32-bit pixels; any format but
// ARGB32_Premultiplied is written as straight ARGB.
void convert_region_into(const Pixmap& pixmap, QImage& image, std::uint32_t x0, std::uint32_t y0,
                         std::uint32_t x1, std::uint32_t y1) {
  x1 = std::min({x1, pixmap.width(), static_cast<std::uint32_t>(std::max(image.width(), 0))});
  y1 = std::min({y1, pixmap.height(), static_cast<std::uint32_t>(std::max(image.height(), 0))});
  if (x0 >= x1 || y0 >= y1) return;
  const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
  auto straighten_rows = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t y = from; y < to; ++y) {
      const std::uint8_t* s = pixmap.row(y) + std::size_t{x0} * 4;
      std::uint8_t* d = image.scanLine(static_cast<int>(y)) + std::size_t{x0} * 4;
      for (std::uint32_t x = x0; x < x1; ++x, s += 4, d += 4) {
        const unsigned a = s[3];
        if (a == 0) {
          std::memset(d, 0, 4);
        } else if (a == 255) {
          // Blue, green, red, alpha in memory is 0xAARRGGBB as a little-endian word. Opaque pixels
          // need no division.
          d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
        } else {
          d[0] = unpremultiply_channel(s[2], a), d[1] = unpremultiply_channel(s[1], a),
          d[2] = unpremultiply_channel(s[0], a);
          d[3] = static_cast<std::uint8_t>(a);
        }
      }
    }
  };
  // Premultiplied RGBA bytes read as a little-endian word are 0xAABBGGRR; the display wants 0xAARRGGBB.
  auto swap_rows = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t y = from; y < to; ++y) {
      const std::uint8_t* s = pixmap.row(y) + std::size_t{x0} * 4;
      auto* d = reinterpret_cast<std::uint32_t*>(image.scanLine(static_cast<int>(y))) + x0;
      for (std::uint32_t x = 0; x < x1 - x0; ++x) {
        std::uint32_t v = 0;
        std::memcpy(&v, s + std::size_t{x} * 4, 4);
        // Alpha and green stay in place while the outer two colours trade: 0x80112233 becomes
        // 0x80332211.
        d[x] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      }
    }
  };
  auto convert_rows = [&](std::uint32_t from, std::uint32_t to) {
    premultiplied ? swap_rows(from, to) : straighten_rows(from, to);
  };
  const std::uint32_t h = y1 - y0;
  const unsigned n = render_thread_count(x1 - x0, h);
  if (n < 2) {
    convert_rows(y0, y1);
    return;
  }
  // Detach once here: scanLine on a shared image would copy it from every worker.
  (void)image.bits();
  // Rounding up can need fewer bands than threads, so the count is worked out again from `per`.
  // Nine rows over 8 threads give 2 rows a band and 5 bands; a band of index 5 would start past
  // the end.
  const std::uint32_t per = (h + n - 1) / n;
  platform::run_scoped_workers((h + per - 1) / per, [&](std::size_t i) {
    const std::uint32_t from = y0 + static_cast<std::uint32_t>(i) * per;
    convert_rows(from, std::min(y1, from + per));
  });
}

// Draws on the same counter as the images made here, so the two kinds never share an id.
std::uint64_t new_display_image_id() {
  return next_display_id();
}

// If the QImage cannot be allocated, the result holds a null image, still with an id.
DisplayImage demultiply_rgba_to_bgra_parallel(const Pixmap& pixmap) {
  const std::uint32_t w = pixmap.width(), h = pixmap.height();
  auto image = std::make_shared<QImage>(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
  if (!image->isNull()) convert_region_into(pixmap, *image, 0, 0, w, h);
  return {std::move(image), next_display_id()};
}

// Source and target are both straight, so swapping red and blue is enough. `into` is written over
// when its format and size match, saving an allocation; the result gets a new id even then, which
// tells the new content from the old.
StraightDisplayImage rgba_to_display_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::shared_ptr<QImage> into) {
  const bool fits = into && into->format() == QImage::Format_ARGB32 &&
                    into->width() == static_cast<int>(width) && into->height() == static_cast<int>(height);
  auto image = fits ? std::move(into)
                    : std::make_shared<QImage>(static_cast<int>(width), static_cast<int>(height),
                                               QImage::Format_ARGB32);
  // A zero width or height also ends here, as its QImage is null; with no rows, `per` below would
  // be 0 and divide by zero.
  if (image->isNull() || rgba.size() < std::size_t{width} * height * 4) return {{}, false};
  const unsigned n = render_thread_count(width, height);
  const std::uint32_t per = (height + n - 1) / n;
  // One byte per band lets workers write their results without a lock. A vector<bool> would pack
  // neighbouring flags into shared memory and make those writes race.
  std::vector<std::uint8_t> band_opaque((height + per - 1) / per, 1);
  // Taken once before the workers start, because bits() may detach a shared image.
  std::uint8_t* const bits = image->bits();
  const auto stride = static_cast<std::size_t>(image->bytesPerLine());
  platform::run_scoped_workers(band_opaque.size(), [&](std::size_t band) {
    const auto from = static_cast<std::uint32_t>(band) * per, to = std::min(height, from + per);
    // ANDed with each pixel, so one alpha below 255 clears a bit of the top byte for good, with no
    // branch in the inner loop.
    std::uint32_t alpha = 0xFF000000u;
    for (std::uint32_t y = from; y < to; ++y) {
      const std::uint8_t* s = rgba.data() + std::size_t{y} * width * 4;
      auto* d = reinterpret_cast<std::uint32_t*>(bits + y * stride);
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t v = 0;
        std::memcpy(&v, s + std::size_t{x} * 4, 4);
        alpha &= v;
        d[x] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      }
    }
    band_opaque[band] = (alpha & 0xFF000000u) == 0xFF000000u ? 1 : 0;
  });
  const bool opaque = std::ranges::all_of(band_opaque, [](std::uint8_t o) { return o != 0; });
  return {{std::move(image), next_display_id()}, opaque};
}

// Shrinks so that the longer side is 1024, and never enlarges: 4000x3000 becomes 1024x768. The
// short side is held to at least 1, since 10000x3 would round to 0.
DisplayImage display_image_max_1024(const Pixmap& pixmap) {
  const double longer = std::max(pixmap.width(), pixmap.height());
  if (longer <= 1024) return demultiply_rgba_to_bgra_parallel(pixmap);
  const auto tw = static_cast<std::uint32_t>(std::max(1.0, std::round(1024 / longer * pixmap.width())));
  const auto th = static_cast<std::uint32_t>(std::max(1.0, std::round(1024 / longer * pixmap.height())));
  auto canvas = Canvas::create(tw, th);
  if (!canvas) return {std::make_shared<QImage>(), next_display_id()};
  // Each axis has its own scale, taken from the rounded size, so the picture fills the canvas
  // exactly.
  canvas->transform = Transform::from_scale(static_cast<float>(tw) / static_cast<float>(pixmap.width()),
                                            static_cast<float>(th) / static_cast<float>(pixmap.height()));
  canvas->draw_image(pixmap.view(), 0, 0, static_cast<float>(pixmap.width()),
                     static_cast<float>(pixmap.height()));
  return demultiply_rgba_to_bgra_parallel(std::move(*canvas).into_pixmap());
}

namespace {

// x, y, width and height are the area the tile covers in the picture, without overlap. The offsets
// say where that area begins inside the tile's own image.
struct TileRect {
  std::uint32_t x, y, width, height, offset_x, offset_y;
  std::uint32_t src_x, src_y, src_width, src_height;  // the tile image's rectangle, overlap included
};

// Empty when the picture can stay whole. For a width of 20000 there are 3 columns, 8192, 8192 and
// 3616 wide; the middle one reads from 8191 and is 8194 wide, taking a pixel from each neighbour.
// Outer edges have no neighbour and get no overlap.
std::vector<TileRect> tile_grid(std::uint32_t w, std::uint32_t h) {
  std::vector<TileRect> tiles;
  if (w <= kMaxWholeSide && h <= kMaxWholeSide) return tiles;
  const std::uint32_t cols = (w + kTileSide - 1) / kTileSide, rows = (h + kTileSide - 1) / kTileSide;
  for (std::uint32_t j = 0; j < rows; ++j)
    for (std::uint32_t i = 0; i < cols; ++i) {
      TileRect t{};
      t.x = i * kTileSide;
      t.y = j * kTileSide;
      t.width = std::min(kTileSide, w - t.x);
      t.height = std::min(kTileSide, h - t.y);
      t.offset_x = i > 0 ? 1 : 0;
      t.offset_y = j > 0 ? 1 : 0;
      t.src_x = t.x - t.offset_x;
      t.src_y = t.y - t.offset_y;
      t.src_width = t.width + t.offset_x + (i + 1 < cols ? 1 : 0);
      t.src_height = t.height + t.offset_y + (j + 1 < rows ? 1 : 0);
      tiles.push_back(t);
    }
  return tiles;
}

}  // namespace

// An empty result means there is no picture, it needs no tiles, or a tile could not be made.
std::vector<DisplayTile> split_image_tiles(const DisplayImage& image) {
  std::vector<DisplayTile> out;
  if (!image.image || image.image->isNull()) return out;
  for (const TileRect& t : tile_grid(static_cast<std::uint32_t>(image.image->width()),
                                     static_cast<std::uint32_t>(image.image->height()))) {
    // A tile is a read-only view into the picture, which it keeps alive: a 4K capture is not held twice.
    auto keep = std::make_unique<std::shared_ptr<const QImage>>(image.image);
    // The stride is that of the whole picture, so each tile row steps over the columns outside it.
    // The start address assumes 4 bytes a pixel. The cleanup function drops the tile's hold on the
    // picture once the tile's data is freed.
    auto tile = std::make_shared<QImage>(
        image.image->constScanLine(static_cast<int>(t.src_y)) + std::size_t{t.src_x} * 4,
        static_cast<int>(t.src_width), static_cast<int>(t.src_height), image.image->bytesPerLine(),
        image.image->format(), [](void* held) { delete static_cast<std::shared_ptr<const QImage>*>(held); },
        keep.get());
    // `keep` still owns the holder here and frees it on this return; ownership passes to the tile
    // only once it exists.
    if (tile->isNull()) return {};
    (void)keep.release();
    out.push_back(
        {{std::move(tile), next_display_id()}, t.x, t.y, t.width, t.height, t.offset_x, t.offset_y});
  }
  return out;
}

// Copies each tile while laying it over `background`, whose lowest byte is red, then green, then
// blue; the top byte is ignored. nullopt means an allocation failed, an empty list that the pixmap
// can stay whole.
std::optional<std::vector<DisplayTile>> split_pixmap_tiles(const Pixmap& pixmap, std::uint32_t background) {
  const unsigned br = background & 0xff, bg = (background >> 8) & 0xff, bb = (background >> 16) & 0xff;
  std::vector<DisplayTile> out;
  for (const TileRect& t : tile_grid(pixmap.width(), pixmap.height())) {
    auto part = Pixmap::create(t.src_width, t.src_height);
    if (!part) return std::nullopt;
    for (std::uint32_t r = 0; r < t.src_height; ++r) {
      const std::uint8_t* s = pixmap.row(t.src_y + r) + std::size_t{t.src_x} * 4;
      std::uint8_t* d = part->row(r);
      for (std::uint32_t x = 0; x < t.src_width; ++x, s += 4, d += 4) {
        const unsigned rest = 255 - s[3];  // destination-over an opaque background
        // Cannot overflow, as a premultiplied channel is at most alpha and the background adds at
        // most 255 - alpha. A channel of 100 at alpha 128 over 255 gives 100 + 127 = 227.
        d[0] = static_cast<std::uint8_t>(s[0] + br * rest / 255);
        d[1] = static_cast<std::uint8_t>(s[1] + bg * rest / 255);
        d[2] = static_cast<std::uint8_t>(s[2] + bb * rest / 255);
        d[3] = 255;
      }
    }
    out.push_back(
        {demultiply_rgba_to_bgra_parallel(*part), t.x, t.y, t.width, t.height, t.offset_x, t.offset_y});
  }
  return out;
}

}  // namespace kestrova::render
