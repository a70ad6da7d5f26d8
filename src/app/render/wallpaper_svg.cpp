/*
 * Turns the built-in SVG artworks into pixels and keeps the ones made for the screen. A request
 * through the cache turns a height hint into a raster size, looks up the id and height, and on a
 * miss runs the rasteriser, converts the result for display and stores it. The rasteriser can also
 * be called directly at an exact size, and then it neither reads nor fills a cache. It draws the
 * picture in horizontal bands, one per worker, straight into one shared pixmap. The artwork table,
 * the table of parsed sizes and the render counter are shared by the whole process, while the
 * cached rasters belong to the cache object passed in.
 */
#include "app/render/wallpaper_svg.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/render/canvas.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova {
namespace {

// Each artwork: a full-size gradient rectangle and a few translucent shapes. Gradient coordinates are
// fractions of the box (the default object bounding box units).
constexpr std::array<BuiltinWallpaperSvg, 14> kWallpapers{{
    {"crimson-wave", "Crimson Wave",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#7f1d1d"/><stop offset="0.5" stop-color="#dc2626"/><stop offset="1" stop-color="#fca5a5"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 420 C160 360 320 500 480 430 C620 370 720 400 800 380 L800 600 L0 600 Z" fill="#450a0a" fill-opacity="0.35"/>
<path d="M0 300 C180 240 300 360 500 300 C640 260 720 280 800 250 L800 330 C700 360 620 330 500 370 C320 430 160 320 0 380 Z" fill="#ffffff" fill-opacity="0.12"/>
</svg>)svg"},
    {"forest-glow", "Forest Glow",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><radialGradient id="g" cx="0.3" cy="0.7" r="0.9"><stop offset="0" stop-color="#4ade80"/><stop offset="0.5" stop-color="#166534"/><stop offset="1" stop-color="#052e16"/></radialGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 480 C200 420 360 540 560 470 C680 430 760 450 800 440 L800 600 L0 600 Z" fill="#022c22" fill-opacity="0.4"/>
</svg>)svg"},
    {"violet-dune", "Violet Dune",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#1e1b4b"/><stop offset="0.5" stop-color="#6366f1"/><stop offset="1" stop-color="#f472b6"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 450 C150 380 300 420 420 470 C560 530 680 430 800 410 L800 600 L0 600 Z" fill="#1e1b4b" fill-opacity="0.35"/>
<path d="M0 520 C200 470 380 560 600 500 C700 475 760 490 800 480 L800 600 L0 600 Z" fill="#312e81" fill-opacity="0.3"/>
<circle cx="620" cy="160" r="90" fill="#fbbf24" fill-opacity="0.25"/>
<circle cx="180" cy="200" r="60" fill="#22d3ee" fill-opacity="0.2"/>
</svg>)svg"},
    {"ocean-depth", "Ocean Depth",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#0c4a6e"/><stop offset="0.5" stop-color="#0369a1"/><stop offset="1" stop-color="#0ea5e9"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 0 L800 0 L800 120 C640 180 480 90 320 140 C200 178 90 150 0 170 Z" fill="#ffffff" fill-opacity="0.12"/>
<path d="M0 360 C200 320 400 400 600 350 C700 325 760 335 800 330" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="2"/>
</svg>)svg"},
    {"rose-garden", "Rose Garden",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><radialGradient id="g" cx="0.5" cy="0.3" r="0.8"><stop offset="0" stop-color="#fdf2f8"/><stop offset="0.5" stop-color="#f472b6"/><stop offset="1" stop-color="#831843"/></radialGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 470 C180 430 340 520 520 470 C660 432 740 460 800 450 L800 600 L0 600 Z" fill="#500724" fill-opacity="0.35"/>
</svg>)svg"},
    {"amber-ridge", "Amber Ridge",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="1" x2="1" y2="0"><stop offset="0" stop-color="#0f172a"/><stop offset="0.6" stop-color="#ea580c"/><stop offset="1" stop-color="#fde68a"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 430 L140 360 L260 410 L400 320 L540 400 L660 350 L800 420 L800 600 L0 600 Z" fill="#0f172a" fill-opacity="0.45"/>
<path d="M0 250 C220 200 420 280 800 190" fill="none" stroke="#fef3c7" stroke-opacity="0.35" stroke-width="3"/>
<path d="M0 290 C240 250 460 320 800 240" fill="none" stroke="#fef3c7" stroke-opacity="0.2" stroke-width="2"/>
</svg>)svg"},
    {"mint-frost", "Mint Frost",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#f0fdfa"/><stop offset="0.5" stop-color="#5eead4"/><stop offset="1" stop-color="#0f766e"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M420 0 C500 90 620 120 800 110" fill="none" stroke="#134e4a" stroke-opacity="0.15" stroke-width="4"/>
</svg>)svg"},
    {"electric-kite", "Electric Kite",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#0f172a"/><stop offset="0.5" stop-color="#2563eb"/><stop offset="1" stop-color="#22d3ee"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 470 C200 400 420 520 800 420" fill="none" stroke="#ffffff" stroke-opacity="0.4" stroke-width="3"/>
</svg>)svg"},
    {"slate-minimal", "Slate Minimal",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#f8fafc"/><stop offset="0.5" stop-color="#94a3b8"/><stop offset="1" stop-color="#1e293b"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 500 C220 450 420 540 620 490 C720 465 770 480 800 475 L800 600 L0 600 Z" fill="#0f172a" fill-opacity="0.3"/>
</svg>)svg"},
    {"nebula-threads", "Nebula Threads",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><radialGradient id="g" cx="0.2" cy="0.8" r="1"><stop offset="0" stop-color="#1d4ed8"/><stop offset="0.6" stop-color="#0f172a"/><stop offset="1" stop-color="#020617"/></radialGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 200 C200 120 400 320 800 160" fill="none" stroke="#f472b6" stroke-opacity="0.45" stroke-width="3"/>
<path d="M0 300 C240 220 440 400 800 260" fill="none" stroke="#22d3ee" stroke-opacity="0.4" stroke-width="3"/>
<path d="M0 400 C260 320 480 480 800 360" fill="none" stroke="#a78bfa" stroke-opacity="0.4" stroke-width="3"/>
</svg>)svg"},
    {"golden-hour", "Golden Hour",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="1" x2="0" y2="0"><stop offset="0" stop-color="#1c1917"/><stop offset="0.4" stop-color="#b45309"/><stop offset="0.7" stop-color="#fbbf24"/><stop offset="1" stop-color="#fef3c7"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 490 C200 440 380 530 580 480 C700 450 760 470 800 465 L800 600 L0 600 Z" fill="#0c0a09" fill-opacity="0.45"/>
<path d="M0 380 C220 330 440 420 800 350" fill="none" stroke="#fde68a" stroke-opacity="0.5" stroke-width="3"/>
</svg>)svg"},
    {"lavender-mist", "Lavender Mist",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><radialGradient id="g" cx="0.7" cy="0.3" r="0.9"><stop offset="0" stop-color="#f5f3ff"/><stop offset="0.5" stop-color="#c4b5fd"/><stop offset="1" stop-color="#4c1d95"/></radialGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 420 C240 360 460 470 800 380" fill="none" stroke="#ffffff" stroke-opacity="0.45" stroke-width="2"/>
</svg>)svg"},
    {"terra-mosaic", "Terra Mosaic",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#fef3c7"/><stop offset="0.5" stop-color="#fb923c"/><stop offset="1" stop-color="#1f2937"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
</svg>)svg"},
    {"arctic-aurora", "Arctic Aurora",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="800" height="600" viewBox="0 0 800 600">
<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#0f172a"/><stop offset="0.5" stop-color="#1e3a5f"/><stop offset="1" stop-color="#0c4a6e"/></linearGradient></defs>
<rect x="0" y="0" width="800" height="600" fill="url(#g)"/>
<path d="M0 220 C200 140 420 300 800 170" fill="none" stroke="#4ade80" stroke-opacity="0.3" stroke-width="40"/>
<path d="M0 280 C220 210 440 350 800 240" fill="none" stroke="#22d3ee" stroke-opacity="0.25" stroke-width="36"/>
<path d="M0 340 C240 280 460 400 800 310" fill="none" stroke="#a78bfa" stroke-opacity="0.22" stroke-width="32"/>
</svg>)svg"},
}};

constexpr std::size_t kMaxCachedRasters = 47;  // cleared whole when a new raster would exceed it
// Limits the rasters made through the cache only; `rasterize_wallpaper_svg` has wider limits of
// its own. At four bytes a pixel, an 8192 × 8192 raster takes 256 MiB.
constexpr std::uint32_t kMaxRasterSide = 8192;

// Counts finished rasters, not bands and not cache hits, across all caches and direct calls.
// Clearing a cache leaves it as it is.
std::atomic<std::uint64_t> g_render_count{0};

// A linear search by exact id; null when nothing matches. The pointer leads into `kWallpapers`, so
// it stays valid for the whole run, and the rasteriser subtracts the table's start from it to get
// the artwork's index.
const BuiltinWallpaperSvg* find_wallpaper(std::string_view id) {
  // By reference: the address of a copy would dangle on return and would be useless for working
  // out the index.
  for (const auto& w : kWallpapers)
    if (w.id == id) return &w;
  return nullptr;
}

// The view-box size of each artwork that parses, by its place in `kWallpapers`; checked once. Trivially
// destroyed, so a thread still rasterising while the process exits never reads a dead table.
using ParsedSizes = std::array<std::optional<QSizeF>, kWallpapers.size()>;
// Breaks the build if the element type ever gains a destructor that has to run at exit.
static_assert(std::is_trivially_destructible_v<ParsedSizes>);
// The first call parses all the artworks, so the first raster of the process bears that cost;
// later calls only read the table.
const ParsedSizes& parsed_sizes() {
  // The language runs this initialiser once even when several threads arrive together; the others
  // wait for it. After that the table is constant and needs no lock.
  static const ParsedSizes sizes = [] {
    ParsedSizes out{};
    for (std::size_t i = 0; i < kWallpapers.size(); ++i) {
      const std::string_view svg = kWallpapers[i].svg;
      // `fromRawData` borrows the bytes without copying them, which holds here because the SVG
      // texts are string literals that live as long as the program.
      QSvgRenderer renderer(QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())));
      // An artwork that does not parse keeps an empty slot, which sends the rasteriser down its
      // own parsing path.
      if (renderer.isValid()) out[i] = renderer.viewBoxF().size();
    }
    return out;
  }();
  return sizes;
}

