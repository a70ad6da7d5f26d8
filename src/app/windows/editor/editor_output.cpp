/*
 * Turns an export snapshot into pixels, encoded bytes or a saved file, each stage built on the one
 * before. The image is composed with its wallpaper, marks and layers, except where a PNG can take
 * the decoded pixels directly. Saving encodes first and writes last, so a failed encoding returns
 * its error before the destination is touched.
 */
#include "app/windows/editor/editor_output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <span>

#include "app/windows/editor/editor_wallpaper.h"
#include "app/windows/editor/unfinished_saves.h"
#include "platform/image/png_encoder.h"

namespace kestrova {
namespace {

bool untouched(const EditorExportSnapshot& s) {
  if (!s.annotations.empty() || !s.layers.empty() || !s.image) return false;
  // The wallpaper is tested as set and as scaled; showing in either form is enough to require
  // composing.
  if (export_wallpaper_visible(s.wallpaper, false) ||
      export_wallpaper_visible(scale_wallpaper_settings(s.wallpaper, s.scale), false))
    return false;
  const auto& image = *s.image;
  if (image.width == 0 || image.height == 0) return false;
  // One pixel that is not opaque sends the image through composing. Widening the width first keeps
  // the product out of 32 bits: 70000 by 70000 is 4.9 billion.
  return platform::all_opaque(image.pixels.data(), std::size_t{image.width} * image.height);
}

}  // namespace

std::uint32_t saturated_side(double value) {
  // Written as a negation so that NaN gives 0 too, along with zero and negatives.
  if (!(value > 0)) return 0;
  // Converting a double beyond the integer's range is undefined, so the limit is tested before the
  // cast. In range the fraction is cut: 7.9 gives 7.
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

render::RgbaImage compose_editor_output(render::RenderCaches& caches, const EditorExportSnapshot& snapshot) {
  const WallpaperSettings scaled = scale_wallpaper_settings(snapshot.wallpaper, snapshot.scale);
  return composite_export_image(caches, snapshot.image.get(), snapshot.width, snapshot.height,
                                snapshot.annotations, scaled, snapshot.layers, snapshot.scale);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_editor_output(
    render::RenderCaches& caches, platform::WorkerPool& pool, const EditorExportSnapshot& snapshot,
    ExportFormat format) {
  if (format == ExportFormat::Png && untouched(snapshot))
    return encode_export_image(*snapshot.image, format, pool);
  return encode_export_image(compose_editor_output(caches, snapshot), format, pool);
}

ExportFormat saved_image_format(const std::filesystem::path& destination, bool jpeg_setting) {
  std::string extension = destination.extension().string();
  // `tolower` is undefined for negative values, hence the unsigned char. Lower case lets ".JPG"
  // match below.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".png") return ExportFormat::Png;
  if (extension == ".jpg" || extension == ".jpeg") return ExportFormat::Jpeg;
  // Reached only when the extension settles nothing: "shot" and "shot.webp" follow the setting,
  // while "shot.png" is PNG regardless.
  return jpeg_setting ? ExportFormat::Jpeg : ExportFormat::Png;
}

std::expected<SavedScreenshot, std::string> save_screenshot(render::RenderCaches& caches,
                                                            platform::WorkerPool& pool,
                                                            const EditorExportSnapshot& snapshot,
                                                            const std::filesystem::path& destination,
                                                            ExportFormat format) {
  auto bytes = encode_editor_output(caches, pool, snapshot, format);
  if (!bytes) return std::unexpected(bytes.error());
  // Views the encoded bytes without copying them, so `bytes` has to outlive the write.
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto staging = unfinished_saves_folder();
  if (!staging) return std::unexpected(staging.error());
  auto written = platform::write_file_with_recovery_backup(destination, view, *staging);
  if (!written) return std::unexpected(written.error().message);
  return SavedScreenshot{destination, std::move(*written)};
}

}  // namespace kestrova
