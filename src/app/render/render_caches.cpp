/*
 * Keeps painted layers by key under one lock and clears all the render caches together. A lookup
 * locks twice, once to search and once to store, with the painting in between.
 */
#include "app/render/render_caches.h"

#include <mutex>

#include "app/render/raster_lru.h"

namespace kestrova::render {

struct LayerCache::State {
  std::mutex mutex;
  // All guarded by mutex.
  RasterLru layers{kLayerCacheBudget, 0};
  std::uint64_t made = 0;
};

LayerCache::LayerCache() : state_(std::make_unique<State>()) {}
LayerCache::~LayerCache() = default;

std::shared_ptr<const Pixmap> LayerCache::get_or_make(std::string key,
                                                      const std::function<std::optional<Pixmap>()>& make,
                                                      std::shared_ptr<const void> keep) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (auto hit = s.layers.find(key)) return *hit;
  }
  std::optional<Pixmap> made = make();
  if (!made) return nullptr;
  // Shared between the cache and the caller, so a layer dropped by the cache stays valid for
  // whoever still holds it.
  auto layer = std::make_shared<const Pixmap>(std::move(*made));
  std::lock_guard lock(s.mutex);
  ++s.made;
  s.layers.insert(std::move(key), layer, std::move(keep));
  return layer;
}

LayerCacheStats layer_cache_stats(const LayerCache& layers) {
  LayerCache::State& s = layers.state();
  std::lock_guard lock(s.mutex);
  return {s.layers.size(), s.layers.bytes(), s.layers.peak_bytes(), s.made};
}

// Leaves the `made` count alone, so it keeps counting across clears.
void clear_layer_cache(LayerCache& layers) {
  LayerCache::State& s = layers.state();
  std::lock_guard lock(s.mutex);
  s.layers.clear();
}

// Each cache is cleared in its own step, not all at one instant: a thread drawing meanwhile can
// refill one already emptied.
void clear_render_caches(RenderCaches& caches) {
  clear_image_cache(caches.images);
  clear_background_cache(caches.backgrounds);
  clear_artwork_cache(caches.artworks);
  kestrova::clear_wallpaper_svg_cache(caches.wallpaper_svgs);
  clear_cursor_glyph_cache(caches.cursor_glyphs);
  clear_layer_cache(caches.layers);
  clear_text_raster_cache(caches.texts);
}

}  // namespace kestrova::render
