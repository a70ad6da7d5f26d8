/*
 * Asks the daemon for the wallpaper, then decodes a thumbnail from the file or data URL it names.
 * A failed decode still returns the answer.
 */
#include "app/windows/video_editor/desktop_wallpaper_task.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace kestrova {
namespace {

std::optional<QImage> decode_thumbnail(const DesktopWallpaperResult& answer, int longest) {
  // The reader uses the buffer and the buffer uses the bytes, so this declaration order destroys
  // them safely in reverse.
  QByteArray bytes;
  QBuffer buffer;
  QImageReader reader;
  if (answer.type == DesktopWallpaperResult::Type::Data) {
    // A data URL: the picture is the Base64 after "base64,".
    const std::size_t start = answer.value.find("base64,");
    if (start == std::string::npos) return std::nullopt;
    bytes = QByteArray::fromBase64(QByteArray::fromStdString(answer.value.substr(start + 7)));
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
  } else {
    reader.setFileName(QString::fromStdString(answer.value));
  }
  const QSize size = reader.size();
  // Lets the decoder shrink while reading. 4000×1 limited to 100 would give 100×0; expandedTo
  // makes it 100×1.
  if (size.isValid() && std::max(size.width(), size.height()) > longest)
    reader.setScaledSize(size.scaled(longest, longest, Qt::KeepAspectRatio).expandedTo({1, 1}));
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // Catches images whose size was unknown before reading.
  if (std::max(image.width(), image.height()) > longest)
    image = image.scaled(longest, longest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

DesktopWallpaperLoad load_desktop_wallpaper(std::shared_ptr<DaemonClient> daemon, float target_size) {
  DesktopWallpaperLoad load;
  if (!daemon) return load;
  auto answer = daemon->desktop_wallpaper();
  // Releases this reference before the decoding starts.
  daemon.reset();
  if (!answer) return load;
  load.answer = std::move(*answer);
  const int longest = std::max(static_cast<int>(std::ceil(2 * target_size)), 1);
  load.thumbnail = decode_thumbnail(*load.answer, longest);
  return load;
}

}  // namespace kestrova
