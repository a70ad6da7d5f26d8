#include "app/render/render_caches.h"

#include "app/render/gradient.h"
#include "app/render/images.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"

namespace kestrova::render {

void clear_render_caches() {
  clear_image_cache();
  clear_background_cache();
  clear_artwork_cache();
  kestrova::clear_wallpaper_svg_cache();
}

}  // namespace kestrova::render
