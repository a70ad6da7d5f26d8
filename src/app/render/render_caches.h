#pragma once
// The render pipeline's process-wide caches as one: decoded images, finished backgrounds, artwork rasters
// and wallpaper SVG rasters. Any thread (each cache has its own lock).

namespace kestrova::render {

// Drops every cached raster; users holding one keep it until they let go.
void clear_render_caches();

}  // namespace kestrova::render
