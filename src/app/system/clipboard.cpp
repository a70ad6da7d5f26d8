#include "app/system/clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "common/sync/thread_check.h"

namespace kestrova {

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

}  // namespace kestrova
