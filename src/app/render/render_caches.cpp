#include "app/render/render_caches.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>

namespace kestrova::render {

struct LayerCache::State {
  struct Entry {
    std::string key;
    std::shared_ptr<const Pixmap> layer;
    std::shared_ptr<const void> keep;
  };
  std::mutex mutex;
  // All guarded by mutex.
  std::list<Entry> entries;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
  std::uint64_t bytes = 0, peak_bytes = 0, made = 0;
};

LayerCache::LayerCache() : state_(std::make_unique<State>()) {}
LayerCache::~LayerCache() = default;

std::shared_ptr<const Pixmap> LayerCache::get_or_make(std::string key,
                                                      const std::function<std::optional<Pixmap>()>& make,
                                                      std::shared_ptr<const void> keep) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.index.find(key); it != s.index.end()) {
      s.entries.splice(s.entries.begin(), s.entries, it->second);
      return it->second->layer;
    }
  }
  std::optional<Pixmap> made = make();
  if (!made) return nullptr;
  auto layer = std::make_shared<const Pixmap>(std::move(*made));
  const std::uint64_t bytes = layer->byte_size();
  std::lock_guard lock(s.mutex);
  ++s.made;
  if (bytes > kLayerCacheBudget) return layer;
  if (auto it = s.index.find(key); it != s.index.end()) {
    s.entries.splice(s.entries.begin(), s.entries, it->second);
    return it->second->layer;
  }
  while (!s.entries.empty() && s.bytes + bytes > kLayerCacheBudget) {
    const State::Entry& last = s.entries.back();
    s.bytes -= last.layer->byte_size();
    s.index.erase(last.key);
    s.entries.pop_back();
  }
  s.entries.push_front({std::move(key), layer, std::move(keep)});
  s.index.emplace(s.entries.front().key, s.entries.begin());
  s.bytes += bytes;
  s.peak_bytes = std::max(s.peak_bytes, s.bytes);
  return layer;
}

LayerCacheStats layer_cache_stats(const LayerCache& layers) {
  LayerCache::State& s = layers.state();
  std::lock_guard lock(s.mutex);
  return {s.entries.size(), s.bytes, s.peak_bytes, s.made};
}

void clear_layer_cache(LayerCache& layers) {
  LayerCache::State& s = layers.state();
  std::lock_guard lock(s.mutex);
  s.index.clear();
  s.entries.clear();
  s.bytes = 0;
}

void clear_render_caches(RenderCaches& caches) {
  clear_image_cache(caches.images);
  clear_background_cache(caches.backgrounds);
  clear_artwork_cache(caches.artworks);
  kestrova::clear_wallpaper_svg_cache(caches.wallpaper_svgs);
  clear_cursor_glyph_cache(caches.cursor_glyphs);
  clear_layer_cache(caches.layers);
}

}  // namespace kestrova::render
