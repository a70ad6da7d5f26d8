#include "app/editor/canvas_images.h"

#include <algorithm>
#include <cmath>

#include "app/render/decoration.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova {

void BoxShadowImage::paint(QPainter& painter, const QRectF& box, float radius,
                           const render::CanvasShadow& shadow, double device_scale, Cover cover) {
  const float margin = shadow.blur * 3 + std::abs(shadow.offset_y) + std::abs(shadow.offset_x);
  const auto w = static_cast<std::uint32_t>(std::ceil((box.width() + 2 * margin) * device_scale));
  const auto h = static_cast<std::uint32_t>(std::ceil((box.height() + 2 * margin) * device_scale));
  // The bands reach a few pixels past the margin, inside the box, where the cover starts; a corner piece
  // reaches past whatever the corner changes, so the edges between corners are one profile stretched.
  auto band = static_cast<std::uint32_t>(std::ceil((margin + 4) * device_scale));
  const auto corner = static_cast<std::uint32_t>(
      std::ceil((2 * margin + 3 * shadow.blur + std::max(radius, 0.0F) + 8) * device_scale));
  if (cover == Cover::None || w <= 2 * corner + 3 || h <= 2 * corner + 3 || corner < band) band = 0;
  const Key key{w,           h, band, radius, shadow.blur, shadow.offset_x, shadow.offset_y, shadow.color.a,
                device_scale};
  if (!(key == key_) || pieces_.empty()) {
    pieces_.clear();
    key_ = key;
    if (band == 0) {
      const QRect all(0, 0, static_cast<int>(w), static_cast<int>(h));
      auto image = render_part(all, box, margin, radius, shadow, device_scale);
      if (!image) return;
      pieces_.push_back({all, all, std::move(image)});
    } else {
      // The shadow of a box whole device pixels narrower and lower (the same fraction left over), which
      // has the same corners; its middle is constant along each edge.
      const auto cut_w = static_cast<int>(w - (2 * corner + 3)),
                 cut_h = static_cast<int>(h - (2 * corner + 3));
      const QRectF small_box(0, 0, box.width() - cut_w / device_scale, box.height() - cut_h / device_scale);
      const QRect small_rect(0, 0, static_cast<int>(2 * corner + 3), static_cast<int>(2 * corner + 3));
      auto image = render_part(small_rect, small_box, margin, radius, shadow, device_scale);
      if (!image) return;
      const int c = static_cast<int>(corner), n = static_cast<int>(band), sw = small_rect.width();
      const int W = static_cast<int>(w), H = static_cast<int>(h);
      pieces_ = {
          {{0, 0, c, c}, {0, 0, c, c}, image},
          {{W - c, 0, c, c}, {sw - c, 0, c, c}, image},
          {{0, H - c, c, c}, {0, sw - c, c, c}, image},
          {{W - c, H - c, c, c}, {sw - c, sw - c, c, c}, image},
          {{c, 0, W - 2 * c, n}, {c, 0, sw - 2 * c, n}, image},
          {{c, H - n, W - 2 * c, n}, {c, sw - n, sw - 2 * c, n}, image},
          {{0, c, n, H - 2 * c}, {0, c, n, sw - 2 * c}, image},
          {{W - n, c, n, H - 2 * c}, {sw - n, c, n, sw - 2 * c}, image},
      };
    }
  }
  const QRectF whole(box.x() - margin, box.y() - margin, box.width() + 2 * margin, box.height() + 2 * margin);
  const double sx = whole.width() / w, sy = whole.height() / h;
  for (const Piece& piece : pieces_) {
    const QRect& t = piece.target;
    const QRectF& source = piece.source;
    // A draw of more than about a hundred rows is shared out by Qt over its thread pool and waited for: for
    // a side band a few pixels wide that wait (a wake-up of every pool thread) is most of a frame on a busy
    // machine. A side band stretches rows that are all alike, so it is drawn in runs of rows instead, each
    // with its share of the source at the same scale: the same pixels.
    const double per_row = source.height() / t.height();
    const int run = source.height() < t.height() ? kRowsPerDraw : t.height();
    for (int top = 0; top < t.height(); top += run) {
      const int rows = std::min(run, t.height() - top);
      painter.drawImage(
          QRectF(whole.x() + t.x() * sx, whole.y() + (t.y() + top) * sy, t.width() * sx, rows * sy),
          *piece.image, QRectF(source.x(), source.y() + top * per_row, source.width(), rows * per_row));
    }
  }
}

std::shared_ptr<const QImage> BoxShadowImage::render_part(const QRect& part, const QRectF& box, float margin,
                                                          float radius, const render::CanvasShadow& shadow,
                                                          double device_scale) {
  auto canvas = render::Canvas::create(static_cast<std::uint32_t>(part.width()),
                                       static_cast<std::uint32_t>(part.height()));
  if (!canvas) return nullptr;
  const auto s = static_cast<float>(device_scale);
  render::CanvasShadow scaled = shadow;
  scaled.blur *= s, scaled.offset_x *= s, scaled.offset_y *= s;
  const render::RectF rect{margin * s - static_cast<float>(part.x()),
                           margin * s - static_cast<float>(part.y()), static_cast<float>(box.width()) * s,
                           static_cast<float>(box.height()) * s};
  if (!render::draw_rect_shadow(*canvas, rect, radius * s, scaled, render::Color{0, 0, 0, 0})) return nullptr;
  return render::demultiply_rgba_to_bgra_parallel(canvas->pixmap()).image;
}

