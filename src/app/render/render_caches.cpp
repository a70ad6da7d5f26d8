#include "app/render/render_caches.h"

namespace kestrova::render {

void clear_render_caches(RenderCaches& caches) {
  clear_image_cache(caches.images);
  clear_background_cache(caches.backgrounds);
  clear_artwork_cache(caches.artworks);
  kestrova::clear_wallpaper_svg_cache(caches.wallpaper_svgs);
  clear_cursor_glyph_cache(caches.cursor_glyphs);
}

}  // namespace kestrova::render
