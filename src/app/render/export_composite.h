#pragma once
// The finished still picture of one annotated capture: the screenshot, its marks, the images attached at its
// edges and its wallpaper, as straight RGBA; and its PNG and JPEG bytes. Every output of the editor (save,
// copy, upload, print, pin) and the Polish of a capture file (`clipboard_png.h`) go through it.
//
// Any thread, one composition per call (a background task of the caller). Shares only the image and
// background caches of `caches`, each behind its own lock. Never fails: a canvas that cannot be made falls
// back to a simpler road, and at worst to a transparent picture of the size asked for.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/annotation/editor_document.h"
#include "app/render/images.h"
#include "platform/image/image_codecs.h"
#include "platform/thread/worker_pool.h"

namespace kestrova {
namespace render {
struct RenderCaches;
class BackgroundCache;
class PixmapPool;
}  // namespace render

// `settings` are already multiplied by `scale` (`scale_wallpaper_settings`); `scale` is output pixels per
// editor unit. Without `image` the base is a transparent `width` × `height` (each at least 1).
[[nodiscard]] render::RgbaImage composite_export_image(render::RenderCaches& caches,
                                                       const render::RgbaImage* image, std::uint32_t width,
                                                       std::uint32_t height,
                                                       std::span<const Annotation> annotations,
                                                       const WallpaperSettings& settings,
                                                       const std::vector<ImageLayer>& layers, double scale);

// What a caller that composes one capture again and again (the editor's stage) keeps between compositions.
struct CompositionReuse {
  // `image` premultiplied as `render::rgba_to_pixmap` makes it; must be of that very image.
  std::shared_ptr<const render::ConvertedPixmap> base;
  // Finished backgrounds are looked up and kept here instead of in `caches.backgrounds`.
  render::BackgroundCache* backgrounds = nullptr;
  // The composition's canvas is made on a spare buffer of these (the caller gives it back).
  render::PixmapPool* buffers = nullptr;
  // Set once a newer composition is wanted: this one's background is then not kept, as the newer one's
  // size will want its own.
  const std::atomic<bool>* overtaken = nullptr;
};

// The same composition, premultiplied (what a caller converting it for display starts from); none when the
// capture cannot be converted or no canvas can be made.
[[nodiscard]] std::optional<render::Pixmap> composite_export_pixmap(
    render::RenderCaches& caches, const CompositionReuse& reuse, const render::RgbaImage* image,
    std::uint32_t width, std::uint32_t height, std::span<const Annotation> annotations,
    const WallpaperSettings& settings, const std::vector<ImageLayer>& layers, double scale);

// The export's rule for a wallpaper that draws around or over the capture (not the editor canvas's rule).
[[nodiscard]] bool export_wallpaper_visible(const WallpaperSettings& settings, bool has_layers);

enum class ExportFormat : std::uint8_t { Png, Jpeg };

inline constexpr int kExportJpegQuality = 92;

// PNG: RGBA, 8 bits, not interlaced. JPEG: alpha dropped (colour bytes kept, nothing blended), baseline at
// quality 92. PNG rows are deflated on `pool`. The codec's error text on failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_export_image(
    const render::RgbaImage& image, ExportFormat format, platform::WorkerPool& pool);

}  // namespace kestrova
