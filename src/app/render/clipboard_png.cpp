#include "app/render/clipboard_png.h"

#include <cmath>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "app/render/canvas.h"
#include "app/render/decoration.h"
#include "app/render/images.h"
#include "app/render/wallpaper.h"
#include "app/render/window_frame.h"
#include "common/numeric/saturating_cast.h"
#include "platform/fs/read_regular_file.h"
#include "platform/image/png_encoder.h"

namespace kestrova {
namespace {

constexpr std::uint64_t kMaxCaptureFileBytes = std::uint64_t{256} << 20;

// Straight RGBA rows to PNG bytes, on the calling thread.
std::expected<std::string, std::string> encode_rgba_png(const render::RgbaImage& image) {
  platform::WorkerPool pool(0);
  std::string out;
  const platform::PngImageInfo info{image.width, image.height, platform::PngSourceOrder::Rgba,
                                    platform::all_opaque(image.pixels.data(), image.pixels.size() / 4)
                                        ? platform::PngChannels::Rgb
                                        : platform::PngChannels::Rgba};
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

// The picture on its wallpaper: background, then the picture (or the window frame holding it) with its
// corners and shadow, laid out with the padding and aspect ratio. `w` is already at output scale `s`.
std::optional<render::RgbaImage> compose_on_wallpaper(render::RenderCaches& caches,
                                                      const render::ConvertedPixmap& picture,
                                                      const WallpaperSettings& w, double s) {
  const render::Pixmap& image = picture.pixmap;
  const double iw = image.width(), ih = image.height();
  const render::WallpaperLayout layout = render::compute_wallpaper_layout(w, iw, ih, s, false);
  auto canvas = render::Canvas::create(saturating_cast<std::uint32_t>(std::ceil(layout.width)),
                                       saturating_cast<std::uint32_t>(std::ceil(layout.height)));
  if (!canvas) return std::nullopt;
  const auto width = static_cast<float>(canvas->pixmap().width());
  const auto height = static_cast<float>(canvas->pixmap().height());
  render::draw_wallpaper_background(caches, *canvas, w, width, height);
  const auto x = static_cast<float>(std::round(layout.offset_x));
  const auto y = static_cast<float>(std::round(layout.offset_y));
  if (render::window_frame_theme(w.window_frame.style)) {
    render::draw_window_frame(*canvas, {.x = x,
                                        .y = y,
                                        .content_width = iw,
                                        .content_height = ih,
                                        .style = w.window_frame.style,
                                        .shadow = render::scaled_shadow_params(w.shadow, s),
                                        .scale = s,
                                        .inset = 0,
                                        .band_color = std::nullopt,
                                        .content = image.view(),
                                        .outline = true});
  } else {
    render::draw_rounded_image(*canvas, image.view(), {x, y, static_cast<float>(iw), static_cast<float>(ih)},
                               static_cast<float>(std::max(w.corners, 0.0)),
                               render::scaled_shadow_params(w.shadow, s),
                               // Copying rows is only right where nothing of the background shows through.
                               picture.opaque ? render::OpaqueCopy::Allowed : render::OpaqueCopy::Forbidden);
  }
  return render::pixmap_to_rgba(canvas->pixmap());
}

}  // namespace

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
    const double s = render::fit_tile_scale(rgba.width, rgba.height, scale_factor);
    w = render::scale_wallpaper_settings(w, s);
    auto pixmap = render::rgba_to_pixmap(rgba);
    std::optional<render::RgbaImage> composed =
        pixmap ? compose_on_wallpaper(caches, *pixmap, w, s) : std::nullopt;
    if (!composed)
      return std::unexpected(
          std::string("could not prepare the clipboard image: Not enough memory to compose "
                      "the image"));
    rgba = std::move(*composed);
  }
  auto png = encode_rgba_png(rgba);
  if (!png) return std::unexpected(fmt::format("could not prepare the clipboard image: {}", png.error()));
  return std::move(*png);
}

}  // namespace kestrova
