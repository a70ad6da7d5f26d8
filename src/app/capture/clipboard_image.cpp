/*
 * Decodes encoded image bytes to RGBA, writes them as PNG to a temporary path derived from the
 * target, then publishes that file. Each failure returns early, wrapped in a message for its step.
 * A failed write removes the temporary file, while a failed publish keeps it and names it in the
 * error.
 */
#include "app/capture/clipboard_image.h"

#include <system_error>

#include <fmt/format.h>

#include <QImage>

#include "app/capture/capture_files.h"
#include "app/render/images.h"

namespace kestrova {

std::expected<std::filesystem::path, Error> save_clipboard_image(const std::string& bytes,
                                                                 const std::filesystem::path& target) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto decoded = render::decode_image_from_memory({data, bytes.size()});
  if (!decoded) {
    return std::unexpected(
        Error::over("The clipboard image could not be decoded", Error(decoded.error().message)));
  }
  const std::vector<std::uint8_t> rgba = decoded->to_rgba8();
  auto temp = temp_capture_path(target);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // QImage only borrows these pixels, so `rgba` must outlive it. Rows are packed: 100 pixels take
  // 400 bytes.
  const QImage image(rgba.data(), static_cast<int>(decoded->width), static_cast<int>(decoded->height),
                     static_cast<qsizetype>(decoded->width) * 4, QImage::Format_RGBA8888);
  if (image.isNull() || !image.save(QString::fromStdString(temp->string()), "PNG")) {
    std::error_code ignored;
    // The error_code overload doesn't throw, so the write error still gets reported.
    std::filesystem::remove(*temp, ignored);
    return std::unexpected(
        Error::over("Could not write the clipboard image", Error("the PNG could not be written")));
  }
  auto published = publish_capture_file(*temp, target);
  if (!published) {
    return std::unexpected(Error::over(fmt::format("Capture data is available at {}", temp->string()),
                                       std::move(published.error())));
  }
  return std::move(*published);
}

}  // namespace kestrova
