// The wallpaper sheet's painted controls, colours and layout helpers.
#include "app/windows/editor/wallpaper_sheet_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>

#include "app/render/color_text.h"
#include "app/theme/theme_kit.h"
#include "app/ui/primitives.h"

namespace kestrova::wallpaper_sheet_detail {
namespace {

// A linear gradient over `box` at `angle` degrees (0 runs bottom to top, 90 left to right) from `first` to
// `last`.
QLinearGradient linear_gradient(const QRectF& box, double angle, const QColor& first, const QColor& last) {
  // Subtracting 90 turns the angle into one measured from the x axis, with y pointing down. Angle
  // 0 gives -90 degrees and `d` = (0, -r), so the line runs from below the centre to above it;
  // angle 90 gives `d` = (r, 0), left to right. An angle that is not finite is treated as 0.
  const double a = (std::isfinite(angle) ? angle - 90 : -90) * std::numbers::pi / 180;
  // The line is as long as the box's diagonal at every angle, so the end colours can lie outside
  // the box. For a 30 by 40 box `r` is 25; at 90 degrees the left edge is 15 from the centre and
  // already shows (25 - 15) / 50, a 20 % mix.
  const double r = std::hypot(box.width(), box.height()) / 2;
  const QPointF d(std::cos(a) * r, std::sin(a) * r);
  QLinearGradient g(box.center() - d, box.center() + d);
  g.setColorAt(0, first);
  g.setColorAt(1, last);
  return g;
}

// The colours of one miniature window in `FrameTile`. `glyph` is used for the Windows buttons
// only, as the macOS dots have fixed colours.
struct FramePalette {
  std::string_view style;
  QColor bar, bar_border, content, outline, glyph;
};

// Returns a row of a static table, so the pointer stays valid and must not be freed. A style that
// is not in the table, such as "none", gives null, which `FrameTile` draws as "No frame".
const FramePalette* frame_palette(std::string_view style) {
  static const std::array<FramePalette, 4> kRows{{
      {"macos-light", QColor("#E8E8E8"), QColor("#D1D1D1"), QColor("#FFFFFF"), QColor("#A8A8A8"),
       QColor("#262626")},
      {"macos-dark", QColor("#3A3A3C"), QColor("#2A2A2C"), QColor("#1C1C1E"), QColor("#606064"),
       QColor("#F5F5F5")},
      {"windows-light", QColor("#F3F3F3"), QColor("#D6D6D6"), QColor("#FFFFFF"), QColor("#8A8A8A"),
       QColor("#1A1A1A")},
      {"windows-dark", QColor("#202020"), QColor("#3A3A3A"), QColor("#121212"), QColor("#707070"),
       QColor("#FFFFFF")},
  }};
  for (const auto& r : kRows)
    if (r.style == style) return &r;
  return nullptr;
}

}  // namespace

// Without a current theme the defaults in `SheetColors` remain. The buttons and frame tiles call
// this at each paint and so pick up a new theme when redrawn, while `slider`, `select` and `field`
// write the colours into a style sheet once, when the widget is made.
SheetColors sheet_colors() {
  SheetColors c;
  if (const KitTheme* t = current_kit_theme()) {
    c.foreground = t->foreground, c.muted_foreground = t->muted_foreground, c.border = t->border;
    c.panel = t->panel, c.accent = t->primary, c.muted = t->muted;
  }
  return c;
}

// Scales the alpha the colour already has and does not replace it: a colour at 0.5 times 0.5 ends
// at 0.25. The clamp keeps the result in the range `setAlphaF` accepts.
QColor alpha_times(QColor c, double factor) {
  c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * factor, 0.0, 1.0)));
  return c;
}

// Text that is not a colour falls back to opaque black, so a half-typed value can still be
// painted.
QColor paint_color(const std::string& text) {
  const Rgba c = parse_color_or(text, Rgba{0, 0, 0, 1});
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

// A `string_view` need not end in a zero byte, so the length is passed along with the pointer.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QLabel* text(QWidget* parent, std::string_view content, int px, int weight, const QColor& color) {
  return text_label(qs(content), px, color, weight, parent);
}

QLabel* section_label(QWidget* parent, std::string_view content, bool muted, const SheetColors& c) {
  return text(parent, content, 12, 500, muted ? c.muted_foreground : c.foreground);
}

// Makes a row without margins and hands its layout back through `layout_out`, which may be null.
// The caller still has to add the returned widget to its own layout.
QWidget* row(QWidget* parent, int gap, QHBoxLayout** layout_out) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  if (layout_out != nullptr) *layout_out = layout;
  return box;
}

