/*
 * Paths and pictures are drawn onto a premultiplied RGBA pixmap by wrapping its memory in a QImage
 * and painting on it with QPainter. A draw first casts its shadow where it has one, then works out
 * its alpha and the device area it can reach, and hands a closure to paint_into, which applies the
 * clip mask after painting. Large pictures go through striped_draw, which calls paint_into once
 * per block of rows from several threads, so such closures may only read what they capture. The
 * transform, clip, opacity and shadow of the canvas are read at each draw and can be stacked with
 * save and restore.
 */
#include "app/render/canvas.h"

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <variant>

#include "app/render/canvas_internal.h"
#include "common/numeric/saturating_cast.h"
#include "platform/image/bicubic_scale.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

using canvas_detail::map_bounds;
using canvas_detail::to_qt;

QPainter::CompositionMode to_qt(BlendMode mode) {
  switch (mode) {
    case BlendMode::Clear:
      return QPainter::CompositionMode_Clear;
    case BlendMode::Source:
      return QPainter::CompositionMode_Source;
    case BlendMode::Destination:
      return QPainter::CompositionMode_Destination;
    case BlendMode::SourceOver:
      return QPainter::CompositionMode_SourceOver;
    case BlendMode::DestinationOver:
      return QPainter::CompositionMode_DestinationOver;
    case BlendMode::SourceIn:
      return QPainter::CompositionMode_SourceIn;
    case BlendMode::DestinationIn:
      return QPainter::CompositionMode_DestinationIn;
    case BlendMode::SourceOut:
      return QPainter::CompositionMode_SourceOut;
    case BlendMode::DestinationOut:
      return QPainter::CompositionMode_DestinationOut;
    case BlendMode::SourceAtop:
      return QPainter::CompositionMode_SourceAtop;
    case BlendMode::DestinationAtop:
      return QPainter::CompositionMode_DestinationAtop;
    case BlendMode::Xor:
      return QPainter::CompositionMode_Xor;
    case BlendMode::Plus:
      return QPainter::CompositionMode_Plus;
    case BlendMode::Multiply:
      return QPainter::CompositionMode_Multiply;
    case BlendMode::Screen:
      return QPainter::CompositionMode_Screen;
    case BlendMode::Overlay:
      return QPainter::CompositionMode_Overlay;
    case BlendMode::Darken:
      return QPainter::CompositionMode_Darken;
    case BlendMode::Lighten:
      return QPainter::CompositionMode_Lighten;
    case BlendMode::ColorDodge:
      return QPainter::CompositionMode_ColorDodge;
    case BlendMode::ColorBurn:
      return QPainter::CompositionMode_ColorBurn;
    case BlendMode::HardLight:
      return QPainter::CompositionMode_HardLight;
    case BlendMode::SoftLight:
      return QPainter::CompositionMode_SoftLight;
    case BlendMode::Difference:
      return QPainter::CompositionMode_Difference;
    case BlendMode::Exclusion:
      return QPainter::CompositionMode_Exclusion;
  }
  // Reached only by a value outside the enumerators; it then blends as an ordinary draw.
  return QPainter::CompositionMode_SourceOver;
}

// Modes under which a transparent source leaves the destination as it is: a draw in them touches only the
// shape's bounds.
bool is_bounded(BlendMode mode) {
  switch (mode) {
    // With a transparent source the formulas of these modes give zero, as DestinationIn does with
    // d × 0, so the draw's effect is not confined to the shape and paint_into must not shrink its
    // area to the shape's bounds.
    case BlendMode::Clear:
    case BlendMode::Source:
    case BlendMode::SourceIn:
    case BlendMode::DestinationIn:
    case BlendMode::SourceOut:
    case BlendMode::DestinationAtop:
      return false;
    default:
      return true;
  }
}

