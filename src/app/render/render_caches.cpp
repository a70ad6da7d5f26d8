#include "app/render/render_caches.h"

namespace kestrova::render {

void clear_render_caches(RenderCaches& caches) {
  clear_image_cache(caches.images);
  clear_background_cache(caches.backgrounds);
  clear_artwork_cache(caches.artworks);
  kestrova::clear_wallpaper_svg_cache(caches.wallpaper_svgs);
}

}  // namespace kestrova::render
