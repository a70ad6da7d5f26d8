#pragma once
// The render pipeline's caches as one: decoded images, finished backgrounds, artwork rasters, wallpaper
// SVG rasters, pointer glyphs and the frame composer's layers. Its owner keeps it for as long as anything
// draws through it: the application's start-up makes one for the run (`AppState::render_caches`, shared
// with the background work that draws, so the last holder destroys it), a test or benchmark its own. Any
// thread (each cache has its own lock).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/render/cursor_glyph.h"
#include "app/render/gradient.h"
#include "app/render/images.h"
#include "app/render/text.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"

namespace kestrova::render {

inline constexpr std::uint64_t kLayerCacheBudget = std::uint64_t{48} << 20;

// Rasters the frame composer would paint the same way frame after frame (a background at one size and
// transform, a device mockup), by a key that names everything they depend on; least recently used out
// past the byte budget. A layer larger than the budget is made and handed out but not kept. Any thread:
// one lock, never held while a layer is made (two threads may then make the same one; both are equal).
class LayerCache {
 public:
  LayerCache();
  ~LayerCache();
  LayerCache(const LayerCache&) = delete;
  LayerCache& operator=(const LayerCache&) = delete;

  // The layer under `key`, made by `make` when absent; null when `make` gives none. `keep` is held with
  // the entry (a picture whose address is part of the key stays alive, so the address is not reused).
  [[nodiscard]] std::shared_ptr<const Pixmap> get_or_make(std::string key,
                                                          const std::function<std::optional<Pixmap>()>& make,
                                                          std::shared_ptr<const void> keep = nullptr);

  struct State;  // render_caches.cpp
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct LayerCacheStats {
  std::size_t entries = 0;
  std::uint64_t bytes = 0, peak_bytes = 0;
  std::uint64_t made = 0;  // layers made since the cache was created (misses)
};
[[nodiscard]] LayerCacheStats layer_cache_stats(const LayerCache& layers);
void clear_layer_cache(LayerCache& layers);

struct RenderCaches {
  ImageCache images;
  BackgroundCache backgrounds;
  ArtworkCache artworks;
  WallpaperSvgCache wallpaper_svgs;
  CursorGlyphCache cursor_glyphs;
  LayerCache layers;
  TextRasterCache texts;
};

// Drops every cached raster; users holding one keep it until they let go.
void clear_render_caches(RenderCaches& caches);

}  // namespace kestrova::render