// An infinite value becomes 0 as well, not the nearest end of the range.
float finite_or_zero(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

// alpha × opacity clamped to 0..1; a non-finite product gives 0.
float paint_alpha(Color color, float opacity) {
  // The product is clamped, not its factors: alpha 2 at opacity 0.25 gives 0.5. Zero times
  // infinity is NaN and ends as 0.
  float a = color.a * opacity;
  return std::isfinite(a) ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
}

// The colour stays unpremultiplied here, and alpha is expected to be in 0..1 already, as
// paint_alpha leaves it. Each channel goes through finite_or_zero first because std::clamp hands a
// NaN back unchanged.
QColor to_qcolor(Color c, float alpha) {
  auto ch = [](float v) { return std::clamp(finite_or_zero(v), 0.0f, 1.0f); };
  return QColor::fromRgbF(ch(c.r), ch(c.g), ch(c.b), alpha);
}

// The QImage borrows the memory without copying, so painting on it writes straight into the
// pixmap, which must outlive it. The width limit keeps width × 4 bytes a row within an int. A size
// that is zero or too large gives a null image, which callers test for.
QImage wrap(std::uint8_t* data, std::uint32_t width, std::uint32_t rows) {
  if (width == 0 || rows == 0 || width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      rows > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    return {};
  return QImage(data, static_cast<int>(width), static_cast<int>(rows), qsizetype{width} * 4,
                QImage::Format_RGBA8888_Premultiplied);
}

QImage wrap_const(PixmapView view) {
  if (view.data == nullptr || view.width == 0 || view.height == 0 ||
      view.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      view.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    return {};
  // Blue first is ARGB32 in memory on a little-endian machine: Qt's own fast format.
  static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
  // Built from a const pointer, the image is read-only to Qt, which would copy the pixels before
  // writing to them. The view's pixels must stay alive as long as the image is drawn.
  return QImage(view.data, static_cast<int>(view.width), static_cast<int>(view.height),
                qsizetype{view.width} * 4,
                view.order == PixelOrder::Bgra ? QImage::Format_ARGB32_Premultiplied
                                               : QImage::Format_RGBA8888_Premultiplied);
}

// The whole pixmap a draw goes to (stride width × 4) and the rectangle of it that this draw may change.
struct Target {
  std::uint8_t* data;
  std::uint32_t width;
  std::uint32_t height;
  // In canvas pixels. Workers on one draw share the other three fields and differ only in this
  // one.
  QRect area;
};

// The sides are capped so that they fit a QRect. A pixmap too large for wrap still draws nothing,
// since paint_into returns on the null image.
Target whole(Pixmap& p) {
  return {p.data(), p.width(), p.height(),
          QRect(0, 0, static_cast<int>(std::min<std::uint32_t>(p.width(), INT32_MAX)),
                static_cast<int>(std::min<std::uint32_t>(p.height(), INT32_MAX)))};
}

// Draws on a painter over the whole target; the painter is clipped to the area.
using DrawFn = std::function<void(QPainter&)>;

// Draws into the target's area, under `mask` (the whole canvas clip) when given. Every worker draws through
// the same transform with a clip rectangle of its own, so strips give the bytes of one thread. A clipped draw
// keeps a copy of the pixels it covers and then moves them towards the drawn ones in proportion to the mask:
// d + (t - d) × m / 255, rounded.
void paint_into(const Target& target, const Mask* mask, BlendMode mode, std::optional<QRectF> device_bounds,
                const DrawFn& draw) {
  // The image spans the whole canvas even when only a strip is drawn, so the same transform holds
  // in every strip.
  QImage image = wrap(target.data, target.width, target.height);
  if (image.isNull()) return;
  QRect area = target.area.intersected(image.rect());
  // Missing bounds mean that the reach is unknown, and the whole area is kept. Otherwise two
  // pixels are added on each side for anti-aliased edges, and the result is rounded outwards: 10.3
  // to 20.6 grows to 8.3 to 22.6 and becomes columns 8 to 23.
  if (device_bounds && is_bounded(mode)) {
    QRectF grown = device_bounds->adjusted(-2, -2, 2, 2).intersected(QRectF(area));
    if (grown.isEmpty()) return;
    area = grown.toAlignedRect().intersected(area);
  }
  if (area.isEmpty()) return;
  // A mask whose size differs from the target's is not applied, because its rows could not be
  // matched to the canvas.
  const bool masked = mask != nullptr && mask->width() == target.width && mask->height() == target.height;
  std::vector<std::uint8_t> before;
  const std::size_t row_bytes = static_cast<std::size_t>(area.width()) * 4;
  if (masked) {
    // The copy is packed to the width of the area, so its rows lie row_bytes apart and not a
    // canvas stride apart.
    before.resize(row_bytes * static_cast<std::size_t>(area.height()));
    for (int y = 0; y < area.height(); ++y)
      std::memcpy(&before[y * row_bytes], image.constScanLine(area.y() + y) + area.x() * 4, row_bytes);
  }
  {
    // The painter lives in a scope of its own so that painting has ended before the mask loop
    // below reads and changes the pixels.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(to_qt(mode));
    // This must come before draw, which may set a transform: QPainter takes the clip rectangle in
    // the coordinates in force at the call, and here they are still device pixels.
    if (area != image.rect()) painter.setClipRect(area);
    draw(painter);
  }
  if (!masked) return;
  for (int y = 0; y < area.height(); ++y) {
    std::uint8_t* drawn = image.scanLine(area.y() + y) + area.x() * 4;
    const std::uint8_t* old = &before[y * row_bytes];
    const std::uint8_t* m = mask->row(static_cast<std::uint32_t>(area.y() + y)) + area.x();
    for (int x = 0; x < area.width(); ++x) {
      const unsigned k = m[x];
      // Most of a clip is wholly in or out: the drawn pixel stays, or the old one comes back.
      if (k == 255) continue;
      if (k == 0) {
        std::memcpy(drawn + x * 4, old + x * 4, 4);
        continue;
      }
      for (int c = 0; c < 4; ++c) {
        const unsigned d = old[x * 4 + c], t = drawn[x * 4 + c];
        // With d = 200, t = 100 and k = 128 the sum is 25400 + 12800 + 127 = 38327, which gives
        // 150. The four channels share one weight, so a colour byte that was no larger than its
        // alpha in both pixels stays so in the result.
        drawn[x * 4 + c] = static_cast<std::uint8_t>((d * (255 - k) + t * k + 127) / 255);
      }
    }
  }
}

// Works on a copy because setting the rule on the caller's path would change it; the elements are
// shared until one side is modified.
QPainterPath with_rule(const QPainterPath& path, FillRule rule) {
  QPainterPath copy = path;
  copy.setFillRule(rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  return copy;
}

QPen make_pen(const Stroke& stroke, const QColor& color) {
  QPen pen(QBrush(color), stroke.width);
  pen.setCapStyle(stroke.cap == LineCap::Round    ? Qt::RoundCap
                  : stroke.cap == LineCap::Square ? Qt::SquareCap
                                                  : Qt::FlatCap);
  pen.setJoinStyle(stroke.join == LineJoin::Round   ? Qt::RoundJoin
                   : stroke.join == LineJoin::Bevel ? Qt::BevelJoin
                                                    : Qt::SvgMiterJoin);
  // Qt measures the miter from the join point in stroke widths: half the SVG ratio.
  pen.setMiterLimit(stroke.miter_limit / 2);
  // A width of zero would divide by zero below, so such a stroke gets no dashes.
  if (!stroke.dash.empty() && stroke.width > 0) {
    QList<qreal> pattern;
    // Qt counts dashes in pen widths: lengths 6 and 2 at width 2 become 3 and 1. Negative lengths
    // count as 0.
    for (float d : stroke.dash) pattern.append(std::max(0.0f, d) / stroke.width);
    // Qt wants dash and gap in pairs, so an odd list is repeated once: 5, 3, 2 becomes 5, 3, 2, 5,
    // 3, 2, where dashes and gaps swap roles in the second half.
    if (pattern.size() % 2 == 1) pattern.append(pattern);
    pen.setDashPattern(pattern);
    pen.setDashOffset(stroke.dash_offset / stroke.width);
  }
  return pen;
}

// The division truncates: 200 at alpha 128 gives 25600 / 255 = 100. A colour byte therefore never
// exceeds the alpha byte, as premultiplied pixels require.
std::array<std::uint8_t, 4> premultiplied_bytes(Color color) {
  auto b = color_bytes(color);
  return {static_cast<std::uint8_t>(b[0] * b[3] / 255), static_cast<std::uint8_t>(b[1] * b[3] / 255),
          static_cast<std::uint8_t>(b[2] * b[3] / 255), b[3]};
}

// Draws `draw` over `area` of the target on render_thread_count workers. Qt's anti-aliased edges depend
// slightly on where a clip rectangle starts, so a large area is always drawn in the same blocks of 32 rows,
// shared out between however many workers there are: the bytes do not depend on the parallelism.
// `device_bounds` (where the drawn shape can land) spares the blocks and columns it cannot reach.
void striped_draw(std::uint8_t* data, std::uint32_t width, std::uint32_t height, QRect area, const Mask* mask,
                  BlendMode mode, std::optional<QRectF> device_bounds, const DrawFn& draw) {
  if (area.isEmpty()) return;
  const std::uint32_t rows = static_cast<std::uint32_t>(area.height());
  const std::uint32_t columns = static_cast<std::uint32_t>(area.width());
  // The limits match those of render_thread_count and depend on the area alone, never on the
  // machine, so whether a draw is cut into blocks is the same everywhere.
  if (rows < 64 || std::uint64_t{columns} * rows < 262144) {
    paint_into({data, width, height, area}, mask, mode, device_bounds, draw);
    return;
  }
  constexpr std::uint32_t kBlockRows = 32;
  const std::uint32_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  const unsigned n = render_thread_count(columns, rows);
  // Both divisions round up. 1000 rows make 32 blocks, the last of 8 rows; with n = 5 each worker
  // takes 7 blocks, and the fifth is left with 4. More than n workers are never started.
  const std::uint32_t per = (blocks + n - 1) / n;
  // Workers need no lock because their blocks share no row, and each block has its own image,
  // painter and copy of the old pixels. The closure `draw` is shared and runs on several threads
  // at once, so it must not change anything it captures.
  platform::run_scoped_workers((blocks + per - 1) / per, [&](std::size_t i) {
    for (std::uint32_t b = static_cast<std::uint32_t>(i) * per;
         b < std::min(blocks, (static_cast<std::uint32_t>(i) + 1) * per); ++b) {
      const std::uint32_t first = b * kBlockRows;
      const int count = static_cast<int>(std::min(kBlockRows, rows - first));
      paint_into(
          {data, width, height, QRect(area.x(), area.y() + static_cast<int>(first), area.width(), count)},
          mask, mode, device_bounds, draw);
    }
  });
}

// Draws an image through `full` at opacity `alpha`.
void draw_image_on(QPainter& painter, const QImage& image, const QTransform& full, FilterQuality quality,
                   float alpha) {
  // Bicubic is drawn as smooth here too, since the painter only distinguishes smooth from nearest;
  // real bicubic resampling happens beforehand in draw_cover_bicubic.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, quality != FilterQuality::Nearest);
  painter.setOpacity(alpha);
  painter.setTransform(full);
  // A texture fill maps every device pixel from its own position: unlike drawImage's scaling road, the bytes
  // do not depend on the clip rectangle, so strips on workers give the bytes of one thread.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QBrush(image));
  // The rectangle is in picture pixels, which `full` maps to the canvas. A texture brush repeats,
  // so the rectangle has to end exactly where the picture does.
  painter.drawRect(QRectF(0, 0, image.width(), image.height()));
}

}  // namespace

// ---- Transform

Transform Transform::pre_concat(const Transform& o) const {
  // The result applies `o` first and this transform second. With a scale of 2 here and a move by 5
  // in `o`, the combined move is 2 × 5 plus this transform's own tx.
  return {sx * o.sx + kx * o.ky, sx * o.kx + kx * o.sy,      ky * o.sx + sy * o.ky,
          ky * o.kx + sy * o.sy, sx * o.tx + kx * o.ty + tx, ky * o.tx + sy * o.ty + ty};
}

// The mean of the lengths that a unit step along x and one along y have after mapping: scales of 2
// and 4 give 3, and a rotation does not change it. The floor keeps callers from dividing by zero,
// while an infinite scale is passed on.
float Transform::average_scale() const {
  float s = (std::hypot(sx, ky) + std::hypot(kx, sy)) / 2;
  constexpr float kMin = 1.1920929e-7f;
  return s >= kMin ? s : kMin;  // a NaN scale also gives the floor
}

// Adding 0.5 before the cast cuts the fraction rounds to the nearest: 0.5 gives 127.5 + 0.5 = 128.
// A NaN gets through std::clamp, and a plain cast of it to an integer would be undefined, hence
// the saturating one.
std::array<std::uint8_t, 4> color_bytes(Color color) {
  auto byte = [](float c) {
    return static_cast<std::uint8_t>(saturating_cast<int>(std::clamp(c * 255.0f + 0.5f, 0.0f, 255.0f)));
  };
  return {byte(color.r), byte(color.g), byte(color.b), byte(color.a)};
}

// One thread below 64 rows or 262144 pixels, where starting workers is not worth it; beyond that
// one per 32 rows up to the machine's parallelism. 1920 × 1080 asks for 33 at most.
unsigned render_thread_count(std::uint32_t width, std::uint32_t rows) {
  if (rows < 64 || std::uint64_t{width} * rows < 262144) return 1;
  return std::clamp(rows / 32, 1u, std::max(1u, platform::available_parallelism()));
}

// ---- Canvas state

std::optional<Canvas> Canvas::create(std::uint32_t width, std::uint32_t height) {
  // A zero side becomes one pixel, so a canvas always has a pixel to draw on. Fails only when the
  // pixmap cannot be made.
  auto pixmap = Pixmap::create(std::max(width, 1u), std::max(height, 1u));
  if (!pixmap) return std::nullopt;
  return Canvas(std::move(*pixmap));
}

Canvas Canvas::init_state(Pixmap pixmap) {
  return Canvas(std::move(pixmap));
}

// Callable only on an expiring canvas, since it takes the pixels away; the canvas must not be
// drawn on afterwards.
Pixmap Canvas::into_pixmap() && {
  clip_mask_.reset();
  save_stack_.clear();
  return std::move(pixmap_);
}

void Canvas::save() {
  // The pixels are not saved, only the drawing state. The clip is saved as a shared pointer, which
  // is cheap and sound because a mask is never changed once it has become the clip: narrowing
  // builds a new one.
  save_stack_.push_back({shadow, transform, clip_mask_, opacity});
}

void Canvas::restore() {
  // A restore without a matching save leaves the state as it is.
  if (save_stack_.empty()) return;
  clip_mask_.reset();
  SavedState state = std::move(save_stack_.back());
  save_stack_.pop_back();
  shadow = state.shadow;
  transform = state.transform;
  clip_mask_ = std::move(state.clip_mask);
  opacity = state.opacity;
}

// Without a rectangle set, the whole canvas counts as visible.
IntRect Canvas::visible_rect() const {
  if (visible_rect_) return *visible_rect_;
  return {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(width(), INT32_MAX)),
          static_cast<std::int32_t>(std::min<std::uint32_t>(height(), INT32_MAX))};
}

bool Canvas::is_plain() const {
  // The opacity is compared exactly, so a value above 1 is not plain although the draws cap it to
  // 1.
  return transform.is_identity() && !clip_mask_ && opacity == 1.0f && !shadow;
}

// Overwrites every pixel without blending and regardless of the transform, clip and opacity.
void Canvas::clear(Color color) {
  auto px = premultiplied_bytes(color);
  std::uint8_t* d = pixmap_.data();
  const std::size_t count = std::size_t{width()} * height();
  // Premultiplying turns any colour with an alpha byte of 0 into four zeros, so all of those take
  // this faster road.
  if (px == std::array<std::uint8_t, 4>{0, 0, 0, 0}) {
    std::memset(d, 0, count * 4);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) std::memcpy(d + i * 4, px.data(), 4);
}

// The region may hang over the edges or miss the canvas; what lies outside stays as Pixmap::create
// made it. Sums are taken in 64 bits because x + w can pass the range of either type.
std::optional<Pixmap> Canvas::copy_region(std::int32_t x, std::int32_t y, std::uint32_t w,
                                          std::uint32_t h) const {
  if (w == 0 || h == 0) return std::nullopt;
  // A region inside the canvas is copied whole: its bytes need no clearing first.
  const bool inside = x >= 0 && y >= 0 && std::int64_t{x} + w <= width() && std::int64_t{y} + h <= height();
  auto out = inside ? Pixmap::create_unset(w, h) : Pixmap::create(w, h);
  if (!out) return std::nullopt;
  const std::int64_t x0 = std::max<std::int64_t>(x, 0),
                     x1 = std::min<std::int64_t>(std::int64_t{x} + w, width());
  // An unset pixmap cannot be returned from here: a region inside the canvas has at least one
  // column, so x1 > x0.
  if (x1 <= x0) return out;
  for (std::uint32_t j = 0; j < h; ++j) {
    std::int64_t cy = std::int64_t{y} + j;
    if (cy < 0 || cy >= height()) continue;
    // With x = -10 and w = 30 on a wide canvas, x0 is 0 and x1 is 20, so canvas columns 0 to 19
    // land in columns 10 to 29 of the copy.
    std::memcpy(out->row(j) + (x0 - x) * 4, pixmap_.row(static_cast<std::uint32_t>(cy)) + x0 * 4,
                static_cast<std::size_t>(x1 - x0) * 4);
  }
  return out;
}

// Both spans hold premultiplied pixels and must not overlap, as __restrict promises the compiler.
// The sum stays within a byte as long as no colour byte of `s` exceeds its alpha.
void source_over_span(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
    const unsigned inverse = 255u - s[3];
    // Opaque pixels replace and transparent ones change nothing: most of a layer is one or the other.
    if (inverse == 0) {
      std::memcpy(d, s, 4);
    } else if (inverse != 255 || (s[0] | s[1] | s[2])) {
      // Also reached at alpha 0 when a colour byte is set: such a pixel adds light without
      // covering anything.
      for (int k = 0; k < 4; ++k) {
        const unsigned t = d[k] * inverse;
        // Divides by 255 with rounding, without a division: d = 200 under a source alpha of 128
        // gives t = 200 × 127 = 25400, then (25400 + 99 + 128) >> 8 = 100, where the exact value
        // is 99.6.
        d[k] = static_cast<std::uint8_t>(s[k] + ((t + (t >> 8) + 0x80) >> 8));
      }
    }
  }
}

// ---- Clip

void Canvas::clip_path(const QPainterPath& path, FillRule rule) {
  // An empty list of rows means no limit on rows.
  clip_path_in_rows(path, rule, {});
}

// Narrows the clip to its overlap with the path, mapped through the current transform. `rows`
// holds half-open ranges of canvas rows, cut to the height; when given, the path is filled in
// those rows alone.
void Canvas::clip_path_in_rows(const QPainterPath& path, FillRule rule,
                               std::span<const std::pair<std::uint32_t, std::uint32_t>> rows) {
  auto fill_mask = [&]() -> std::optional<Mask> {
    auto mask = Mask::create(width(), height());
    if (!mask) return std::nullopt;
    if (width() > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        height() > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
      return mask;
    // One byte a pixel with rows packed at the mask's width. The stride has to be passed because
    // QImage otherwise assumes rows aligned to 4 bytes.
    QImage image(mask->data(), static_cast<int>(width()), static_cast<int>(height()), qsizetype{width()},
                 QImage::Format_Alpha8);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!rows.empty()) {
      QRegion kept;
      for (const auto& [first, last] : rows) {
        const auto top = static_cast<int>(std::min(first, height())),
                   bottom = static_cast<int>(std::min(last, height()));
        if (bottom > top) kept += QRect(0, top, static_cast<int>(width()), bottom - top);
      }
      // Set before the transform, so that the ranges are read as canvas rows and not moved or
      // scaled with the path.
      painter.setClipRegion(kept);
    }
    painter.setTransform(to_qt(transform));
    painter.fillPath(with_rule(path, rule), QColor(0, 0, 0, 255));
    return mask;
  };
  auto first = fill_mask();
  // When no mask can be made, the earlier clip stays in force unchanged.
  if (!first) return;
  if (clip_mask_) {
    auto second = fill_mask();
    if (!second) return;  // never leave the clip half narrowed
    std::uint8_t* d = first->data();
    const std::uint8_t* current = clip_mask_->data();
    const std::uint8_t* c = second->data();
    const std::size_t n = std::min(first->byte_size(), clip_mask_->byte_size());
    for (std::size_t i = 0; i < n; ++i) {
      // Coverages multiply with a rounded division by 255: 255 × 200 gives 200, so full coverage
      // changes nothing, and 128 × 128 gives 64. The clip can therefore only shrink.
      unsigned t = unsigned{current[i]} * c[i] + 128;
      d[i] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
    }
  }
  // A new mask takes the pointer's place; states on the save stack keep the one they had.
  clip_mask_ = std::make_shared<const Mask>(std::move(*first));
}

// ---- Fills and strokes

void Canvas::fill_path_with(const QPainterPath& path, Color color, BlendMode mode, ShadowCache* cache) {
  // A single element is at most a starting point and has nothing to fill.
  if (path.elementCount() < 2) return;
  // The shadow goes down first so that the shape lands on top of it, and before the alpha test, so
  // a shape with alpha 0 still reaches cast_shadow.
  cast_shadow({ShadowShape::Fill{&path}}, cache);
  const float alpha = paint_alpha(color, opacity);
  if (alpha <= 0) return;
  // The fill rule set on the caller's path is overridden here; fills are always non-zero.
  const QPainterPath filled = with_rule(path, FillRule::NonZero);
  const QColor qcolor = to_qcolor(color, alpha);
  const QTransform qt = to_qt(transform);
  paint_into(whole(pixmap_), clip_mask_.get(), mode, map_bounds(path.boundingRect(), transform),
             [&](QPainter& p) {
               p.setTransform(qt);
               p.fillPath(filled, qcolor);
             });
}

// Casts no shadow. The opacity is applied by the painter because the brush brings its own colours,
// and the painter's transform moves the brush pattern along with the path.
void Canvas::fill_path_brush(const QPainterPath& path, const QBrush& brush) {
  if (path.elementCount() < 2) return;
  const float alpha = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 0.0f;
  if (alpha <= 0) return;
  const QPainterPath filled = with_rule(path, FillRule::NonZero);
  const QTransform qt = to_qt(transform);
  paint_into(whole(pixmap_), clip_mask_.get(), BlendMode::SourceOver,
             map_bounds(path.boundingRect(), transform), [&](QPainter& p) {
               p.setTransform(qt);
               p.setOpacity(alpha);
               p.fillPath(filled, brush);
             });
}

void Canvas::fill_rect(float x, float y, float w, float h, Color color) {
  // Written as !(w > 0) so that a NaN size is refused along with zero and negative ones.
  if (!(w > 0) || !(h > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) ||
      !std::isfinite(h))
    return;
  QPainterPath path;
  path.addRect(QRectF(x, y, w, h));
  fill_path(path, color);
}

void Canvas::stroke_path(const QPainterPath& path, Color color, const Stroke& stroke) {
  if (path.elementCount() < 2) return;
  cast_shadow({ShadowShape::Line{&path, &stroke}}, nullptr);
  if (!(stroke.width > 0)) return;
  const float alpha = paint_alpha(color, opacity);
  if (alpha <= 0) return;
  const QColor qcolor = to_qcolor(color, alpha);
  // The larger of the scales along the two device axes, used to judge the stroke's width in
  // pixels. A zero or non-finite scale counts as 1, since r is divided by below.
  const float r_raw =
      std::max(std::hypot(transform.sx, transform.kx), std::hypot(transform.ky, transform.sy));
  const float r = std::isfinite(r_raw) && r_raw > 0 ? r_raw : 1.0f;

  // Only strokes wider than one device pixel take this road: width 0.8 at scale 2 is 1.6 pixels
  // and does, at scale 1 it does not. Dashed strokes and those with a shadow go the ordinary way.
  if (!shadow && stroke_alignment && stroke.dash.empty() && stroke.width * r > 1) {
    // The outline in canvas units, mapped through the transform with its translation moved by the document
    // offset and back, in single precision: a tile of a document rounds it as the whole document does.
    QPainterPathStroker stroker(make_pen(stroke, qcolor));
    // The curves are flattened before the transform enlarges them, so the threshold shrinks with
    // the scale: at r = 4 it is 0.0625 units, a quarter of a pixel once mapped.
    stroker.setCurveThreshold(0.25 / r);
    QPainterPath outline = stroker.createStroke(path);
    const auto [a, b, c, d] = *stroke_alignment;
    const float shift_x = a + c, shift_y = b + d;
    const Transform moved = transform.post_translate(shift_x, shift_y);
    for (int i = 0; i < outline.elementCount(); ++i) {
      QPainterPath::Element e = outline.elementAt(i);
      const float x = static_cast<float>(e.x), y = static_cast<float>(e.y);
      // Must stay in float: it is the rounding at the shifted position that makes tiles agree, and
      // doubles would round elsewhere.
      const float mx = moved.sx * x + moved.kx * y + moved.tx;
      const float my = moved.ky * x + moved.sy * y + moved.ty;
      outline.setElementPositionAt(i, mx - shift_x, my - shift_y);
    }
    // The outline of a stroke can overlap itself at joins and tight curves; under the even-odd
    // rule those places would become holes.
    outline.setFillRule(Qt::WindingFill);
    // The outline is already in device pixels, so its bounds need no mapping and the closure sets
    // no transform.
    paint_into(whole(pixmap_), clip_mask_.get(), BlendMode::SourceOver, outline.boundingRect(),
               [&](QPainter& p) { p.fillPath(outline, qcolor); });
    return;
  }
  std::optional<QRectF> bounds = map_bounds(path.boundingRect(), transform);
  if (bounds) {
    // A miter tip reaches at most half the width times the limit from the path. Using the full
    // width doubles that, which also covers uneven scales, as the largest stretch is at most twice
    // the average. Width 4, limit 4 and scale 2 give 32 pixels where 16 would do. A non-finite
    // margin drops the bounds, and the whole canvas is considered.
    double grow = double{stroke.width} * transform.average_scale() * std::max(1.0f, stroke.miter_limit);
    bounds = std::isfinite(grow) ? std::optional(bounds->adjusted(-grow, -grow, grow, grow)) : std::nullopt;
  }
  const QPen pen = make_pen(stroke, qcolor);
  const QTransform qt = to_qt(transform);
  paint_into(whole(pixmap_), clip_mask_.get(), BlendMode::SourceOver, bounds, [&](QPainter& p) {
    p.setTransform(qt);
    p.strokePath(path, pen);
  });
}

// ---- Images

namespace {
// Maps picture pixels onto the box: 100 × 50 pixels in a 200 × 200 box at (x, y) scale by 2 and 4
// and then move. Empty pictures and boxes, and NaN sizes, give nothing.
std::optional<Transform> rect_transform(PixmapView image, float x, float y, float w, float h) {
  if (!(w > 0) || !(h > 0) || image.width == 0 || image.height == 0) return std::nullopt;
  return Transform::from_translate(x, y).pre_scale(w / static_cast<float>(image.width),
                                                   h / static_cast<float>(image.height));
}
}  // namespace

// `full` already includes the canvas transform, and `alpha` replaces the canvas opacity, so
// neither is applied again here. The clip still is, but no shadow is cast.
void Canvas::draw_image_plain(PixmapView image, const Transform& full, FilterQuality quality, float alpha,
                              BlendMode mode) {
  const QImage source = wrap_const(image);
  if (source.isNull()) return;
  const QTransform qt = to_qt(full);
  Target t = whole(pixmap_);
  striped_draw(t.data, t.width, t.height, t.area, clip_mask_.get(), mode,
               map_bounds(QRectF(0, 0, image.width, image.height), full),
               [&](QPainter& p) { draw_image_on(p, source, qt, quality, alpha); });
}

void Canvas::draw_image_transform(PixmapView image, const Transform& image_transform, FilterQuality quality) {
  if (image.width == 0 || image.height == 0) return;
  cast_shadow({ShadowShape::Image{image, image_transform, quality}}, nullptr);
  // A NaN opacity also fails this test and draws nothing. Values above 1 are capped in the call
  // below.
  if (!(opacity > 0)) return;
  draw_image_plain(image, transform.pre_concat(image_transform), quality, std::min(opacity, 1.0f),
                   BlendMode::SourceOver);
}

// Differs from draw_image_transform in that cast_shadow also gets the shared pointer and the
// cache.
void Canvas::draw_shared_image(const std::shared_ptr<const Pixmap>& image, float x, float y, float w, float h,
                               ShadowCache* cache) {
  if (!image) return;
  const PixmapView view = image->view();
  auto image_transform = rect_transform(view, x, y, w, h);
  if (!image_transform) return;
  cast_shadow({ShadowShape::Image{view, *image_transform, FilterQuality::Bilinear, &image}}, cache);
  if (!(opacity > 0)) return;
  draw_image_plain(view, transform.pre_concat(*image_transform), FilterQuality::Bilinear,
                   std::min(opacity, 1.0f), BlendMode::SourceOver);
}

void Canvas::draw_image_with(PixmapView image, float x, float y, float w, float h, FilterQuality quality,
                             std::optional<SkipRect> skip) {
  auto image_transform = rect_transform(image, x, y, w, h);
  if (!image_transform) return;
  // The skip is a permission and not a promise: with a shadow or a clip the whole picture is
  // drawn, so callers must cover the rectangle themselves and cannot rely on it keeping its old
  // pixels.
  if (skip && !shadow && !clip_mask_ && opacity > 0) {
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{skip->x} + skip->width, width());
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{skip->y} + skip->height, height());
    if (skip->x < right && skip->y < bottom) {
      draw_image_skipping(image, transform.pre_concat(*image_transform), quality, *skip);
      return;
    }
  }
  draw_image_transform(image, *image_transform, quality);
}

