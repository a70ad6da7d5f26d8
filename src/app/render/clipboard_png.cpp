/*
 * Turns a capture file into PNG bytes by passing it through reading, decoding to straight RGBA, an
 * optional composition on a wallpaper, and encoding. A stage that reports failure ends the call
 * with an error text, so no partial PNG is returned. The composition replaces the decoded picture
 * in place, which lets both paths share the same encoding step.
 */
#include "app/render/clipboard_png.h"

#include <span>

#include <fmt/format.h>

#include "app/render/export_composite.h"
#include "app/render/images.h"
#include "app/render/wallpaper.h"
#include "platform/fs/read_regular_file.h"
#include "platform/image/png_encoder.h"

namespace kestrova {
namespace {

// 256 × 2^20 bytes, that is 268,435,456; handed to the reader as the limit for one capture.
constexpr std::uint64_t kMaxCaptureFileBytes = std::uint64_t{256} << 20;

// Straight RGBA rows to PNG bytes, on the calling thread.
std::expected<std::string, std::string> encode_rgba_png(const render::RgbaImage& image) {
  platform::WorkerPool pool(0);
  std::string out;
  // The encoder drops alpha that is 255 everywhere as it reads the pixels.
  const platform::PngImageInfo info{image.width, image.height, platform::PngSourceOrder::Rgba,
                                    platform::PngChannels::Rgba};
  // Rows are packed at four bytes a pixel, so a width of 1920 gives 7680 bytes and row 10 starts
  // at byte 76,800. The product is taken in size_t because row offsets in a large picture can pass
  // 32 bits.
  const std::size_t stride = std::size_t{image.width} * 4;
  auto encoded = platform::encode_png(
      pool, info,
      [&](std::uint32_t first, std::uint32_t, std::uint8_t*) { return image.pixels.data() + first * stride; },
      [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
      });
  if (!encoded) return std::unexpected(encoded.error());
  return out;
}

}  // namespace

// Without a preset, neither the scale factor nor the caches are used, and the decoded pixels go to
// the encoder at their own size.
std::expected<std::string, std::string> prepare_clipboard_image(const std::filesystem::path& path,
                                                                const std::optional<WallpaperPreset>& preset,
                                                                double scale_factor,
                                                                render::RenderCaches& caches) {
  auto bytes = platform::read_regular_file(path, kMaxCaptureFileBytes);
  if (!bytes) return std::unexpected(fmt::format("could not read {}", path.string()));
  auto decoded = render::decode_image_from_memory(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!decoded) return std::unexpected(std::string("could not decode the capture"));
  render::RgbaImage rgba{decoded->width, decoded->height, decoded->to_rgba8()};
  bytes->clear();
  decoded->data.clear();
  if (preset) {
    WallpaperSettings w;
    render::apply_wallpaper_preset(w, *preset);
    // The same factor scales the settings and goes to the compositor, so the two must not be
    // computed apart.
    const double s = render::fit_tile_scale(rgba.width, rgba.height, scale_factor);
    w = render::scale_wallpaper_settings(w, s);
    // The editor's composition, so a Polish equals what the editor puts out with the same preset.
    rgba = composite_export_image(caches, &rgba, rgba.width, rgba.height, {}, w, {}, s);
  }
  auto png = encode_rgba_png(rgba);
  if (!png) return std::unexpected(fmt::format("could not prepare the clipboard image: {}", png.error()));
  return std::move(*png);
}

}  // namespace kestrova
