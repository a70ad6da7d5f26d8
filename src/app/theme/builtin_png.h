#pragma once
// PNG bytes built into the executable (the tray and application icons), decoded by Qt's own PNG reader.

#include <cstddef>

#include <QImage>

namespace kestrova {

// A null image when the bytes are not a readable PNG. Unlike QImage::loadFromData, it never loads and asks
// every image format plugin first, which costs the tray icon milliseconds of its start-up.
[[nodiscard]] QImage decode_builtin_png(const unsigned char* data, std::size_t size);

}  // namespace kestrova
