/*
 * Decodes PNG bytes held in memory with the PNG reader alone; a buffer that won't open or a failed
 * read gives a null image.
 */
#include "app/theme/builtin_png.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace kestrova {

QImage decode_builtin_png(const unsigned char* data, std::size_t size) {
  // No copy is made, so `data` must stay valid until the read returns.
  QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, "png");
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

}  // namespace kestrova
