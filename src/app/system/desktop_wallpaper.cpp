/*
 * Gets the desktop's wallpaper from the daemon and turns it into a small premultiplied image.
 * `load_desktop_wallpaper` runs the chain: fetch the value, decode it, derive the thumbnail's side
 * from the target size, scale. A failed fetch ends the chain with none, while a failed decode or
 * scaling still returns the value, without an image.
 */
#include "app/system/desktop_wallpaper.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <QImage>

#include "app/daemon/daemon_client.h"
#include "app/render/frame_image.h"

namespace kestrova {

std::optional<std::string> fetch_desktop_wallpaper(DaemonClient& daemon) {
  if (!daemon.ensure_running()) return std::nullopt;
  auto answer = daemon.desktop_wallpaper();
  if (!answer) return std::nullopt;
  // Data is passed on unchecked here; any other type is treated as a path.
  if (answer->type == DesktopWallpaperResult::Type::Data) return std::move(answer->value);
  std::error_code error;
  // The overload with an error code does not throw; a missing or unreadable path simply counts as
  // no regular file.
  if (!std::filesystem::is_regular_file(answer->value, error)) return std::nullopt;
  return std::move(answer->value);
}

std::uint32_t wallpaper_thumbnail_side(float target_size) {
  const double side = std::ceil(2.0 * static_cast<double>(target_size));
  // Written as a negation so that NaN ends up here too, along with zero and negative sizes.
  if (!(side >= 1)) return 1;
  // The cap comes before the cast because converting a double beyond the integer's range, infinity
  // included, is undefined. A target of 100.25 gives 200.5, rounded up to 201.
  return side >= 16384 ? 16384u : static_cast<std::uint32_t>(side);
}

std::optional<render::DisplayImage> wallpaper_thumbnail(const render::DecodedImage& picture,
                                                        std::uint32_t max_side) {
  if (picture.width == 0 || picture.height == 0 || max_side == 0) return std::nullopt;
  std::vector<std::uint8_t> rgba = picture.to_rgba8();
  // `QImage` trusts the dimensions it is given, so a shorter buffer would be read past its end.
  if (rgba.size() < std::size_t{picture.width} * picture.height * 4) return std::nullopt;
  // This wraps `rgba` without copying it, so the vector must stay alive and unchanged while
  // `source` is in use.
  const QImage source(rgba.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                      static_cast<qsizetype>(picture.width) * 4, QImage::Format_RGBA8888);
  const std::uint32_t longer = std::max(picture.width, picture.height);
  QImage scaled;
  if (longer <= max_side) {
    scaled = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  } else {
    // Rounded up in whole numbers: a side of exactly `max_side` never becomes one more through the float.
    const auto fit = [&](std::uint32_t side) {
      // For 3000x1000 and a limit of 256, the long side gives 770999 / 3000 = 256 and the short
      // one 258999 / 3000 = 86. The 64-bit product keeps large sides from overflowing.
      return static_cast<int>((std::uint64_t{side} * max_side + longer - 1) / longer);
    };
    const int width = std::max(1, fit(picture.width));
    const int height = std::max(1, fit(picture.height));
    // Scaled premultiplied, so transparent pixels lend no colour to their neighbours.
    scaled = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                 .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (scaled.isNull()) return std::nullopt;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(scaled.width()) * scaled.height() * 4);
  // Copied row by row, because the target is tightly packed while the stride is `QImage`'s own.
  for (int y = 0; y < scaled.height(); ++y) {
    const auto* line = scaled.constScanLine(y);
    std::copy_n(line, static_cast<std::size_t>(scaled.width()) * 4,
                pixels.data() + static_cast<std::size_t>(y) * scaled.width() * 4);
  }
  // The alpha mode must agree with the premultiplied format that both branches above produce.
  return render::frame_to_render_image(static_cast<std::uint32_t>(scaled.width()),
                                       static_cast<std::uint32_t>(scaled.height()), pixels,
                                       render::FrameAlpha::Premultiplied);
}

std::optional<DesktopWallpaper> load_desktop_wallpaper(std::shared_ptr<DaemonClient> client,
                                                       float target_size) {
  if (!client) return std::nullopt;
  std::optional<std::string> value = fetch_desktop_wallpaper(*client);
  // Released before the decoding and scaling, so that slow work does not keep the client alive.
  client.reset();
  if (!value) return std::nullopt;
  DesktopWallpaper out{.value = std::move(*value), .image = std::nullopt};
  // A data URL's picture follows its "base64,"; a path is read from disk.
  if (auto picture = render::decode_image_data_url(out.value))
    out.image = wallpaper_thumbnail(*picture, wallpaper_thumbnail_side(target_size));
  return out;
}

}  // namespace kestrova