void ScaledCopies::draw(QPainter& painter, const render::DisplayImage& image, const QRectF& target,
                        const QRectF& source, double dpr, Alpha alpha) {
  if (!image.image || image.image->isNull() || target.isEmpty()) return;
  const QRectF device(target.x() * dpr, target.y() * dpr, target.width() * dpr, target.height() * dpr);
  if (image.id == 0 || !painter.worldTransform().isIdentity() ||
      device.width() * device.height() > source.width() * source.height() / 2) {
    painter.drawImage(target, *image.image, source);
    return;
  }
  auto copy = std::ranges::find_if(copies_, [&](const Copy& c) {
    return c.id == image.id && c.target == target && c.source == source && c.dpr == dpr;
  });
  const QPoint at(static_cast<int>(std::floor(device.x())), static_cast<int>(std::floor(device.y())));
  const QSize size(static_cast<int>(std::ceil(device.right())) - at.x(),
                   static_cast<int>(std::ceil(device.bottom())) - at.y());
  if (copy == copies_.end()) {
    // The same picture moved by whole device pixels (a stage raster placed while a slider moves): the copy
    // is drawn with the same transform but for that shift, so its pixels are the moved copy's.
    copy = std::ranges::find_if(copies_, [&](const Copy& c) {
      return c.id == image.id && c.source == source && c.dpr == dpr && c.target.size() == target.size() &&
             c.pixels.size() == size && c.target.x() * dpr - c.at.x() == device.x() - at.x() &&
             c.target.y() * dpr - c.at.y() == device.y() - at.y();
    });
    if (copy != copies_.end()) copy->target = target, copy->at = at;
  }
  if (copy == copies_.end() && settling_) {
    if (Copy* near = nearest_copy(image.id, target, source, dpr)) {
      near->frame = frame_;
      // The copy's pixels of its own target, scaled onto this one.
      const QRectF shown(near->target.x() * dpr - near->at.x(), near->target.y() * dpr - near->at.y(),
                         near->target.width() * dpr, near->target.height() * dpr);
      painter.drawImage(target, near->pixels, shown);
      return;
    }
  }
  if (copy == copies_.end()) {
    std::optional<Copy> made = make(image, target, source, dpr, painter.renderHints(), alpha);
    if (!made) {
      painter.drawImage(target, *image.image, source);
      return;
    }
    copies_.push_back(std::move(*made));
    copy = std::prev(copies_.end());
  }
  copy->frame = frame_;
  painter.drawImage(QPointF(copy->at.x() / dpr, copy->at.y() / dpr), copy->pixels);
}

std::optional<ScaledCopies::Copy> ScaledCopies::make(const render::DisplayImage& image, const QRectF& target,
                                                     const QRectF& source, double dpr,
                                                     QPainter::RenderHints hints, Alpha alpha) {
  if (!image.image || image.image->isNull() || image.id == 0 || target.isEmpty()) return std::nullopt;
  const QRectF device(target.x() * dpr, target.y() * dpr, target.width() * dpr, target.height() * dpr);
  if (device.width() * device.height() > source.width() * source.height() / 2) return std::nullopt;
  const QPoint at(static_cast<int>(std::floor(device.x())), static_cast<int>(std::floor(device.y())));
  const QSize size(static_cast<int>(std::ceil(device.right())) - at.x(),
                   static_cast<int>(std::ceil(device.bottom())) - at.y());
  QImage pixels(size, QImage::Format_ARGB32_Premultiplied);
  if (pixels.isNull()) return std::nullopt;
  draw_in_bands(pixels, at, dpr, hints, premultiplied(*image.image, alpha), target, source);
  pixels.setDevicePixelRatio(dpr);
  return Copy{image.id, target, source, dpr, at, std::move(pixels), 0, hints, alpha};
}

void ScaledCopies::adopt(Copy copy) {
  std::erase_if(copies_, [&](const Copy& c) {
    return c.id == copy.id && c.target == copy.target && c.source == copy.source && c.dpr == copy.dpr;
  });
  // Kept through the frame it is made for, drawn or not.
  copy.frame = frame_;
  copies_.push_back(std::move(copy));
}

ScaledCopies::Copy* ScaledCopies::nearest_copy(std::uint64_t id, const QRectF& target, const QRectF& source,
                                               double dpr) {
  Copy* best = nullptr;
  double best_distance = std::log(kNearbyScale);
  for (Copy& c : copies_) {
    if (c.id != id || c.source != source || c.dpr != dpr || c.target.width() <= 0) continue;
    const double distance = std::abs(std::log(target.width() / c.target.width()));
    if (distance <= best_distance) best = &c, best_distance = distance;
  }
  return best;
}