namespace {

// The part of the picture that the box shows, resampled bicubic to the pixels it lands on and then drawn as
// usual (at about one to one, so the bilinear draw keeps the bicubic result). False when it cannot be made.
bool draw_cover_bicubic(Canvas& canvas, PixmapView image, float x0, float y0, float dw, float dh, float w,
                        float h, std::optional<SkipRect> skip) {
  const double per_x = image.width / double{dw}, per_y = image.height / double{dh};  // picture pixels a unit
  // Finds the source pixels that show, rounded outwards. A 400 × 200 picture covering a 100 × 100
  // box has dw = 200 and x0 = -50, so per_x is 2 and columns 100 to 300 are kept.
  const double left = std::clamp(std::floor(-x0 * per_x), 0.0, static_cast<double>(image.width));
  const double right = std::clamp(std::ceil((w - x0) * per_x), 0.0, static_cast<double>(image.width));
  const double top = std::clamp(std::floor(-y0 * per_y), 0.0, static_cast<double>(image.height));
  const double bottom = std::clamp(std::ceil((h - y0) * per_y), 0.0, static_cast<double>(image.height));
  // Also false for NaN, so broken sizes fall back to the ordinary draw.
  if (!(right > left && bottom > top)) return false;
  // The size of the kept part in canvas units. It can slightly exceed the box, since the source
  // edges were rounded outwards to whole pixels.
  const double units_w = (right - left) / per_x, units_h = (bottom - top) / per_y;
  const double s = canvas.transform_scale();
  const auto tw = saturating_cast<std::uint32_t>(std::round(units_w * s));
  const auto th = saturating_cast<std::uint32_t>(std::round(units_h * s));
  if (tw == 0 || th == 0 || std::uint64_t{tw} * th * 4 > kMaxPixelBytes) return false;
  const std::size_t stride = std::size_t{image.width} * 4;
  // Starts at the first kept pixel but steps by the full picture's stride, so the part is
  // resampled in place without being cut out first.
  auto scaled = platform::scale_rgba_bicubic(
      image.data + static_cast<std::size_t>(top) * stride + static_cast<std::size_t>(left) * 4,
      static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top), stride, tw, th);
  if (!scaled) return false;
  auto pixmap = Pixmap::create(tw, th);
  if (!pixmap) return false;
  std::memcpy(pixmap->data(), scaled->data(), pixmap->byte_size());
  PixmapView resampled = pixmap->view();
  resampled.order = image.order;  // resampling keeps each channel where it was
  // Puts the part back where it belongs in the full picture: in the example above x0 + left /
  // per_x = -50 + 50 = 0. Going through draw_image_with keeps the transform, opacity, clip, shadow
  // and skip in effect.
  canvas.draw_image_with(resampled, static_cast<float>(x0 + left / per_x),
                         static_cast<float>(y0 + top / per_y), static_cast<float>(units_w),
                         static_cast<float>(units_h), FilterQuality::Bilinear, skip);
  return true;
}

}  // namespace

