#pragma once
// The render pipeline's caches as one: decoded images, finished backgrounds, artwork rasters, wallpaper
// SVG rasters and pointer glyphs. Its owner keeps it for as long as anything draws through it: the
// application's start-up makes one for the run (`AppState::render_caches`, shared with the background work
// that draws, so the last holder destroys it), a test or benchmark its own. Any thread (each cache has its
// own lock).

#include "app/render/cursor_glyph.h"
#include "app/render/gradient.h"
#include "app/render/images.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"

namespace kestrova::render {

struct RenderCaches {
  ImageCache images;
  BackgroundCache backgrounds;
  ArtworkCache artworks;
  WallpaperSvgCache wallpaper_svgs;
  CursorGlyphCache cursor_glyphs;
};

// Drops every cached raster; users holding one keep it until they let go.
void clear_render_caches(RenderCaches& caches);

}  // namespace kestrova::render