// Rounds a wished length up to whole pixels within 1 to `kMaxRasterSide`: 200.4 gives 201, 0 gives
// 1 and 10667 gives 8192.
std::uint32_t raster_side(double value) {
  // NaN, infinities, negative values and zero must be caught before the cast below, since
  // converting a value that does not fit an unsigned integer is undefined.
  if (!std::isfinite(value) || value < 1) return 1;
  return static_cast<std::uint32_t>(std::min<double>(std::ceil(value), kMaxRasterSide));
}

}  // namespace

// Defined here so that the header needs neither the map nor the mutex.
struct WallpaperSvgCache::State {
  std::mutex mutex;
  // Keyed by artwork id and raster height. The width is left out because it is derived from the
  // height, so equal keys mean equal sizes.
  std::map<std::pair<std::string, std::uint32_t>, render::DisplayImage> entries;  // guarded by mutex
};

WallpaperSvgCache::WallpaperSvgCache() : state_(std::make_unique<State>()) {}
// Must stay in this file: `unique_ptr` needs the complete `State` to delete it, and the header
// only declares that type.
WallpaperSvgCache::~WallpaperSvgCache() = default;

// The span views the static table in its written order, so callers may keep it, and the string
// views in it, for the whole run.
std::span<const BuiltinWallpaperSvg> builtin_wallpaper_svgs() {
  return kWallpapers;
}