void paint_stops(QPainter& p, const QRectF& box, const std::vector<std::string>& colors, double angle) {
  // Missing colours are filled in: an empty list runs from black to white, and a single "#ff0000"
  // from red to white.
  const QColor first = paint_color(colors.empty() ? "#000000" : colors.front());
  const QColor last = paint_color(colors.size() < 2 ? "#ffffff" : colors.back());
  p.fillRect(box, linear_gradient(box, angle, first, last));
}

void paint_cover(QPainter& p, const QRectF& box, const QImage& image) {
  // A null image has no width or height, and the ratios below would divide by zero.
  if (image.isNull()) return;
  // The larger ratio makes the picture cover the box, and the overhang is cut off evenly. A 200 by
  // 200 image in a 100 by 50 box has ratios 0.5 and 0.25; at 0.5 it is drawn 100 by 100, losing 25
  // px above and below.
  const double s = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF size(image.width() * s, image.height() * s);
  p.save();
  // Intersecting keeps the rounded clip a caller may have set, and `restore` gives it back
  // unchanged.
  p.setClipRect(box, Qt::IntersectClip);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
  p.restore();
}

void paint_placeholder(QPainter& p, const QRectF& box, std::string_view icon_name, double opacity,
                       const SheetColors& c) {
  // The background is filled before the opacity is set, so only the icon is faded.
  p.fillRect(box, c.muted);
  p.save();
  p.setOpacity(opacity);
  paint_icon(p, QRectF(box.center() - QPointF(8, 8), QSizeF(16, 16)), icon(icon_name, 16),
             c.muted_foreground);
  p.restore();
}

SheetButton::SheetButton(std::string_view id, std::string_view icon_name, float icon_px,
                         std::string_view label, ButtonLook look, QWidget* parent)
    : QAbstractButton(parent), icon_(kestrova::icon(icon_name, icon_px)), label_(qs(label)), look_(look) {
  setObjectName(qs(id));
  setCursor(Qt::PointingHandCursor);
  // Has Qt repaint the button when the pointer enters or leaves, which `paintEvent` needs because
  // it picks its colours from `underMouse()`.
  setAttribute(Qt::WA_Hover);
  QFont f = font();
  f.setPixelSize(12);
  f.setWeight(QFont::Medium);
  setFont(f);
  const int text_w = label_.isEmpty() ? 0 : QFontMetrics(f).horizontalAdvance(label_);
  const int icon_w = icon_.path.empty() ? 0 : static_cast<int>(icon_px);
  const int gap = text_w > 0 && icon_w > 0 ? 8 : 0;
  const int pad = text_w > 0 ? 10 : 5;
  setMinimumSize(std::max(24, text_w + icon_w + gap + 2 * pad), 28);
  // Without a label the button is a fixed square: a 14 px icon gives 24 px, and no icon also gives
  // 24. A caller that wants another size has to change both the minimum and the maximum
  // afterwards, as `setFixedSize` does.
  if (text_w == 0) setFixedSize(std::max(24, icon_w + 10), std::max(24, icon_w + 10));
}

