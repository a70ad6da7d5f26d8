#pragma once
// Icons: monochrome stroke outlines from the built-in table, drawn as SVG through QtSvg in the colour of
// the surrounding text. A view asks by name ("app-window", "chevron-down"); names match the table after
// keeping only ASCII letters and digits, lower-cased, so "App Window", "app_window" and "app-window" are
// one icon.
//
// Main thread for painting; the lookups and the document cache may be used from any thread.

#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QRectF>

class QIcon;
class QPainter;

namespace kestrova {

// The outline's path data, or none for an unknown name. An exact name wins over a normalised match.
[[nodiscard]] std::optional<std::string_view> lookup_icon_path(std::string_view name);

struct Icon {
  std::string_view path;  // empty: the empty element
  float size = 0;         // logical pixels, square
  float stroke_width = 2.0f;
  float rotation = 0;  // turns; 0.5 is upside down
};

// The icon named `name` at `size`, or an empty icon of size 0 when the name is unknown.
[[nodiscard]] Icon icon(std::string_view name, float size);

// The SVG document of an outline: 24 x 24, no fill, white round-capped strokes of `stroke_width`.
[[nodiscard]] std::string icon_svg_document(std::string_view path, float stroke_width);

// "kestrova-icon:{64-bit hash of path and stroke, 16 hex digits}:{stroke's float bits, 8 hex digits}":
// one id per distinct outline and stroke width.
[[nodiscard]] std::string icon_image_id(std::string_view path, float stroke_width);

// Paints `icon` into `bounds` (logical pixels) in `color`, turned about the centre by its rotation. The
// white rendering is cached per outline, stroke width and device size, then tinted.
void paint_icon(QPainter& painter, const QRectF& bounds, const Icon& icon, const QColor& color);

// The named icon at `size` in `color` as a button's icon, drawn for the application's device pixel ratio.
[[nodiscard]] QIcon tinted_icon(std::string_view name, float size, const QColor& color);

}  // namespace kestrova
