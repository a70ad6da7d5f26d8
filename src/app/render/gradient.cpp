/*
 * Fills a box with either a built-in artwork or a linear gradient, chosen by the background's id.
 * Artwork goes through cached_artwork, which looks in the caller's ArtworkCache and rasterises on
 * a miss; the gradient is built afresh for each paint. Painting, statistics and clearing share one
 * State and take its mutex before touching the entries.
 */
#include "app/render/gradient.h"

#include <QLinearGradient>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include "app/render/color_text.h"
#include "app/render/raster_lru.h"
#include "app/render/wallpaper_svg.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova::render {
namespace {

// The pixel size is part of the key, so the same artwork at two sizes takes two entries.
struct ArtworkKey {
  std::string id;
  ArtworkSize size;
  friend bool operator==(const ArtworkKey&, const ArtworkKey&) = default;
};

constexpr std::size_t kMaxArtworkEntries = 2;

}  // namespace

// Entries are shared pointers, so a raster pushed out or cleared while a paint still uses it lives
// until that paint is done.
struct ArtworkCache::State {
  std::mutex mutex;
  // All guarded by mutex.
  ByteLru<ArtworkKey, std::shared_ptr<const Pixmap>, SharedBytes, OneBucket<ArtworkKey>> entries{
      {.budget = kArtworkCacheBudget, .max_entries = kMaxArtworkEntries}};
  std::uint64_t rasterised = 0;
};

ArtworkCache::ArtworkCache() : state_(std::make_unique<State>()) {}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
ArtworkCache::~ArtworkCache() = default;

namespace {

std::shared_ptr<const Pixmap> cached_artwork(ArtworkCache& artworks, const std::string& id,
                                             ArtworkSize size) {
  ArtworkCache::State& cache = artworks.state();
  ArtworkKey key{id, size};
  {
    std::lock_guard lock(cache.mutex);
    if (auto hit = cache.entries.find(key)) return *hit;
  }
  // Rasterising runs without the lock, so other painters are not held up. Two threads missing the
  // same key may both do the work, and both are counted. A failure is not stored, so the next
  // paint tries again.
  auto raster = rasterize_wallpaper_svg(id, size.width, size.height);
  if (!raster) return nullptr;
  auto shared = std::make_shared<const Pixmap>(std::move(*raster));
  std::lock_guard lock(cache.mutex);
  ++cache.rasterised;
  cache.entries.insert(std::move(key), shared);
  return shared;
}

}  // namespace

std::optional<ArtworkSize> artwork_cover_size(float width, float height) {
  if (!(width > 0 && height > 0)) return std::nullopt;
  // The wider of the two candidates covers both sides: 1920 × 1080 gives max(1920, 1440) = 1920
  // and a height of 1440, while 1000 × 900 gives 1200 × 900.
  const double w = std::max(double{width}, double{height} * 4.0 / 3.0);
  const double h = w * 3.0 / 4.0;
  auto side = [](double v) {
    return std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(v)), 1);
  };
  return ArtworkSize{side(w), side(h)};
}

void paint_video_background(ArtworkCache& artworks, Canvas& canvas, const VideoBackground& background,
                            float width, float height, std::optional<SkipRect> skip) {
  // An infinite box has no centre or diagonal to run a gradient along.
  if (!(width > 0 && height > 0) || !std::isfinite(width) || !std::isfinite(height)) return;
  // A built-in id settles the choice: if its raster fails, nothing is drawn and the colours are
  // not used instead.
  if (is_builtin_wallpaper_svg(background.id)) {
    auto size = artwork_cover_size(width, height);
    if (!size) return;
    auto raster = cached_artwork(artworks, background.id, *size);
    if (raster) canvas.draw_image_cover(raster->view(), width, height, FilterQuality::Bilinear, skip);
    return;
  }
  const std::size_t n = background.colors.size();
  // Besides having nothing to blend, a single colour would make the stop positions below divide by
  // zero.
  if (n < 2) return;
  const double angle = std::isfinite(background.angle) ? background.angle : 0.0;
  // Canvas y grows downwards, so angle 0 becomes -90° and points up. The line reaches half a
  // diagonal either way: in an 800 × 600 box r is 500, and at 90° it runs from x = -100 to 900.
  const double theta = (angle - 90.0) * std::numbers::pi / 180.0;
  const double r = std::hypot(double{width}, double{height}) / 2.0;
  const double cx = width / 2.0, cy = height / 2.0;
  const double dx = std::cos(theta) * r, dy = std::sin(theta) * r;
  QLinearGradient gradient(cx - dx, cy - dy, cx + dx, cy + dy);
  gradient.setSpread(QGradient::PadSpread);
  for (std::size_t i = 0; i < n; ++i) {
    const Rgba c = parse_color_or(background.colors[i], Rgba{0, 0, 0, 0});
    // A non-finite channel becomes 0, since clamp would let NaN through.
    auto ch = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    gradient.setColorAt(static_cast<double>(i) / static_cast<double>(n - 1),
                        QColor::fromRgbF(ch(c.r), ch(c.g), ch(c.b), ch(c.a)));
  }
  QPainterPath box;
  box.addRect(QRectF(0, 0, width, height));
  canvas.fill_path_brush(box, QBrush(gradient));
}

ArtworkCacheStats artwork_cache_stats(const ArtworkCache& artworks) {
  ArtworkCache::State& cache = artworks.state();
  std::lock_guard lock(cache.mutex);
  return {cache.entries.size(), cache.entries.bytes(), cache.rasterised};
}

// The rasterised count is kept, so it goes on rising across clears.
void clear_artwork_cache(ArtworkCache& artworks) {
  ArtworkCache::State& cache = artworks.state();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace kestrova::render