bool is_builtin_wallpaper_svg(std::string_view id) {
  return find_wallpaper(id) != nullptr;
}

std::optional<render::Pixmap> rasterize_wallpaper_svg(std::string_view id, std::uint32_t width,
                                                      std::uint32_t height) {
  const BuiltinWallpaperSvg* wallpaper = find_wallpaper(id);
  if (wallpaper == nullptr || width == 0 || height == 0) return std::nullopt;
  // `QImage` takes its sizes as `int`, and a row is four bytes a pixel, so the width is held to a
  // quarter of the range (536870911) to keep the row's byte count within it too.
  if (width > static_cast<std::uint32_t>(INT32_MAX / 4) || height > static_cast<std::uint32_t>(INT32_MAX))
    return std::nullopt;
  const QByteArray text =
      QByteArray::fromRawData(wallpaper->svg.data(), static_cast<qsizetype>(wallpaper->svg.size()));
  QSizeF tree_size;
  // The index is valid because `find_wallpaper` returned an element of this same array. The stored
  // size spares a parse on this thread; each band worker below still parses for itself.
  if (const auto& parsed = parsed_sizes()[static_cast<std::size_t>(wallpaper - kWallpapers.data())]) {
    tree_size = *parsed;
  } else {
    QSvgRenderer renderer(text);
    if (!renderer.isValid()) return std::nullopt;
    tree_size = renderer.viewBoxF().size();
  }
  // Written as a negated test so that a NaN size is refused along with zero and negative ones. The
  // size serves only this check; the drawing is stretched to the requested box whatever its
  // proportions.
  if (!(tree_size.width() > 0 && tree_size.height() > 0)) return std::nullopt;
  auto pixmap = render::Pixmap::create(width, height);
  if (!pixmap) return std::nullopt;

  const unsigned count = std::max(1u, render::render_thread_count(width, height));
  // Rounded up so that the bands cover every row: 1000 rows on 3 workers give bands of 334, 334
  // and 332.
  const std::uint32_t band = (height + count - 1) / count;
  platform::run_scoped_workers(count, [&](std::size_t i) {
    const std::uint32_t top = static_cast<std::uint32_t>(i) * band;
    // Rounding up can leave late workers without rows: 10 rows on 8 workers make bands of 2, so
    // the sixth worker would start at row 10 and stops here.
    if (top >= height) return;
    const std::uint32_t rows = std::min(band, height - top);
    // Wraps this band's rows of the pixmap without copying, so painting lands directly in the
    // result. The bands do not overlap, which is why the workers write without a lock.
    QImage image(pixmap->row(top), static_cast<int>(width), static_cast<int>(rows), qsizetype{width} * 4,
                 QImage::Format_RGBA8888_Premultiplied);
    QSvgRenderer renderer(text);  // one per worker: a renderer is not shared between threads
    // Declared after the image so that it is destroyed first; a painter must finish before its
    // paint device goes away.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shifts the full picture up by the rows above this band. Each worker renders the artwork at
    // its whole size and the band's image clips it, so shapes and gradients continue across the
    // seams.
    painter.translate(0, -static_cast<double>(top));
    renderer.render(&painter, QRectF(0, 0, width, height));
  });
  // Reached once per raster, after the workers' call returns; the refusals above leave the count
  // alone.
  ++g_render_count;
  return pixmap;
}

