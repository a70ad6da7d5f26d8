/*
 * Moves PNG images, text and file references between the application and Qt's clipboard, on the UI
 * thread. Each write replaces the clipboard's previous content. The reader prefers ready PNG bytes
 * over encoding an image, and the file writer reads the clipboard back to learn its result.
 */
#include "app/system/clipboard.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "common/sync/thread_check.h"

namespace kestrova {

std::optional<std::string> read_clipboard_png() {
  KESTROVA_CHECK_UI_THREAD();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) return std::nullopt;
  if (data->hasFormat("image/png")) {
    const QByteArray bytes = data->data("image/png");
    // An empty entry falls through to the image route instead of being returned as a picture.
    if (!bytes.isEmpty()) return bytes.toStdString();
  }
  if (!data->hasImage()) return std::nullopt;
  const QImage image = qvariant_cast<QImage>(data->imageData());
  // The cast gives a null image when the data does not convert to one.
  if (image.isNull()) return std::nullopt;
  QByteArray png;
  // The buffer writes into `png`, which therefore has to outlive it.
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return png.toStdString();
}

void write_clipboard_png(std::string png_bytes) {
  KESTROVA_CHECK_UI_THREAD();
  auto* mime = new QMimeData;  // the clipboard takes ownership
  mime->setData(QStringLiteral("image/png"),
                QByteArray(png_bytes.data(), static_cast<qsizetype>(png_bytes.size())));
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void write_clipboard_text(const std::string& text) {
  KESTROVA_CHECK_UI_THREAD();
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

bool write_clipboard_file(const std::filesystem::path& file) {
  KESTROVA_CHECK_UI_THREAD();
  if (!file.is_absolute()) return false;
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  auto* mime = new QMimeData;  // the clipboard takes ownership
  mime->setUrls({url});
  mime->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setMimeData(mime, QClipboard::Clipboard);
  // Qt reports no failure of its own: what the clipboard now offers tells.
  const QMimeData* now = clipboard->mimeData(QClipboard::Clipboard);
  return now != nullptr && now->urls() == QList<QUrl>{url};
}

}  // namespace kestrova
