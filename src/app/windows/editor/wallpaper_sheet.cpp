#include "app/windows/editor/wallpaper_sheet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include "app/render/color_text.h"
#include "app/render/render_caches.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"
#include "app/theme/theme_kit.h"
#include "app/ui/easing.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "app/ui/toggle_switch.h"
#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {

namespace e = editor_event;

// Widgets whose values follow the props without a rebuild.
struct WallpaperSheet::Parts {
  struct Slider {
    QSlider* slider = nullptr;
    QLabel* value = nullptr;
    double scale = 100;  // slider units per value unit
    double WallpaperSettings::*field = nullptr;
  };
  std::vector<Slider> sliders;
  QLineEdit* preset_name = nullptr;
  QAbstractButton* preset_save = nullptr;
  QSlider* angle = nullptr;
  QLabel* angle_value = nullptr;
  std::vector<QLineEdit*> color_fields;
  std::vector<QWidget*> painted;  // redrawn on every props change
};

namespace {

struct SheetColors {
  QColor foreground{230, 230, 230}, muted_foreground{150, 150, 150}, border{64, 64, 64}, panel{28, 28, 30},
      accent{59, 130, 246}, muted{45, 45, 48};
};

SheetColors sheet_colors() {
  SheetColors c;
  if (const KitTheme* t = current_kit_theme()) {
    c.foreground = t->foreground, c.muted_foreground = t->muted_foreground, c.border = t->border;
    c.panel = t->panel, c.accent = t->primary, c.muted = t->muted;
  }
  return c;
}

QColor alpha_times(QColor c, double factor) {
  c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * factor, 0.0, 1.0)));
  return c;
}

QColor paint_color(const std::string& text) {
  const Rgba c = parse_color_or(text, Rgba{0, 0, 0, 1});
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QLabel* text(QWidget* parent, std::string_view content, int px, int weight, const QColor& color) {
  return text_label(qs(content), px, color, weight, parent);
}

QLabel* section_label(QWidget* parent, std::string_view content, bool muted, const SheetColors& c) {
  return text(parent, content, 12, 500, muted ? c.muted_foreground : c.foreground);
}

QWidget* row(QWidget* parent, int gap, QHBoxLayout** layout_out) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  if (layout_out != nullptr) *layout_out = layout;
  return box;
}

// A linear gradient over `box` at `angle` degrees (0 runs bottom to top, 90 left to right) from `first` to
// `last`.
QLinearGradient linear_gradient(const QRectF& box, double angle, const QColor& first, const QColor& last) {
  const double a = (std::isfinite(angle) ? angle - 90 : -90) * std::numbers::pi / 180;
  const double r = std::hypot(box.width(), box.height()) / 2;
  const QPointF d(std::cos(a) * r, std::sin(a) * r);
  QLinearGradient g(box.center() - d, box.center() + d);
  g.setColorAt(0, first);
  g.setColorAt(1, last);
  return g;
}

void paint_stops(QPainter& p, const QRectF& box, const std::vector<std::string>& colors, double angle) {
  const QColor first = paint_color(colors.empty() ? "#000000" : colors.front());
  const QColor last = paint_color(colors.size() < 2 ? "#ffffff" : colors.back());
  p.fillRect(box, linear_gradient(box, angle, first, last));
}

void paint_cover(QPainter& p, const QRectF& box, const QImage& image) {
  if (image.isNull()) return;
  const double s = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF size(image.width() * s, image.height() * s);
  p.save();
  p.setClipRect(box, Qt::IntersectClip);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
  p.restore();
}

void paint_placeholder(QPainter& p, const QRectF& box, std::string_view icon_name, double opacity,
                       const SheetColors& c) {
  p.fillRect(box, c.muted);
  p.save();
  p.setOpacity(opacity);
  paint_icon(p, QRectF(box.center() - QPointF(8, 8), QSizeF(16, 16)), icon(icon_name, 16),
             c.muted_foreground);
  p.restore();
}

// A painted widget that asks `paint` for its content.
class Painted : public QWidget {
 public:
  Painted(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
      : QWidget(parent), paint_(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p, QRectF(rect()));
  }

 private:
  std::function<void(QPainter&, const QRectF&)> paint_;
};

enum class ButtonLook : std::uint8_t { Ghost, Muted, Outline, Accent };

// The sheet's buttons: an optional icon and an optional label, painted in the theme's colours.
class SheetButton : public QAbstractButton {
 public:
  SheetButton(std::string_view id, std::string_view icon_name, float icon_px, std::string_view label,
              ButtonLook look, QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(icon_name, icon_px)), label_(qs(label)), look_(look) {
    setObjectName(qs(id));
    setCursor(Qt::PointingHandCursor);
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
    if (text_w == 0) setFixedSize(std::max(24, icon_w + 10), std::max(24, icon_w + 10));
  }
  QColor icon_color;  // invalid: the look's colour