// Looks up, renders without the lock, then stores. Two threads that miss the same key at once both
// render it; each returns its own image and the later one to store replaces the other.
std::optional<render::DisplayImage> render_wallpaper_svg_cached(WallpaperSvgCache& rasters,
                                                                std::string_view id, float height_hint) {
  if (!is_builtin_wallpaper_svg(id)) return std::nullopt;
  // A hint of 300 gives a raster of 800 × 600, and one of 100.5 gives 268 × 201. From a height of
  // 6144 upwards the width stays at 8192.
  const std::uint32_t height = raster_side(2.0 * double{height_hint});
  const std::uint32_t width = raster_side(std::ceil(static_cast<double>(height) * 800.0 / 600.0));
  auto key = std::make_pair(std::string(id), height);
  WallpaperSvgCache::State& cache = rasters.state();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  auto pixmap = rasterize_wallpaper_svg(id, width, height);
  if (!pixmap) return std::nullopt;
  render::DisplayImage image = render::demultiply_rgba_to_bgra_parallel(*pixmap);
  // A failed conversion is not stored, so the next request for the same key tries again.
  if (!image.image || image.image->isNull()) return std::nullopt;
  std::lock_guard lock(cache.mutex);
  // Done before the insertion, so the new raster survives the clearing.
  if (cache.entries.size() > kMaxCachedRasters) cache.entries.clear();
  cache.entries.insert_or_assign(std::move(key), image);
  return image;
}

// Takes a const cache and still locks it: `state()` is const but hands out a mutable reference.
std::size_t wallpaper_svg_cache_size(const WallpaperSvgCache& rasters) {
  WallpaperSvgCache::State& cache = rasters.state();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

std::uint64_t wallpaper_svg_render_count() {
  return g_render_count.load();
}

// Does not stop a raster already being made on another thread; that one is stored once it is
// finished, even after this returns.
void clear_wallpaper_svg_cache(WallpaperSvgCache& rasters) {
  WallpaperSvgCache::State& cache = rasters.state();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace kestrova