void ScaledCopies::update(std::uint64_t before, const render::DisplayImage& after, const QRect& changed) {
  if (!after.image || after.image->isNull()) return;
  for (Copy& c : copies_) {
    if (c.id != before) continue;
    c.id = after.id;
    redraw_rows(c, after, changed);
  }
}

void ScaledCopies::redraw_rows(Copy& c, const render::DisplayImage& after, const QRect& changed) {
  if (c.source.width() <= 0 || c.source.height() <= 0) return;
  // The rows a bilinear fetch of a changed pixel reaches: one source pixel around the change, one device
  // pixel around its place in the copy.
  const QRect reach = changed.adjusted(-1, -1, 1, 1) & after.image->rect();
  if (reach.isEmpty()) return;
  const double sy = c.target.height() * c.dpr / c.source.height();
  const double top = (c.target.y() * c.dpr) + (reach.top() - c.source.y()) * sy - c.at.y();
  const double bottom = (c.target.y() * c.dpr) + (reach.bottom() + 1 - c.source.y()) * sy - c.at.y();
  const int first = std::max(0, static_cast<int>(std::floor(top)) - 1);
  const int last = std::min(c.pixels.height(), static_cast<int>(std::ceil(bottom)) + 1);
  if (first >= last) return;
  (void)draw_in_bands(c.pixels, c.at, c.dpr, c.hints, premultiplied(*after.image, c.alpha), c.target,
                      c.source, c.band, first, last);
}

std::vector<ScaledCopies::Copy> ScaledCopies::copies_of(std::uint64_t id) const {
  std::vector<Copy> out;
  for (const Copy& c : copies_)
    if (c.id == id) out.push_back(c);
  return out;
}

std::optional<ScaledCopies::Copy> ScaledCopies::redrawn(const Copy& copy, const render::DisplayImage& after,
                                                        const QRect& changed) {
  if (!after.image || after.image->isNull()) return std::nullopt;
  Copy c = copy;
  c.pixels = copy.pixels.copy();
  if (c.pixels.isNull()) return std::nullopt;
  c.pixels.setDevicePixelRatio(copy.pixels.devicePixelRatio());
  c.id = after.id;
  redraw_rows(c, after, changed);
  return c;
}

void ScaledCopies::replace(std::uint64_t before, std::vector<Copy> redrawn) {
  for (Copy& made : redrawn) {
    auto at = std::ranges::find_if(copies_, [&](const Copy& c) {
      return c.id == before && c.target == made.target && c.source == made.source && c.dpr == made.dpr &&
             c.at == made.at && c.pixels.size() == made.pixels.size() && c.hints == made.hints &&
             c.alpha == made.alpha && c.band == made.band;
    });
    if (at == copies_.end()) continue;
    made.frame = at->frame;
    *at = std::move(made);
  }
}

int ScaledCopies::draw_in_bands(QImage& pixels, QPoint at, double dpr, QPainter::RenderHints hints,
                                const QImage& image, const QRectF& target, const QRectF& source, int band,
                                int first, int last) {
  // Each band is a view of its rows, painted with the whole copy's transform moved up by the band's top.
  // Qt's scaled drawing resamples from where the clip starts, so rows are redrawn by whole bands, each with
  // its own view and transform as before: they get the very pixels the whole copy got.
  std::uint8_t* const bits = pixels.bits();
  const qsizetype stride = pixels.bytesPerLine();
  const int rows = pixels.height(), width = pixels.width();
  if (band <= 0) {
    const unsigned n =
        render::render_thread_count(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows));
    band = std::max(1, (rows + static_cast<int>(n) - 1) / static_cast<int>(n));
  }
  if (last < 0) last = rows;
  first = std::clamp(first, 0, rows), last = std::clamp(last, first, rows);
  if (first == last) return band;
  const int first_band = first / band, bands = (last - 1) / band + 1 - first_band;
  platform::run_scoped_workers(static_cast<std::size_t>(bands), [&](std::size_t i) {
    const int top = (first_band + static_cast<int>(i)) * band, bottom = std::min(rows, top + band);
    QImage view(bits + stride * top, width, bottom - top, stride, QImage::Format_ARGB32_Premultiplied);
    view.fill(Qt::transparent);
    QPainter band_painter(&view);
    band_painter.setRenderHints(hints);
    band_painter.translate(-at.x(), -at.y() - top);
    band_painter.scale(dpr, dpr);
    band_painter.drawImage(target, image, source);
  });
  return band;
}

QImage ScaledCopies::premultiplied(const QImage& image, Alpha alpha) {
  if (image.format() != QImage::Format_ARGB32) return image;
  if (alpha == Alpha::Opaque) {
    return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                  QImage::Format_ARGB32_Premultiplied);
  }
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void ScaledCopies::release(std::uint64_t id) {
  std::erase_if(copies_, [&](const Copy& c) { return c.id == id; });
}

void ScaledCopies::end_frame() {
  std::erase_if(copies_, [&](const Copy& c) { return c.frame + 1 < frame_; });
  ++frame_;
}

}  // namespace kestrova