void SheetButton::paintEvent(QPaintEvent*) {
  const SheetColors c = sheet_colors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool hovered = underMouse() && isEnabled();
  QColor fill = Qt::transparent, ink = c.foreground;
  switch (look_) {
    case ButtonLook::Ghost:
      if (hovered) fill = c.muted;
      break;
    case ButtonLook::Muted:
      fill = hovered ? c.muted : alpha_times(c.muted, 0.6);
      ink = hovered ? c.foreground : c.muted_foreground;
      break;
    case ButtonLook::Outline:
      fill = hovered ? c.muted : Qt::transparent;
      break;
    case ButtonLook::Accent:
      fill = hovered ? c.accent.lighter(110) : c.accent;
      ink = Qt::white;
      break;
  }
  p.setPen(look_ == ButtonLook::Outline ? QPen(c.border) : Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, 6, 6);
  // `icon_color` recolours the icon alone; the label keeps the look's own colour.
  const QColor glyph = icon_color.isValid() ? icon_color : ink;
  const float isz = icon_.size;
  const QFontMetricsF m(font());
  const double tw = label_.isEmpty() ? 0 : m.horizontalAdvance(label_);
  // The icon, gap and label are centred as one block, and the 8 px gap counts only when both are
  // present. With a 12 px icon, a 24 px label and the centre at 50, `total` is 44: the icon starts
  // at 28 and the label at 48.
  const double total = tw + (icon_.path.empty() ? 0 : isz) + (tw > 0 && !icon_.path.empty() ? 8 : 0);
  double x = r.center().x() - total / 2;
  if (!icon_.path.empty()) {
    paint_icon(p, QRectF(x, r.center().y() - isz / 2, isz, isz), icon_, glyph);
    x += isz + 8;
  }
  if (!label_.isEmpty()) {
    p.setPen(ink);
    // The extra pixel of width leaves room for rounding in the measured text.
    p.drawText(QRectF(x, r.top(), tw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }
}

SheetButton* icon_button(QWidget* parent, std::string_view id, std::string_view icon_name,
                         std::string_view tip, ButtonLook look) {
  auto* b = new SheetButton(id, icon_name, 14, {}, look, parent);
  b->setToolTip(qs(tip));
  // The button shows no text, so the tip also serves as its name for screen readers.
  b->setAccessibleName(qs(tip));
  return b;
}

// `unit`: how many steps of the range make one whole unit (100 for a range in hundredths).
QSlider* slider(QWidget* parent, std::string_view id, int maximum, int unit) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(qs(id));
  s->setRange(0, maximum);
  // The keys move by whole units (arrows) and tens (page keys), as a person steps a padding or an angle.
  s->setSingleStep(unit);
  s->setPageStep(10 * unit);
  s->setFixedHeight(20);
  const SheetColors c = sheet_colors();
  // The handle's negative margin lets it stand out 4 px above and below the 6 px groove, which
  // makes up its 14 px height.
  s->setStyleSheet(
      QString("QSlider::groove:horizontal{height:6px;border-radius:3px;background:%3;}"
              "QSlider::sub-page:horizontal{border-radius:3px;background:%2;}"
              "QSlider::handle:horizontal{width:14px;height:14px;margin:-4px 0;border-radius:7px;"
              "background:white;border:1px solid %3;}"
              "QSlider::groove:horizontal:disabled{background:%1;}"
              "QSlider::sub-page:horizontal:disabled{background:%4;}")
          .arg(c.muted.name(), c.accent.name(), c.border.name(), c.muted_foreground.name()));
  return s;
}

QComboBox* select(QWidget* parent, std::string_view id, std::string_view placeholder) {
  auto* box = new QComboBox(parent);
  box->setObjectName(qs(id));
  // The placeholder is seen only while no item is current.
  box->setPlaceholderText(qs(placeholder));
  box->setFixedHeight(28);
  const SheetColors c = sheet_colors();
  box->setStyleSheet(QString("QComboBox{border:1px solid %1;border-radius:6px;padding:0 8px;color:%2;"
                             "background:%3;font-size:12px;}")
                         .arg(c.border.name(), c.foreground.name(), c.panel.name()));
  return box;
}

QLineEdit* field(QWidget* parent, std::string_view id, const std::string& value,
                 std::string_view placeholder) {
  // The value goes in through the constructor, before a caller can connect to the field, so
  // building it sends no edit.
  auto* edit = new QLineEdit(qs(value), parent);
  edit->setObjectName(qs(id));
  edit->setPlaceholderText(qs(placeholder));
  edit->setFixedHeight(28);
  const SheetColors c = sheet_colors();
  edit->setStyleSheet(QString("QLineEdit{border:1px solid %1;border-radius:6px;padding:0 8px;color:%2;"
                              "background:%3;font-size:12px;}QLineEdit:focus{border-color:%4;}")
                          .arg(c.border.name(), c.foreground.name(), c.panel.name(), c.accent.name()));
  return edit;
}

// `value` is both the key into the frame palette and part of the object name, while `label` is
// only shown. The selection is fixed at construction, so showing another one takes a new tile.
FrameTile::FrameTile(std::string_view value, std::string_view label, bool selected, QWidget* parent)
    : QAbstractButton(parent), value_(value), label_(qs(label)), selected_(selected) {
  setObjectName(qs(fmt::format("frame-{}", value)));
  setToolTip(qs(fmt::format("{} frame", label)));
  setFixedSize(88, 70);
  setCursor(Qt::PointingHandCursor);
}

void FrameTile::paintEvent(QPaintEvent*) {
  const SheetColors c = sheet_colors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The preview takes the top 48 of the tile's 70 px, and the label is drawn from 54 down.
  const QRectF preview(0.5, 0.5, width() - 1, 47);
  p.setPen(selected_ ? QPen(c.accent, 1) : QPen(Qt::transparent));
  p.setBrush(selected_ ? alpha_times(c.accent, 0.1) : alpha_times(c.muted, 0.5));
  p.drawRoundedRect(preview, 2, 2);
  QFont f = font();
  f.setPixelSize(11);
  p.setFont(f);
  if (const FramePalette* row = frame_palette(value_)) {
    const QRectF win = preview.adjusted(10, 8, -10, -8);
    QPainterPath clip;
    clip.addRoundedRect(win, 3, 3);
    // The clip rounds the corners of the body and the title bar together. It is dropped again
    // before the outline, whose outer half it would otherwise cut off.
    p.save();
    p.setClipPath(clip);
    p.fillRect(win, row->content);
    const QRectF bar(win.left(), win.top(), win.width(), 14);
    p.fillRect(bar, row->bar);
    p.fillRect(QRectF(bar.left(), bar.bottom() - 1, bar.width(), 1), row->bar_border);
    if (value_.starts_with("macos")) {
      // The three 4 px dots start 6, 14 and 22 px from the bar's left edge.
      double x = bar.left() + 6;
      for (const char* dot : {"#FF5F57", "#FFBD2E", "#28C840"}) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(dot));
        p.drawEllipse(QRectF(x, bar.center().y() - 2, 4, 4));
        x += 8;
      }
    } else {
      // Three 12 px cells end 6 px before the bar's right edge, hence 6 + 36. They hold the
      // minimise line, the maximise square and the close cross in that order, with `x` moved on by
      // one cell each time.
      double x = bar.right() - 6 - 36;
      p.setPen(QPen(row->glyph, 1));
      p.setBrush(Qt::NoBrush);
      p.drawLine(QPointF(x + 3, bar.center().y()), QPointF(x + 9, bar.center().y()));
      x += 12;
      p.drawRect(QRectF(x + 3, bar.center().y() - 3, 6, 6));
      x += 12;
      // The cross of the 24-unit glyph "M8 8L16 16M16 8L8 16" in a 12 px cell.
      p.setPen(QPen(row->glyph, 1));
      const QPointF o(x, bar.center().y() - 6);
      p.drawLine(o + QPointF(4, 4), o + QPointF(8, 8));
      p.drawLine(o + QPointF(8, 4), o + QPointF(4, 8));
    }
    p.restore();
    p.setPen(row->outline);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(win, 3, 3);
  } else {
    p.setPen(c.muted_foreground);
    p.drawText(preview, Qt::AlignCenter, "No frame");
  }
  p.setPen(selected_ ? c.accent : c.muted_foreground);
  p.drawText(QRectF(0, 54, width(), 16), Qt::AlignCenter, label_);
}

