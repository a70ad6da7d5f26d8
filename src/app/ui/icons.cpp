/*
 * Finds icon outlines by name and paints them in any colour. An outline becomes an SVG document,
 * then a white image at the device size, and each paint tints a copy of that image. Documents and
 * images are cached under the id from icon_image_id, and neither cache drops entries. The document
 * cache has a lock; the image cache has none, so painting must stay on one thread.
 */
#include "app/ui/icons.h"

#include <bit>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <tuple>

#include <fmt/format.h>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "app/ui/icon_table.h"
#include "app/util/siphash.h"

namespace kestrova {
namespace {

std::string normalised(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    }
  }
  return out;
}

// The size is in device pixels, so a 16 px icon at scale 1.5 shares its image with a 24 px icon at
// scale 1. Colour is not part of the key because tinting happens after the lookup.
struct RenderKey {
  std::string id;
  int device_size;
  bool operator<(const RenderKey& o) const {
    return std::tie(id, device_size) < std::tie(o.id, o.device_size);
  }
};

// The white renderings, per outline, stroke width and device size. Main thread (QImage painting).
std::map<RenderKey, QImage>& render_cache() {
  static std::map<RenderKey, QImage> cache;
  return cache;
}

// The SVG documents, built once per outline and stroke width.
std::mutex& document_lock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, std::string>& documents() {  // guarded by document_lock
  static std::map<std::string, std::string> map;
  return map;
}

// The document is built under the lock, so a second thread asking for the same id waits instead of
// building it again. The result is a copy, usable after the lock is released.
std::string cached_document(const std::string& id, std::string_view path, float stroke_width) {
  std::lock_guard guard(document_lock());
  auto [it, added] = documents().try_emplace(id);
  if (added) it->second = icon_svg_document(path, stroke_width);
  return it->second;
}

}  // namespace

// The exact pass covers the whole table before the looser one starts, so an earlier row that
// merely normalises to the same text cannot win. In the second pass the first row in table order
// wins.
std::optional<std::string_view> lookup_icon_path(std::string_view name) {
  for (const IconOutline& o : kIconOutlines) {
    if (o.name == name) return o.path;
  }
  const std::string wanted = normalised(name);
  for (const IconOutline& o : kIconOutlines) {
    if (normalised(o.name) == wanted) return o.path;
  }
  return std::nullopt;
}

Icon icon(std::string_view name, float size) {
  auto path = lookup_icon_path(name);
  if (!path) return Icon{};
  return Icon{*path, size};
}

// The stroke width is in units of the 24-unit view box and grows with the icon: width 2 at size 48
// is drawn 4 px thick. White is only a carrier, since paint_icon keeps nothing but the alpha.
std::string icon_svg_document(std::string_view path, float stroke_width) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
      R"(stroke="white" stroke-width="{}" stroke-linecap="round" stroke-linejoin="round"><path d="{}"/></svg>)",
      stroke_width, path);
}

std::string icon_image_id(std::string_view path, float stroke_width) {
  SipHasher13 hasher;
  hasher.write(path);
  // The float's exact bits go into the id, so widths that would print alike stay distinct; 2.0
  // gives "40000000".
  const auto bits = std::bit_cast<std::uint32_t>(stroke_width);
  hasher.write_u64(bits);
  return fmt::format("kestrova-icon:{:016x}:{:08x}", hasher.finish(), bits);
}

void paint_icon(QPainter& painter, const QRectF& bounds, const Icon& icon, const QColor& color) {
  if (icon.path.empty() || icon.size <= 0) return;
  const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Rounds to the nearest pixel, 15 at scale 1.5 being 22.5 and so 23, and never below 1, as a
  // zero-sized image would stay null.
  const int device = std::max(1, static_cast<int>(std::lround(icon.size * scale)));
  const std::string id = icon_image_id(icon.path, icon.stroke_width);
  // A missing key inserts a null image, which marks the entry as not yet rendered.
  QImage& white = render_cache()[RenderKey{id, device}];
  if (white.isNull()) {
    const std::string svg = cached_document(id, icon.path, icon.stroke_width);
    // The byte array borrows the string's memory, so `svg` must outlive the renderer.
    QSvgRenderer renderer(QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())));
    white = QImage(device, device, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::transparent);
    QPainter p(&white);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, device, device));
  }
  // The copy shares its pixels until it is painted on, which leaves the cached white image
  // unchanged.
  QImage tinted = white;
  {
    QPainter p(&tinted);
    // SourceIn replaces the colour but scales it by the alpha already there, so smooth edges stay
    // smooth.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), color);
  }
  tinted.setDevicePixelRatio(scale);
  painter.save();
  const QRectF square(bounds.center().x() - icon.size / 2.0, bounds.center().y() - icon.size / 2.0, icon.size,
                      icon.size);
  if (icon.rotation != 0) {
    painter.translate(square.center());
    painter.rotate(icon.rotation * 360.0);
    painter.translate(-square.center());
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(square, tinted);
  painter.restore();
}

QIcon tinted_icon(std::string_view name, float size, const QColor& color) {
  const qreal scale = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
  // Rounded up so that a fractional size is not cut off: 15 at scale 1.25 is 18.75, giving 19
  // pixels.
  const int side = static_cast<int>(std::ceil(size * scale));
  QPixmap pixmap(side, side);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  paint_icon(painter, QRectF(0, 0, size, size), icon(name, size), color);
  painter.end();
  return QIcon(pixmap);
}

}  // namespace kestrova