 protected:
  void paintEvent(QPaintEvent*) override {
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
    const QColor glyph = icon_color.isValid() ? icon_color : ink;
    const float isz = icon_.size;
    const QFontMetricsF m(font());
    const double tw = label_.isEmpty() ? 0 : m.horizontalAdvance(label_);
    const double total = tw + (icon_.path.empty() ? 0 : isz) + (tw > 0 && !icon_.path.empty() ? 8 : 0);
    double x = r.center().x() - total / 2;
    if (!icon_.path.empty()) {
      paint_icon(p, QRectF(x, r.center().y() - isz / 2, isz, isz), icon_, glyph);
      x += isz + 8;
    }
    if (!label_.isEmpty()) {
      p.setPen(ink);
      p.drawText(QRectF(x, r.top(), tw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
    }
  }

 private:
  Icon icon_;
  QString label_;
  ButtonLook look_;
};

SheetButton* icon_button(QWidget* parent, std::string_view id, std::string_view icon_name,
                         std::string_view tip, ButtonLook look = ButtonLook::Muted) {
  auto* b = new SheetButton(id, icon_name, 14, {}, look, parent);
  b->setToolTip(qs(tip));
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

struct FramePalette {
  std::string_view style;
  QColor bar, bar_border, content, outline, glyph;
};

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

// A window frame choice: the miniature window over its label, 88 px wide.
class FrameTile : public QAbstractButton {
 public:
  FrameTile(std::string_view value, std::string_view label, bool selected, QWidget* parent)
      : QAbstractButton(parent), value_(value), label_(qs(label)), selected_(selected) {
    setObjectName(qs(fmt::format("frame-{}", value)));
    setToolTip(qs(fmt::format("{} frame", label)));
    setFixedSize(88, 70);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const SheetColors c = sheet_colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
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
      p.save();
      p.setClipPath(clip);
      p.fillRect(win, row->content);
      const QRectF bar(win.left(), win.top(), win.width(), 14);
      p.fillRect(bar, row->bar);
      p.fillRect(QRectF(bar.left(), bar.bottom() - 1, bar.width(), 1), row->bar_border);
      if (value_.starts_with("macos")) {
        double x = bar.left() + 6;
        for (const char* dot : {"#FF5F57", "#FFBD2E", "#28C840"}) {
          p.setPen(Qt::NoPen);
          p.setBrush(QColor(dot));
          p.drawEllipse(QRectF(x, bar.center().y() - 2, 4, 4));
          x += 8;
        }
      } else {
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

 private:
  std::string value_;
  QString label_;
  bool selected_;
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kAspectRatios{{
    {"auto", "Auto"},
    {"1:1", "1:1"},
    {"4:3", "4:3"},
    {"3:2", "3:2"},
    {"16:9", "16:9"},
    {"16:10", "16:10"},
    {"21:9", "21:9"},
    {"9:16", "9:16"},
    {"3:4", "3:4"},
    {"2:3", "2:3"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kWindowFrames{{
    {"none", "None"},
    {"macos-light", "macOS Light"},
    {"macos-dark", "macOS Dark"},
    {"windows-light", "Windows Light"},
    {"windows-dark", "Windows Dark"},
}};

std::string title_case(std::string_view id) {
  std::string s(id);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Lays `tiles` out in `column` of `box`, `per_line` to a line and `gap` apart, each line from the left.
void wrap_tiles(QWidget* box, QVBoxLayout* column, const std::vector<QWidget*>& tiles, std::size_t per_line,
                int gap) {
  QHBoxLayout* line = nullptr;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i % per_line == 0) {
      auto* strip = new QWidget(box);
      line = new QHBoxLayout(strip);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(gap);
      column->addWidget(strip);
    }
    tiles[i]->setParent(line->parentWidget());
    line->addWidget(tiles[i]);
    if (i + 1 == tiles.size() || i % per_line == per_line - 1) line->addStretch(1);
  }
}

// A wrapping row of the sheet's 49.6 px tiles, five to a line.
QWidget* tile_grid(QWidget* parent, const std::vector<QWidget*>& tiles) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  wrap_tiles(box, column, tiles, 5, 8);
  return box;
}

}  // namespace

double wallpaper_sheet_offset(bool closing, double elapsed_ms) {
  const auto t = static_cast<float>(std::clamp(elapsed_ms / kWallpaperSheetSlideMs, 0.0, 1.0));
  const double eased = cubic_bezier_ease(t, CubicBezier{0.42F, 0, 0.58F, 1});
  return closing ? -kWallpaperSheetWidth * eased : -kWallpaperSheetWidth * (1 - eased);
}

int rounded_value_label(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (r <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

WallpaperSheet::WallpaperSheet(std::shared_ptr<render::RenderCaches> caches, EventSink sink, QWidget* parent)
    : QWidget(parent), caches_(std::move(caches)), sink_(std::move(sink)), parts_(std::make_unique<Parts>()) {
  setObjectName("wallpaper-sheet-slot");
  setFixedWidth(kWallpaperSheetWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  frame_.setInterval(16);
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, [this] { step_slide(); });
  hide();
}

WallpaperSheet::~WallpaperSheet() = default;

void WallpaperSheet::slide_in() {
  KESTROVA_CHECK_UI_THREAD();
  closing_ = false;
  on_closed_ = nullptr;
  show();
  slide_clock_.start();
  frame_.start();
  step_slide();
}

void WallpaperSheet::slide_out(std::function<void()> on_closed) {
  KESTROVA_CHECK_UI_THREAD();
  closing_ = true;
  on_closed_ = std::move(on_closed);
  slide_clock_.start();
  frame_.start();
  step_slide();
}

void WallpaperSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (sheet_ != nullptr) sheet_->resize(kWallpaperSheetWidth, height());
}

void WallpaperSheet::step_slide() {
  const auto elapsed = static_cast<double>(slide_clock_.elapsed());
  if (sheet_ != nullptr) {
    sheet_->setGeometry(static_cast<int>(std::lround(wallpaper_sheet_offset(closing_, elapsed))), 0,
                        kWallpaperSheetWidth, height());
  }
  if (elapsed < kWallpaperSheetSlideMs) {
    if (QWidget* w = window()) request_animation_frame(*w);
    return;
  }
  frame_.stop();
  if (closing_) {
    hide();
    if (auto done = std::exchange(on_closed_, nullptr)) done();
  }
}

void WallpaperSheet::show_props(const WallpaperSheetProps& props) {
  KESTROVA_CHECK_UI_THREAD();
  props_ = props;
  // Everything the built widgets show except the values that sliders, the name field and the colour fields
  // carry, which follow in place.
  const WallpaperSheetState& s = *props.state;
  const WallpaperSettings& w = props.wallpaper;
  std::string key = fmt::format("{}|{}|{}|{}|{}|{}|{}", s.selected_preset_id, s.preset_name.has_value(),
                                w.gradient ? w.gradient->id + fmt::format("{}", w.gradient->colors) : "-",
                                w.background_image ? w.background_image->size() : 0, w.aspect_ratio,
                                w.balance, w.window_frame.style);
  key += fmt::format("|{}|{}|{}", props.spacing_enabled, props.desktop_supported, s.choosing_background);
  key += fmt::format("|{}", w.background_image.value_or(std::string()).substr(0, 256));
  if (s.desktop_preview) key += fmt::format("|d{}", static_cast<int>(s.desktop_preview->status));
  for (const auto& [id, t] : s.thumbnails) key += fmt::format("|t{}{}", id, static_cast<int>(t.status));
  for (const auto& p : props.config.presets) key += "|p" + p.id + p.name;
  key += "|def" + props.config.default_preset_id.value_or("");
  for (const auto& b : props.config.custom_backgrounds) {
    key += "|b" + b.id;
    if (const auto* g = std::get_if<GradientBackgroundData>(&b.data))
      key += fmt::format("{}{}{}", g->id, g->colors, g->angle);
  }
  if (const auto& ed = s.background_editor) {
    key += fmt::format("|ed{}{}{}{}{}{}", ed->editing_id.value_or("-"), ed->is_image, ed->colors.size(),
                       ed->selected_stop ? static_cast<long>(*ed->selected_stop) : -1L,
                       ed->image_data.has_value(), ed->preview.has_value());
    for (const auto& in : ed->color_inputs) key += fmt::format(",{}", in.serial);
    if (ed->selected_stop && *ed->selected_stop < ed->colors.size())
      key += "|sel" + ed->colors[*ed->selected_stop];
  }
  if (key != structure_) {
    structure_ = std::move(key);
    rebuild();
  } else {
    update_values();
  }
}

void WallpaperSheet::update_values() {
  const WallpaperSettings& w = props_.wallpaper;
  for (const Parts::Slider& s : parts_->sliders) {
    const double v = w.*(s.field);
    const QSignalBlocker quiet(s.slider);
    s.slider->setValue(std::isfinite(v) ? static_cast<int>(std::clamp(std::lround(v * s.scale), 0L, 1L << 30))
                                        : 0);
    s.value->setText(QString::number(rounded_value_label(v)));
  }
  if (parts_->preset_save != nullptr && props_.state->preset_name) {
    parts_->preset_save->setEnabled(render::trimmed_non_empty(*props_.state->preset_name).has_value());
  }
  if (const auto& ed = props_.state->background_editor; ed && parts_->angle != nullptr) {
    const QSignalBlocker quiet(parts_->angle);
    parts_->angle->setValue(rounded_value_label(ed->angle));
    parts_->angle_value->setText(QString::fromUtf8("%1°").arg(rounded_value_label(ed->angle)));
  }
  for (QWidget* p : parts_->painted) p->update();
}

void WallpaperSheet::rebuild() {
  const SheetColors c = sheet_colors();
  const bool had_focus_name = parts_->preset_name != nullptr && parts_->preset_name->hasFocus();
  int focused_color = -1;
  for (std::size_t i = 0; i < parts_->color_fields.size(); ++i)
    if (parts_->color_fields[i]->hasFocus()) focused_color = static_cast<int>(i);
  int scroll = 0;
  if (auto* area = qobject_cast<QScrollArea*>(sheet_)) scroll = area->verticalScrollBar()->value();
  const int x = sheet_ != nullptr ? sheet_->x() : -kWallpaperSheetWidth;
  delete sheet_;
  *parts_ = Parts{};

  auto* area = new QScrollArea(this);
  area->setObjectName("wallpaper-sheet");
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollbar("wallpaper-sheet", *area, ScrollAxes::Vertical);
  auto* content = new Painted(
      [c](QPainter& p, const QRectF& r) {
        p.fillRect(r, c.panel);
        p.fillRect(QRectF(r.right() - 0.5, r.top(), 1, r.height()), c.border);
      },
      area);
  content->setObjectName("wallpaper-sheet-content");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  area->setWidget(content);
  sheet_ = area;

  const WallpaperSheetState& s = *props_.state;
  const WallpaperSettings& w = props_.wallpaper;
  const WallpaperConfig& config = props_.config;
  auto send = [this](EditorOptionEvent event) { return [this, event = std::move(event)] { sink_(event); }; };
  auto add_slider_row = [&](QWidget* parent, QVBoxLayout* into, std::string_view id, std::string_view label,
                            double WallpaperSettings::*member, double maximum, bool disabled,
                            std::function<EditorOptionEvent(double)> make) {
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    QHBoxLayout* head = nullptr;
    QWidget* head_row = row(box, 0, &head);
    head->addWidget(section_label(head_row, label, disabled, c));
    head->addStretch(1);
    QLabel* value = text(head_row, "", 12, 400, c.foreground);
    value->setObjectName(qs(fmt::format("{}-value", id)));
    head->addWidget(value);
    col->addWidget(head_row);
    QSlider* bar = slider(box, id, static_cast<int>(maximum * 100), 100);
    bar->setEnabled(!disabled);
    col->addWidget(bar);
    connect(bar, &QSlider::valueChanged, this,
            [this, make = std::move(make)](int v) { sink_(make(v / 100.0)); });
    parts_->sliders.push_back({bar, value, 100, member});
    into->addWidget(box);
    return col;
  };

  if (s.background_editor) {
    const BackgroundEditorState& ed = *s.background_editor;
    // Header.
    QHBoxLayout* head = nullptr;
    QWidget* head_row = row(content, 0, &head);
    head->addWidget(
        text(head_row, ed.editing_id ? "Edit Background" : "New Background", 14, 500, c.foreground));
    head->addStretch(1);
    auto* close = icon_button(head_row, "wallpaper-editor-close", "x", "Close");
    connect(close, &QAbstractButton::clicked, this, send(e::CloseBackgroundEditor{}));
    head->addWidget(close);
    column->addWidget(head_row);
    // Preview.
    auto* preview = new Painted(
        [this, c](QPainter& p, const QRectF& r) {
          const auto& editor = props_.state->background_editor;
          if (!editor) return;
          if (editor->is_image && !editor->preview) return;
          QPainterPath clip;
          clip.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
          p.setClipPath(clip);
          if (editor->is_image) {
            paint_cover(p, r, *editor->preview->image);
          } else {
            paint_stops(p, r, editor->colors, editor->angle);
          }
          p.setClipping(false);
          p.setPen(c.border);
          p.setBrush(Qt::NoBrush);
          p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        },
        content);
    preview->setObjectName("wallpaper-editor-preview");
    preview->setFixedHeight(64);
    parts_->painted.push_back(preview);
    column->addWidget(preview);
    // Type tabs.
    column->addWidget(section_label(content, "Type", false, c));
    QHBoxLayout* tabs = nullptr;
    QWidget* tab_row = row(content, 8, &tabs);
    for (auto [label, image, value] :
         {std::tuple{"Gradient", false, "gradient"}, std::tuple{"Image", true, "image"}}) {
      auto* tab = new QPushButton(label, tab_row);
      tab->setObjectName(qs(fmt::format("wallpaper-editor-tab-{}", value)));
      tab->setFixedHeight(32);
      tab->setCursor(Qt::PointingHandCursor);
      const bool active = image == ed.is_image;
      tab->setStyleSheet(QString("QPushButton{border:1px solid %1;border-radius:6px;background:%2;color:%3;"
                                 "font-size:12px;}QPushButton:focus{border:2px solid %4;}")
                             .arg(active ? c.accent.name() : c.border.name(),
                                  active ? alpha_times(c.accent, 0.1).name(QColor::HexArgb) : c.panel.name(),
                                  c.foreground.name(), c.accent.name()));
      connect(tab, &QPushButton::clicked, this, send(e::SetBackgroundKind{value}));
      tabs->addWidget(tab, 1);
    }
    column->addWidget(tab_row);
    if (ed.is_image) {
      auto* zone = new SheetButton("wallpaper-editor-pick-image", {}, 0, {}, ButtonLook::Ghost, content);
      zone->setMinimumSize(0, 96);
      zone->setMaximumSize(QWIDGETSIZE_MAX, 96);
      zone->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      auto* zone_paint = new Painted(
          [this, c](QPainter& p, const QRectF& r) {
            const auto& editor = props_.state->background_editor;
            QPainterPath clip;
            clip.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            if (editor && editor->preview && editor->preview->image) {
              p.setClipPath(clip);
              paint_cover(p, r, *editor->preview->image);
              p.setClipping(false);
            } else {
              paint_icon(p, QRectF(r.center().x() - 12, r.center().y() - 22, 24, 24), icon("upload", 24),
                         c.muted_foreground);
              QFont f = p.font();
              f.setPixelSize(12);
              p.setFont(f);
              p.setPen(c.muted_foreground);
              p.drawText(QRectF(r.left(), r.center().y() + 8, r.width(), 16), Qt::AlignCenter,
                         "Click to select image");
            }
            p.setPen(QPen(c.border, 1, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            p.drawPath(clip);
          },
          zone);
      zone_paint->setAttribute(Qt::WA_TransparentForMouseEvents);
      auto* zone_layout = new QVBoxLayout(zone);
      zone_layout->setContentsMargins(0, 0, 0, 0);
      zone_layout->addWidget(zone_paint);
      parts_->painted.push_back(zone_paint);
      connect(zone, &QAbstractButton::clicked, this, send(e::ChooseBackgroundImage{}));
      column->addWidget(zone);
      if (ed.image_data) {
        QHBoxLayout* chosen = nullptr;
        QWidget* chosen_row = row(content, 4, &chosen);
        auto* glyph = new Painted(
            [c](QPainter& p, const QRectF& r) { paint_icon(p, r, icon("image", 12), c.muted_foreground); },
            chosen_row);
        glyph->setFixedSize(12, 12);
        chosen->addWidget(glyph);
        chosen->addWidget(text(chosen_row, "Image selected", 12, 400, c.muted_foreground));
        auto* change_button = new QPushButton(chosen_row);
        change_button->setObjectName("wallpaper-editor-change-image");
        change_button->setFlat(true);
        change_button->setCursor(Qt::PointingHandCursor);
        change_button->setStyleSheet(
            QString("QPushButton{border:none;color:%1;font-size:12px;padding:0;}").arg(c.accent.name()));
        change_button->setText("Change");
        connect(change_button, &QPushButton::clicked, this, send(e::ChooseBackgroundImage{}));
        chosen->addWidget(change_button);
        chosen->addStretch(1);
        column->addWidget(chosen_row);
      }
      column->addWidget(text(content, "Supports PNG, JPEG, and GIF", 12, 400, c.muted_foreground));
    } else {
      QHBoxLayout* colors_head = nullptr;
      QWidget* colors_row = row(content, 0, &colors_head);
      colors_head->addWidget(section_label(colors_row, "Colors", false, c));
      colors_head->addStretch(1);
      if (ed.colors.size() < kMaxGradientStops) {
        auto* add =
            new SheetButton("wallpaper-editor-add-color", "plus", 12, "Add", ButtonLook::Muted, colors_row);
        add->setToolTip("Add gradient color");
        connect(add, &QAbstractButton::clicked, this, send(e::AddStop{}));
        colors_head->addWidget(add);
      }
      column->addWidget(colors_row);
      for (std::size_t i = 0; i < ed.colors.size(); ++i) {
        QHBoxLayout* stop = nullptr;
        QWidget* stop_row = row(content, 8, &stop);
        auto* chip = new SheetButton(fmt::format("wallpaper-editor-swatch-{}", i), {}, 0, {},
                                     ButtonLook::Ghost, stop_row);
        chip->setFixedSize(32, 32);
        chip->setToolTip(qs(fmt::format("Edit gradient color {}", i + 1)));
        auto* chip_paint = new Painted(
            [this, c, i](QPainter& p, const QRectF& r) {
              const auto& editor = props_.state->background_editor;
              if (!editor || i >= editor->colors.size()) return;
              const QRectF box = r.adjusted(1, 1, -1, -1);
              p.setPen(QPen(editor->selected_stop == i ? c.accent : c.border, 2));
              p.setBrush(paint_color(editor->colors[i]));
              p.drawRoundedRect(box, 6, 6);
            },
            chip);
        chip_paint->setAttribute(Qt::WA_TransparentForMouseEvents);
        chip_paint->setGeometry(0, 0, 32, 32);
        parts_->painted.push_back(chip_paint);
        connect(chip, &QAbstractButton::clicked, this, send(e::ToggleStopSelection{i}));
        stop->addWidget(chip);
        QLineEdit* edit =
            field(stop_row, fmt::format("wallpaper-editor-color-{}", i),
                  i < ed.color_inputs.size() ? ed.color_inputs[i].text : ed.colors[i], "#000000");
        connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& typed) {
          sink_(e::StopText{i, typed.toStdString()});
        });
        parts_->color_fields.push_back(edit);
        stop->addWidget(edit, 1);
        if (ed.colors.size() > kMinGradientStops) {
          auto* remove =
              icon_button(stop_row, fmt::format("wallpaper-editor-remove-{}", i), "trash2", "Remove color");
          remove->setFixedSize(28, 28);
          connect(remove, &QAbstractButton::clicked, this, send(e::RemoveStop{i}));
          stop->addWidget(remove);
        }
        column->addWidget(stop_row);
      }
      if (ed.selected_stop) {
        auto* box = new Painted(
            [c](QPainter& p, const QRectF& r) {
              p.setPen(Qt::NoPen);
              p.setBrush(alpha_times(c.muted, 0.5));
              p.drawRoundedRect(r, 6, 6);
            },
            content);
        box->setObjectName("wallpaper-editor-palette");
        std::vector<QWidget*> chips;
        const std::string current =
            *ed.selected_stop < ed.colors.size() ? ed.colors[*ed.selected_stop] : std::string();
        for (std::string_view color : gradient_palette()) {
          auto* tile = swatch_tile(
              fmt::format("wallpaper-editor-palette-{}", color), 24,
              [color = std::string(color)](QPainter& p, const QRectF& r) {
                p.fillRect(r, paint_color(color));
              },
              current == color, {}, send(e::SetSelectedStopColor{std::string(color)}), box);
          tile->setToolTip(qs(color));
          chips.push_back(tile);
        }
        auto* grid = new QVBoxLayout(box);
        grid->setContentsMargins(8, 8, 8, 8);
        grid->setSpacing(6);
        wrap_tiles(box, grid, chips, 8, 6);
        column->addWidget(box);
      }
      QHBoxLayout* angle_head = nullptr;
      QWidget* angle_row = row(content, 0, &angle_head);
      angle_head->addWidget(section_label(angle_row, "Angle", false, c));
      angle_head->addStretch(1);
      parts_->angle_value = text(angle_row, "", 12, 400, c.foreground);
      parts_->angle_value->setObjectName("wallpaper-editor-angle-value");
      angle_head->addWidget(parts_->angle_value);
      column->addWidget(angle_row);
      parts_->angle = slider(content, "wallpaper-editor-angle", 360, 1);
      connect(parts_->angle, &QSlider::valueChanged, this,
              [this](int v) { sink_(e::SetBackgroundAngle{static_cast<double>(v)}); });
      column->addWidget(parts_->angle);
    }
    // Footer.
    QHBoxLayout* foot = nullptr;
    QWidget* foot_row = row(content, 8, &foot);
    auto* cancel = new SheetButton("wallpaper-editor-cancel", {}, 0, "Cancel", ButtonLook::Outline, foot_row);
    connect(cancel, &QAbstractButton::clicked, this, send(e::CloseBackgroundEditor{}));
    foot->addWidget(cancel, 1);
    auto* save = new SheetButton("wallpaper-editor-save", {}, 0, ed.editing_id ? "Update" : "Save",
                                 ButtonLook::Accent, foot_row);
    save->setEnabled(!s.choosing_background && !(ed.is_image && !ed.image_data));
    connect(save, &QAbstractButton::clicked, this, send(e::SaveBackground{}));
    foot->addWidget(save, 1);
    column->addWidget(foot_row);
    column->addStretch(1);
  } else {
    // Header.
    QHBoxLayout* head = nullptr;
    QWidget* head_row = row(content, 0, &head);
    head->addWidget(text(head_row, "Wallpaper", 14, 500, c.foreground));
    head->addStretch(1);
    auto* close = icon_button(head_row, "wallpaper-sheet-close", "x", "Close", ButtonLook::Ghost);
    connect(close, &QAbstractButton::clicked, this, send(e::SelectTool{EditorTool::Select}));
    head->addWidget(close);
    column->addWidget(head_row);

    if (s.preset_name) {
      auto* form = new QWidget(content);
      form->setObjectName("wallpaper-preset-form");
      auto* col = new QVBoxLayout(form);
      col->setContentsMargins(0, 0, 0, 0);
      col->setSpacing(12);
      QHBoxLayout* top = nullptr;
      QWidget* top_row = row(form, 0, &top);
      top->addWidget(section_label(top_row, "Save Preset", false, c));
      top->addStretch(1);
      auto* x = icon_button(top_row, "wallpaper-preset-cancel", "x", "Cancel");
      connect(x, &QAbstractButton::clicked, this, send(e::CancelPresetName{}));
      top->addWidget(x);
      col->addWidget(top_row);
      auto* summary = new Painted(
          [c](QPainter& p, const QRectF& r) {
            p.setPen(Qt::NoPen);
            p.setBrush(alpha_times(c.muted, 0.5));
            p.drawRoundedRect(r, 6, 6);
          },
          form);
      auto* summary_col = new QVBoxLayout(summary);
      summary_col->setContentsMargins(8, 8, 8, 8);
      summary_col->setSpacing(4);
      summary_col->addWidget(text(summary, "Preview:", 12, 400, c.muted_foreground));
      QLabel* line = text(summary,
                          fmt::format("Padding: {}, Corners: {}, Shadow: {}", rounded_value_label(w.padding),
                                      rounded_value_label(w.corners), rounded_value_label(w.shadow)),
                          12, 400, c.foreground);
      line->setObjectName("wallpaper-preset-summary");
      summary_col->addWidget(line);
      col->addWidget(summary);
      parts_->preset_name = field(form, "wallpaper-preset-name", *s.preset_name, "Preset name");
      connect(parts_->preset_name, &QLineEdit::textEdited, this, [this](const QString& typed) {
        if (preset_name_typed) preset_name_typed(typed.toStdString());
      });
      connect(parts_->preset_name, &QLineEdit::returnPressed, this, [this] {
        if (props_.state->preset_name && render::trimmed_non_empty(*props_.state->preset_name))
          sink_(e::SavePreset{});
      });
      col->addWidget(parts_->preset_name);
      QHBoxLayout* buttons = nullptr;
      QWidget* buttons_row = row(form, 8, &buttons);
      auto* cancel = new SheetButton("wallpaper-preset-cancel-button", {}, 0, "Cancel", ButtonLook::Outline,
                                     buttons_row);
      connect(cancel, &QAbstractButton::clicked, this, send(e::CancelPresetName{}));
      buttons->addWidget(cancel);
      auto* save =
          new SheetButton("wallpaper-preset-save-button", {}, 0, "Save", ButtonLook::Accent, buttons_row);
      connect(save, &QAbstractButton::clicked, this, send(e::SavePreset{}));
      parts_->preset_save = save;
      buttons->addWidget(save);
      buttons->addStretch(1);
      col->addWidget(buttons_row);
      column->addWidget(form);
    } else {
      auto* block = new QWidget(content);
      block->setObjectName("wallpaper-presets");
      auto* col = new QVBoxLayout(block);
      col->setContentsMargins(0, 0, 0, 0);
      col->setSpacing(8);
      QHBoxLayout* top = nullptr;
      QWidget* top_row = row(block, 8, &top);
      top->addWidget(section_label(top_row, "Presets", false, c));
      auto* save = new SheetButton("wallpaper-preset-save", "save", 14, "Save", ButtonLook::Muted, top_row);
      connect(save, &QAbstractButton::clicked, this, send(e::StartPresetName{}));
      top->addWidget(save);
      top->addStretch(1);
      col->addWidget(top_row);
      if (config.presets.empty()) {
        QLabel* caption = text(block, "No presets saved yet. Use the Save button to create one.", 12, 400,
                               c.muted_foreground);
        caption->setObjectName("wallpaper-preset-caption");
        caption->setWordWrap(true);
        col->addWidget(caption);
      } else {
        QHBoxLayout* pick = nullptr;
        QWidget* pick_row = row(block, 8, &pick);
        QComboBox* presets = select(pick_row, "wallpaper-preset", "Preset");
        int selected = -1;
        for (const WallpaperPreset& p : config.presets) {
          const bool is_default = config.default_preset_id == p.id;
          presets->addItem(qs(is_default ? fmt::format("{} (default)", p.name) : p.name), qs(p.id));
          if (p.id == s.selected_preset_id && selected < 0) selected = presets->count() - 1;
        }
        presets->setCurrentIndex(selected);
        connect(presets, &QComboBox::activated, this, [this, presets](int index) {
          sink_(e::ApplyPreset{presets->itemData(index).toString().toStdString()});
        });
        pick->addWidget(presets, 1);
        if (!s.selected_preset_id.empty()) {
          const bool is_default = config.default_preset_id == s.selected_preset_id;
          auto* star =
              icon_button(pick_row, "wallpaper-preset-star", "star",
                          is_default ? "Stop using this preset for Polish" : "Use this preset for Polish",
                          ButtonLook::Ghost);
          star->icon_color = is_default ? c.accent : c.muted_foreground;
          connect(star, &QAbstractButton::clicked, this, send(e::ToggleDefaultPreset{}));
          pick->addWidget(star);
          auto* remove = icon_button(pick_row, "wallpaper-preset-delete", "trash2", "Delete preset");
          connect(remove, &QAbstractButton::clicked, this, send(e::DeleteSelectedPreset{}));
          pick->addWidget(remove);
        }
        col->addWidget(pick_row);
        const auto starred = std::find_if(config.presets.begin(), config.presets.end(),
                                          [&](const auto& p) { return config.default_preset_id == p.id; });
        QLabel* caption =
            text(block,
                 starred != config.presets.end()
                     ? fmt::format("Polish on the capture preview copies with \"{}\".", starred->name)
                     : std::string("Star a preset to enable Polish on the capture preview."),
                 12, 400, c.muted_foreground);
        caption->setObjectName("wallpaper-preset-caption");
        caption->setWordWrap(true);
        col->addWidget(caption);
      }
      column->addWidget(block);
    }

    // Backgrounds.
    auto* backgrounds = new QWidget(content);
    backgrounds->setObjectName("wallpaper-backgrounds");
    auto* bcol = new QVBoxLayout(backgrounds);
    bcol->setContentsMargins(0, 0, 0, 0);
    bcol->setSpacing(12);
    QHBoxLayout* bhead = nullptr;
    QWidget* bhead_row = row(backgrounds, 4, &bhead);
    bhead->addWidget(section_label(bhead_row, "Backgrounds", true, c));
    bhead->addStretch(1);
    const auto active =
        std::find_if(config.custom_backgrounds.begin(), config.custom_backgrounds.end(),
                     [&](const CustomBackground& b) { return wallpaper_uses_background(w, b); });
    if (active != config.custom_backgrounds.end()) {
      auto* edit = icon_button(bhead_row, "wallpaper-custom-edit", "pencil", "Edit");
      connect(edit, &QAbstractButton::clicked, this, send(e::OpenBackgroundEditor{active->id}));
      bhead->addWidget(edit);
      auto* remove = icon_button(bhead_row, "wallpaper-custom-delete", "trash2", "Delete");
      connect(remove, &QAbstractButton::clicked, this, send(e::DeleteCustomBackground{active->id}));
      bhead->addWidget(remove);
    }
    auto* add = icon_button(bhead_row, "wallpaper-add-background", "plus", "Add Background");
    connect(add, &QAbstractButton::clicked, this, send(e::OpenBackgroundEditor{}));
    bhead->addWidget(add);
    bcol->addWidget(bhead_row);

    std::vector<QWidget*> tiles;
    auto titled = [](SwatchTile* tile, const std::string& title, bool selected) {
      const std::string hover = swatch_hover_text(title, selected);
      tile->setToolTip(qs(hover));
      tile->setAccessibleName(qs(hover));
      return tile;
    };
    if (props_.desktop_supported) {
      const SheetPicture desktop = s.desktop_preview.value_or(SheetPicture{});
      if (desktop.status == SheetPicture::Status::Loading) {
        // A click while it loads applies the picture when it arrives (or says it cannot be read).
        tiles.push_back(swatch_tile_loading("wallpaper-desktop", kCustomSwatchSize, backgrounds,
                                            send(e::UseDesktopWallpaper{})));
      } else if (desktop.status == SheetPicture::Status::Ready && desktop.image && desktop.image->image) {
        const bool in_use = desktop_wallpaper_in_use(w, config);
        const std::string title = in_use ? "Desktop Wallpaper (active)" : "Use Desktop Wallpaper";
        tiles.push_back(titled(
            swatch_tile_custom(
                "wallpaper-desktop",
                [image = desktop.image->image](QPainter& p, const QRectF& r) { paint_cover(p, r, *image); },
                in_use, title, send(e::UseDesktopWallpaper{}), backgrounds),
            title, in_use));
      } else {
        const std::string title = "Unable to access desktop wallpaper";
        tiles.push_back(
            titled(swatch_tile_custom(
                       "wallpaper-desktop",
                       [c](QPainter& p, const QRectF& r) { paint_placeholder(p, r, "monitor", 0.5, c); },
                       false, title, {}, backgrounds),
                   title, false));
      }
    }
    for (const BuiltinGradient& g : builtin_gradients()) {
      const bool selected = w.gradient && w.gradient->id == g.id;
      const std::string title = title_case(g.id);
      tiles.push_back(titled(swatch_tile_custom(
                                 fmt::format("wallpaper-gradient-{}", g.id),
                                 [g](QPainter& p, const QRectF& r) {
                                   paint_stops(p, r, {std::string(g.first), std::string(g.second)}, 135);
                                 },
                                 selected, title, send(e::SelectGradient{std::string(g.id)}), backgrounds),
                             title, selected));
    }
    for (const BuiltinWallpaperSvg& art : builtin_wallpaper_svgs()) {
      const bool selected = w.gradient && w.gradient->id == art.id;
      std::optional<render::DisplayImage> thumb;
      if (caches_) thumb = render_wallpaper_svg_cached(caches_->wallpaper_svgs, art.id, kCustomSwatchSize);
      SwatchPaint paint = [c](QPainter& p, const QRectF& r) { paint_placeholder(p, r, "image", 1, c); };
      if (thumb && thumb->image)
        paint = [image = thumb->image](QPainter& p, const QRectF& r) { paint_cover(p, r, *image); };
      tiles.push_back(titled(swatch_tile_custom(fmt::format("wallpaper-art-{}", art.id), std::move(paint),
                                                selected, std::string(art.title),
                                                send(e::SelectGradient{std::string(art.id)}), backgrounds),
                             std::string(art.title), selected));
    }
    for (std::size_t i = 0; i < config.custom_backgrounds.size(); ++i) {
      const CustomBackground& b = config.custom_backgrounds[i];
      if (const auto* picture = std::get_if<ImageBackgroundData>(&b.data)) {
        const std::string id = fmt::format("custom-image-{}", i);
        const auto found = s.thumbnails.find(b.id);
        const SheetPicture thumb = found == s.thumbnails.end() ? SheetPicture{} : found->second;
        if (thumb.status == SheetPicture::Status::Ready && thumb.image && thumb.image->image) {
          const bool selected = w.background_image && *w.background_image == picture->image_url;
          tiles.push_back(titled(
              swatch_tile_custom(
                  id,
                  [image = thumb.image->image](QPainter& p, const QRectF& r) { paint_cover(p, r, *image); },
                  selected, {}, send(e::ApplyCustomBackground{b.id}), backgrounds),
              {}, selected));
        } else if (thumb.status == SheetPicture::Status::Failed) {
          const std::string title = "This image could not be read";
          tiles.push_back(
              titled(swatch_tile_custom(
                         id, [c](QPainter& p, const QRectF& r) { paint_placeholder(p, r, "image", 0.5, c); },
                         false, title, {}, backgrounds),
                     title, false));
        } else {
          tiles.push_back(swatch_tile_loading(id, kCustomSwatchSize, backgrounds));
        }
      } else {
        const auto& g = std::get<GradientBackgroundData>(b.data);
        const bool selected = wallpaper_uses_background(w, b);
        tiles.push_back(
            titled(swatch_tile_custom(
                       fmt::format("custom-{}", i),
                       [g](QPainter& p, const QRectF& r) { paint_stops(p, r, g.colors, g.angle); }, selected,
                       {}, send(e::ApplyCustomBackground{b.id}), backgrounds),
                   {}, selected));
      }
    }
    bcol->addWidget(tile_grid(backgrounds, tiles));
    if (w.gradient || w.background_image) {
      add_slider_row(backgrounds, bcol, "wallpaper-blur", "Blur", &WallpaperSettings::background_blur, 100,
                     false, [](double v) { return EditorOptionEvent{e::SetBackgroundBlur{v}}; });
      add_slider_row(backgrounds, bcol, "wallpaper-noise", "Noise", &WallpaperSettings::noise, 100, false,
                     [](double v) { return EditorOptionEvent{e::SetNoise{v}}; });
      auto* clear =
          new SheetButton("wallpaper-clear", {}, 0, "Clear background", ButtonLook::Muted, backgrounds);
      connect(clear, &QAbstractButton::clicked, this, send(e::ClearBackground{}));
      bcol->addWidget(clear);
    }
    column->addWidget(backgrounds);

    // Aspect ratio and balance.
    QHBoxLayout* aspect = nullptr;
    QWidget* aspect_row = row(content, 0, &aspect);
    aspect->addWidget(section_label(aspect_row, "Aspect Ratio", false, c));
    aspect->addStretch(1);
    QComboBox* ratios = select(aspect_row, "wallpaper-aspect", {});
    ratios->setFixedWidth(96);
    int ratio_index = -1;
    for (const auto& [value, label] : kAspectRatios) {
      ratios->addItem(qs(label), qs(value));
      if (value == w.aspect_ratio) ratio_index = ratios->count() - 1;
    }
    ratios->setCurrentIndex(ratio_index);
    connect(ratios, &QComboBox::activated, this, [this, ratios](int index) {
      sink_(e::SetAspectRatio{ratios->itemData(index).toString().toStdString()});
    });
    aspect->addWidget(ratios);
    column->addWidget(aspect_row);
    QHBoxLayout* balance = nullptr;
    QWidget* balance_row = row(content, 0, &balance);
    balance->addWidget(section_label(balance_row, "Balance", false, c));
    balance->addStretch(1);
    auto* toggle = new ToggleSwitch("wallpaper-balance", w.balance, balance_row);
    connect(toggle, &QAbstractButton::toggled, this,
            [this](bool on) { sink_(e::SetBalance{static_cast<std::uint8_t>(on ? 1 : 0)}); });
    balance->addWidget(toggle);
    column->addWidget(balance_row);

    // Sliders.
    add_slider_row(content, column, "wallpaper-padding", "Padding", &WallpaperSettings::padding, 300, false,
                   [](double v) { return EditorOptionEvent{e::SetPadding{v}}; });
    add_slider_row(content, column, "wallpaper-inset", "Inset", &WallpaperSettings::inset, 200, false,
                   [](double v) { return EditorOptionEvent{e::SetInset{v}}; });
    add_slider_row(content, column, "wallpaper-corners", "Corners", &WallpaperSettings::corners, 200, false,
                   [](double v) { return EditorOptionEvent{e::SetCorners{v}}; });
    add_slider_row(content, column, "wallpaper-shadow", "Shadow", &WallpaperSettings::shadow, 300, false,
                   [](double v) { return EditorOptionEvent{e::SetShadow{v}}; });
    QVBoxLayout* spacing =
        add_slider_row(content, column, "wallpaper-spacing", "Spacing", &WallpaperSettings::spacing, 200,
                       !props_.spacing_enabled, [](double v) { return EditorOptionEvent{e::SetSpacing{v}}; });
    if (!props_.spacing_enabled) {
      QLabel* hint = text(content, "Drop another image to enable spacing", 12, 400, c.muted_foreground);
      hint->setObjectName("wallpaper-spacing-caption");
      spacing->addWidget(hint);
    }

    // Window frame.
    column->addWidget(section_label(content, "Window Frame", true, c));
    auto* frames = new QWidget(content);
    auto* frame_grid = new QVBoxLayout(frames);
    frame_grid->setContentsMargins(0, 0, 0, 0);
    frame_grid->setSpacing(8);
    std::vector<QWidget*> frame_tiles;
    for (const auto& [value, label] : kWindowFrames) {
      auto* tile = new FrameTile(value, label, value == w.window_frame.style, frames);
      connect(tile, &QAbstractButton::clicked, this, send(e::SetWindowFrame{std::string(value)}));
      frame_tiles.push_back(tile);
    }
    wrap_tiles(frames, frame_grid, frame_tiles, 3, 8);
    column->addWidget(frames);
    column->addStretch(1);
  }

  area->setGeometry(x, 0, kWallpaperSheetWidth, height());
  area->show();
  area->verticalScrollBar()->setValue(scroll);
  update_values();
  if (had_focus_name && parts_->preset_name != nullptr) parts_->preset_name->setFocus();
  if (focused_color >= 0 && static_cast<std::size_t>(focused_color) < parts_->color_fields.size())
    parts_->color_fields[static_cast<std::size_t>(focused_color)]->setFocus();
}

}  // namespace kestrova
