#pragma once
// The built-in wallpaper artworks: 14 SVG texts on an 800 × 600 view box, kept within SVG Tiny 1.2
// (gradients, paths, opacity), and their rasters.
//
// Any thread. A QSvgRenderer is never shared between threads: each band worker parses its own. The raster
// cache is its owner's (`RenderCaches`), behind one mutex held only to look up and insert, never while
// rendering.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "app/render/images.h"
#include "app/render/pixmap.h"

namespace kestrova {

struct BuiltinWallpaperSvg {
  std::string_view id;
  std::string_view title;
  std::string_view svg;
};

// Rasters of the artworks for the screen, by id and height. Any thread.
class WallpaperSvgCache {
 public:
  WallpaperSvgCache();
  ~WallpaperSvgCache();
  WallpaperSvgCache(const WallpaperSvgCache&) = delete;
  WallpaperSvgCache& operator=(const WallpaperSvgCache&) = delete;

  struct State;  // wallpaper_svg.cpp
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

[[nodiscard]] std::span<const BuiltinWallpaperSvg> builtin_wallpaper_svgs();
[[nodiscard]] bool is_builtin_wallpaper_svg(std::string_view id);

// The artwork stretched over a transparent width × height pixmap, rows cut into bands rendered on scoped
// workers. None for an unknown id, an artwork that does not parse or has no size, or a pixmap that cannot
// be made.
[[nodiscard]] std::optional<render::Pixmap> rasterize_wallpaper_svg(std::string_view id, std::uint32_t width,
                                                                    std::uint32_t height);

// A 4:3 raster at twice `height_hint` (the on-screen height in logical pixels), at most 8192 a side,
// shared through `rasters`; none as above.
[[nodiscard]] std::optional<render::DisplayImage> render_wallpaper_svg_cached(WallpaperSvgCache& rasters,
                                                                              std::string_view id,
                                                                              float height_hint);

// Entries held by the raster cache, and rasters made since the process started (tests read both).
[[nodiscard]] std::size_t wallpaper_svg_cache_size(const WallpaperSvgCache& rasters);
[[nodiscard]] std::uint64_t wallpaper_svg_render_count();
void clear_wallpaper_svg_cache(WallpaperSvgCache& rasters);

}  // namespace kestrova
