/*
 * Builds two fixed-size painted widgets, the rounded application icon and option lists for
 * selects. The widgets are private classes handed out as plain QWidget pointers by factory
 * functions, and they repaint from values copied at construction, so a later change needs a new
 * widget. The icon is decoded on first use and kept in a function-local static; `app_icon_image`
 * draws that shared image afresh for each radius.
 */
#include "app/theme/elements.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "app/theme/builtin_png.h"
#include "common/sync/thread_check.h"

namespace kestrova {

// The array is declared without a bound, so sizeof cannot be applied to it here and the length has
// to come as its own constant.
extern const std::uint8_t kAppIconPng[];
extern const std::size_t kAppIconPngSize;

namespace {

constexpr double kBadgeBox = 20.0, kBadgeInner = 50.0 / 3.0, kBadgeTextPx = 55.0 / 6.0;

class CountBadge : public QWidget {
 public:
  CountBadge(QString label, QColor text, QColor badge, QWidget* parent)
      : QWidget(parent), label_(std::move(label)), text_(std::move(text)), badge_(std::move(badge)) {
    setFixedSize(static_cast<int>(kBadgeBox), static_cast<int>(kBadgeBox));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the square: (20 - 16.67) / 2 leaves about 1.67 px on each side.
    const double offset = (kBadgeBox - kBadgeInner) / 2.0;
    const QRectF inner(offset, offset, kBadgeInner, kBadgeInner);
    painter.fillRect(inner, badge_);
    QFont font = painter.font();
    // QFont takes pixel sizes as whole numbers only, so the fraction has to go through points: at
    // 96 dpi, 55/6 px becomes 6.875 pt.
    font.setPointSizeF(kBadgeTextPx * 72.0 / logicalDpiY());  // a pixel size, as fractional points
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(text_);
    painter.drawText(inner, Qt::AlignCenter, label_);
  }

 private:
  QString label_;
  QColor text_, badge_;
};

class ColorBox : public QWidget {
 public:
  ColorBox(int width, int height, QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
    setFixedSize(width, height);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

 private:
  QColor color_;
};

// Decoded once; absent for the rest of the run when decoding fails. Main thread only.
const std::optional<QImage>& decoded_icon() {
  KESTROVA_CHECK_UI_THREAD();
  // The static's initialiser runs once and a failure is stored too, so decoding is not retried and
  // the message is not repeated.
  static const std::optional<QImage> icon = []() -> std::optional<QImage> {
    QImage image = decode_builtin_png(kAppIconPng, kAppIconPngSize);
    if (image.isNull()) {
      fmt::print(stderr, "[icon] failed to decode the app icon: {}\n", "not a readable PNG");
      return std::nullopt;
    }
    return image;
  }();
  return icon;
}

}  // namespace

QWidget* count_badge_element(const QString& label, const QColor& text, const QColor& badge, QWidget* parent) {
  return new CountBadge(label, text, badge, parent);
}

QWidget* color_box_element(int width, int height, const QColor& color, QWidget* parent) {
  return new ColorBox(width, height, color, parent);
}

QPixmap app_icon_image(float corner_radius) {
  const auto& icon = decoded_icon();
  if (!icon) return {};
  QImage out(64, 64, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  // Drawing is confined to this path; the corners outside it keep the transparent fill, which must
  // therefore come first.
  clip.addRoundedRect(QRectF(0, 0, 64, 64), corner_radius, corner_radius);
  painter.setClipPath(clip);
  painter.drawImage(QRectF(0, 0, 64, 64), *icon);
  // Painting has to be finished before `out` is converted, because the painter is still attached
  // to it.
  painter.end();
  return QPixmap::fromImage(out);
}

std::vector<SelectOption> select_options_from_pairs(
    std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  std::vector<SelectOption> options;
  options.reserve(pairs.size());
  // The views are copied into owned strings, so the options may outlive the texts behind `pairs`.
  for (const auto& [value, label] : pairs) options.push_back({std::string(value), std::string(label)});
  return options;
}

}  // namespace kestrova
