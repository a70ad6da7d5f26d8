#pragma once
// The wallpaper behind a capture: its geometry (padding, title bar, inset, aspect ratio), its background
// (a picture, a gradient or a built-in artwork, optionally blurred and grained with noise), the drop-shadow
// parameters of the card, and a cache of finished backgrounds.
//
// Any thread. The background cache holds at most two backgrounds within 24 MiB, behind one mutex held only
// to look up and insert, never while drawing; its owner keeps it with the other render caches
// (`RenderCaches`), through which the painters below also decode pictures and rasterise artworks. Lengths
// are output pixels (the caller scaled the settings).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/annotation/editor_document.h"
#include "app/config/settings_config.h"
#include "app/render/canvas.h"
#include "app/render/images.h"

namespace kestrova::render {

struct RenderCaches;

inline constexpr std::uint64_t kBackgroundCacheBudget = 25165824;  // 24 MiB

// How much a background cache keeps: at most `entries` backgrounds within `budget` bytes, a larger one
// never; `keeps_unnoised`: a grained background's plain one is kept too, so a noise change only grains.
struct BackgroundCacheLimits {
  std::uint64_t budget = kBackgroundCacheBudget;
  std::size_t entries = 2;
  bool keeps_unnoised = true;
};

class PixmapPool;

// Finished backgrounds, the un-noised one under its own key. Any thread. With `buffers`, a kept copy is
// made on a spare buffer of theirs and its buffer goes back to them once evicted and unused.
class BackgroundCache {
 public:
  explicit BackgroundCache(BackgroundCacheLimits limits = {}, std::shared_ptr<PixmapPool> buffers = nullptr);
  ~BackgroundCache();
  BackgroundCache(const BackgroundCache&) = delete;
  BackgroundCache& operator=(const BackgroundCache&) = delete;

  struct State;  // wallpaper.cpp
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct WallpaperLayout {
  double width = 0, height = 0;                  // the output canvas
  double offset_x = 0, offset_y = 0;             // top-left of the content inside it
  double content_width = 0, content_height = 0;  // the content as laid out, title bar included
};

// `frame_included`: the content already holds the title bar and the inset.
[[nodiscard]] WallpaperLayout compute_wallpaper_layout(const WallpaperSettings& settings,
                                                       double content_width, double content_height,
                                                       double scale, bool frame_included);

// The output scale of a width × height capture taken on a display of `display_scale`; 1 for an empty size.
[[nodiscard]] double fit_tile_scale(double width, double height, double display_scale);

// Black with alpha min(1, 0.2 + 0.3 s), blur 50 s, offset (0, 15 s) for s = shadow / 100; none at 0.
[[nodiscard]] std::optional<CanvasShadow> wallpaper_shadow(double shadow);
// The same with blur and vertical offset multiplied by `scale` (frames and framed layers).
[[nodiscard]] std::optional<CanvasShadow> scaled_shadow_params(double shadow, double scale);

// Whether the image itself carries decoration (shadow, a frame, or a rounded inset band).
[[nodiscard]] bool image_is_decorated(const WallpaperSettings& settings, bool suppress);

// The background over (0, 0, width, height), through the background cache when the canvas is plain and
// exactly that size. `skip`: pixels an opaque image will cover, left unpainted where that is safe (a kept
// blurred or grained background keeps them unpainted, under a key of its own).
void paint_wallpaper_background(RenderCaches& caches, Canvas& canvas, const WallpaperSettings& settings,
                                float width, float height, std::optional<SkipRect> skip);
// The same through `backgrounds` in place of the process-wide cache of `caches`; nothing is stored in it
// once `overtaken` is set (the caller no longer wants this size).
void paint_wallpaper_background(RenderCaches& caches, BackgroundCache& backgrounds, Canvas& canvas,
                                const WallpaperSettings& settings, float width, float height,
                                std::optional<SkipRect> skip, const std::atomic<bool>* overtaken = nullptr);
inline void draw_wallpaper_background(RenderCaches& caches, Canvas& canvas, const WallpaperSettings& settings,
                                      float width, float height) {
  paint_wallpaper_background(caches, canvas, settings, width, height, std::nullopt);
}
// The background with its blur, without the background cache or noise.
void draw_wallpaper_blurred(RenderCaches& caches, Canvas& canvas, const WallpaperSettings& settings,
                            float width, float height, std::optional<SkipRect> skip);
// The background without blur, noise or the background cache.
void fill_wallpaper(RenderCaches& caches, Canvas& canvas, const WallpaperSettings& settings, float width,
                    float height, std::optional<SkipRect> skip);
// A grey grain of a fixed pattern (the same bytes on every call) laid over with the overlay blend; on a
// plain canvas of that size, the pixels in `skip` are left as they are.
void apply_noise(Canvas& canvas, float width, float height, double noise,
                 std::optional<SkipRect> skip = std::nullopt);

// A display image of at most 1024 pixels a side of what the background cache holds (or the decoded
// picture); none when nothing is ready. Renders nothing.
[[nodiscard]] std::optional<DisplayImage> background_preview(RenderCaches& caches,
                                                             const WallpaperSettings& settings,
                                                             std::uint32_t width, std::uint32_t height);

// `padding`, `inset`, `corners` and `spacing` times `scale`, rounded half away from zero; `backgroundBlur`
// times `scale` unrounded; the rest copied.
[[nodiscard]] WallpaperSettings scale_wallpaper_settings(const WallpaperSettings& settings, double scale);

// A saved preset onto the settings: background, blur, noise, padding, corners, shadow and frame style are
// the preset's (absent blur and noise are 0, an absent frame is "none"); spacing only when the preset has
// one; inset, balance and aspect ratio stay.
void apply_wallpaper_preset(WallpaperSettings& settings, const WallpaperPreset& preset);

// The text without leading and trailing white space; none when that is empty.
[[nodiscard]] std::optional<std::string> trimmed_non_empty(std::string_view text);

// What tests read of the background cache: its entries and bytes, and how often a background was filled
// and grained since the process started.
struct BackgroundCacheStats {
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t fills = 0;
  std::uint64_t noise_passes = 0;
};
[[nodiscard]] BackgroundCacheStats background_cache_stats(const BackgroundCache& backgrounds);
void clear_background_cache(BackgroundCache& backgrounds);

}  // namespace kestrova::render