std::string title_case(std::string_view id) {
  std::string s(id);
  // Only the first character changes, so "deep-sea" becomes "Deep-sea". The cast to `unsigned
  // char` is needed because `toupper` is undefined for negative values, which a plain `char` can
  // hold.
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Lays `tiles` out in `column` of `box`, `per_line` to a line and `gap` apart, each line from the left.
void wrap_tiles(QWidget* box, QVBoxLayout* column, const std::vector<QWidget*>& tiles, std::size_t per_line,
                int gap) {
  QHBoxLayout* line = nullptr;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    // Starts a new line at index 0 and at each multiple of `per_line`, which must not be zero.
    // Seven tiles at five to a line open lines at 0 and 5. Index 0 always opens one, so `line` is
    // set before it is used; an empty list adds nothing.
    if (i % per_line == 0) {
      auto* strip = new QWidget(box);
      line = new QHBoxLayout(strip);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(gap);
      column->addWidget(strip);
    }
    tiles[i]->setParent(line->parentWidget());
    line->addWidget(tiles[i]);
    // The stretch pushes a line's tiles to the left and is added once a line, after its last tile.
    // With ten tiles at five to a line, index 9 meets both conditions but still adds just one.
    if (i + 1 == tiles.size() || i % per_line == per_line - 1) line->addStretch(1);
  }
}

// A wrapping row of the sheet's 49.6 px tiles, five to a line.
QWidget* tile_grid(QWidget* parent, const std::vector<QWidget*>& tiles) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  // The space between lines equals the 8 px between tiles. A full line takes 5 * 49.6 + 4 * 8 =
  // 280 px of the sheet's 320.
  column->setSpacing(8);
  wrap_tiles(box, column, tiles, 5, 8);
  return box;
}

}  // namespace kestrova::wallpaper_sheet_detail