void Canvas::draw_image_cover(PixmapView image, float w, float h, FilterQuality quality,
                              std::optional<SkipRect> skip) {
  if (!(w > 0 && h > 0) || image.width == 0 || image.height == 0) return;
  const float aspect = static_cast<float>(image.width) / static_cast<float>(image.height);
  float dw = w, dh = w / aspect;
  // A picture wider in shape than the box fills its height and overhangs at the sides; otherwise
  // it fills the width. Aspect 2 in a 100 × 100 box gives 200 × 100, centred at x0 = -50.
  if (aspect > w / h) dw = aspect * h, dh = h;
  const float x0 = (w - dw) / 2, y0 = (h - dh) / 2;
  if (quality == FilterQuality::Bicubic && draw_cover_bicubic(*this, image, x0, y0, dw, dh, w, h, skip))
    return;
  // The overhang is not cut to the w × h box here: only the clip and the canvas edges limit it.
  draw_image_with(image, x0, y0, dw, dh, quality, skip);
}

// Up to four parts around the skipped rectangle at once, each straight into the canvas through its own clip
// rectangle, so the parts blend exactly as the ordinary road would.
void Canvas::draw_image_skipping(PixmapView image, const Transform& full, FilterQuality quality,
                                 SkipRect skip) {
  const QImage source = wrap_const(image);
  if (source.isNull()) return;
  const QTransform qt = to_qt(full);
  const float alpha = std::min(opacity, 1.0f);
  const std::int64_t w = width(), h = height();
  // The edges are clamped to the canvas in 64 bits, so a rectangle that hangs over it cannot
  // overflow or give parts outside.
  const int left = static_cast<int>(std::clamp<std::int64_t>(skip.x, 0, w));
  const int top = static_cast<int>(std::clamp<std::int64_t>(skip.y, 0, h));
  const int right = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{skip.x} + skip.width, 0, w));
  const int bottom = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{skip.y} + skip.height, 0, h));
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  std::vector<QRect> parts;
  // The bands above and below take the full width and the side parts only the rows between, so no
  // pixel is blended twice. On a 100 × 80 canvas, skipping columns 20 to 60 of rows 10 to 30
  // leaves 100 × 10, 100 × 50, 20 × 20 and 40 × 20.
  if (top > 0) parts.emplace_back(0, 0, iw, top);
  if (bottom < ih) parts.emplace_back(0, bottom, iw, ih - bottom);
  if (left > 0) parts.emplace_back(0, top, left, bottom - top);
  if (right < iw) parts.emplace_back(right, top, iw - right, bottom - top);
  const DrawFn draw = [&](QPainter& p) { draw_image_on(p, source, qt, quality, alpha); };
  platform::run_scoped_workers(parts.size(), [&](std::size_t i) {
    // No mask is passed because draw_image_with comes here only without a clip. A large part can
    // be shared out again to workers inside striped_draw.
    striped_draw(pixmap_.data(), width(), height(), parts[i], nullptr, BlendMode::SourceOver, std::nullopt,
                 draw);
  });
}

void Canvas::draw_image_blend(PixmapView image, float x, float y, float w, float h, BlendMode mode) {
  draw_image_single(image, x, y, w, h, FilterQuality::Bilinear, mode);
}

void Canvas::draw_image_nearest(PixmapView image, float x, float y, float w, float h) {
  draw_image_single(image, x, y, w, h, FilterQuality::Nearest, BlendMode::SourceOver);
}

// Draws in one piece on the calling thread in any blend mode, under the clip and opacity but
// without casting a shadow.
void Canvas::draw_image_single(PixmapView image, float x, float y, float w, float h, FilterQuality quality,
                               BlendMode mode) {
  auto image_transform = rect_transform(image, x, y, w, h);
  if (!image_transform || !(opacity > 0)) return;
  const QImage source = wrap_const(image);
  if (source.isNull()) return;
  const QTransform qt = to_qt(transform.pre_concat(*image_transform));
  const float alpha = std::min(opacity, 1.0f);
  paint_into(whole(pixmap_), clip_mask_.get(), mode,
             map_bounds(QRectF(0, 0, image.width, image.height), transform.pre_concat(*image_transform)),
             [&](QPainter& p) { draw_image_on(p, source, qt, quality, alpha); });
}

}  // namespace kestrova::render
