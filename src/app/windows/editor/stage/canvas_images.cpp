/*
 * Keeps ready-made pixels for two costly parts of painting the canvas: the soft shadow of a box,
 * and large images shown much smaller. The shadow is rendered once per set of measures and stored
 * as one image or as eight pieces around an empty middle, then drawn pixel for pixel. Shrunken
 * images are kept as device-sized copies, found by image id and placement; an edit redraws only
 * the bands it touches. Each draw stamps its copy with the current frame, and end_frame drops
 * those that fell out of use.
 */
#include "app/windows/editor/stage/canvas_images.h"

#include <algorithm>
#include <cmath>

#include "app/render/decoration.h"
#include "app/video/frame_pixels.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova {

void BoxShadowImage::paint(QPainter& painter, const QRectF& box, float radius,
                           const render::CanvasShadow& shadow, double device_scale, Cover cover) {
  const double s = device_scale;
  const float margin = shadow.blur * 3 + std::abs(shadow.offset_y) + std::abs(shadow.offset_x);
  // The image's pixel (0, 0) lies on a whole device pixel; the box keeps its fraction inside it, so the
  // shadow is rendered where it shows and drawn unscaled.
  const double left = (box.x() - margin) * s, top = (box.y() - margin) * s;
  const double right = (box.right() + margin) * s, bottom = (box.bottom() + margin) * s;
  if (!(right > left && bottom > top) || !std::isfinite(left) || !std::isfinite(top) ||
      !std::isfinite(right) || !std::isfinite(bottom) || right - left > 65536 || bottom - top > 65536)
    return;
  const double x0 = std::floor(left), y0 = std::floor(top);
  const auto w = static_cast<std::uint32_t>(std::ceil(right) - x0);
  const auto h = static_cast<std::uint32_t>(std::ceil(bottom) - y0);
  // The box's place inside the image: for x 10.3, margin 20 and scale 1, left is -9.7, x0 is -10
  // and bx is 20.3. A move by whole device pixels changes x0 but not bx, so the stored pieces
  // still fit.
  const double bx = left - x0 + margin * s, by = top - y0 + margin * s;
  const double bw = box.width() * s, bh = box.height() * s;
  // The bands reach a few pixels past the margin, inside the box, where the cover starts; a corner piece
  // reaches past whatever the corner changes, so the edges between corners are one profile repeated.
  auto band = static_cast<std::uint32_t>(std::ceil((margin + 4) * s));
  const auto corner =
      static_cast<std::uint32_t>(std::ceil((2 * margin + 3 * shadow.blur + std::max(radius, 0.0F) + 8) * s));
  // Pieces need room for two corners and a stretch between them. Blur 10, offset (0, 4), radius 8
  // and scale 1 give margin 34, band 38 and corner 114, so an image up to 231 pixels wide or high
  // is rendered whole.
  if (cover == Cover::None || w <= 2 * corner + 3 || h <= 2 * corner + 3 || corner < band) band = 0;
  const Key key{w, h,  band, radius, shadow.blur, shadow.offset_x, shadow.offset_y, shadow.color.a,
                s, bx, by,   bw,     bh};
  render::CanvasShadow scaled = shadow;
  scaled.blur *= static_cast<float>(s), scaled.offset_x *= static_cast<float>(s),
      scaled.offset_y *= static_cast<float>(s);
  const auto rs = static_cast<float>(radius * s);
  const auto f = [](double v) { return static_cast<float>(v); };
  // The empty test matters after a failed render: the key is already stored by then, and without
  // the test the shadow would stay missing until a measure changed.
  if (!(key == key_) || pieces_.empty()) {
    pieces_.clear();
    key_ = key;
    if (band == 0) {
      auto image = render_part(QRect(0, 0, static_cast<int>(w), static_cast<int>(h)),
                               render::RectF{f(bx), f(by), f(bw), f(bh)}, rs, scaled);
      if (!image) return;
      pieces_.push_back({{0, 0}, std::move(*image)});
    } else {
      // The shadow of a box whole device pixels narrower and lower (the same fractions), which has the
      // same corners; the rows (columns) between its corners are alike along each edge.
      const int sw = static_cast<int>(2 * corner + 3);
      // Continuing the example, a box 600 wide gives w 668 and cut_w 437. The small box is 163
      // wide, which with both margins fills the 231 pixels exactly.
      const double cut_w = w - sw, cut_h = h - sw;
      auto small = render_part(QRect(0, 0, sw, sw), render::RectF{f(bx), f(by), f(bw - cut_w), f(bh - cut_h)},
                               rs, scaled);
      if (!small) return;
      // The small image has 2c + 3 columns and rows, so c + 1 is its exact middle, the place
      // farthest from the corners on both sides.
      const int c = static_cast<int>(corner), n = static_cast<int>(band), mid = c + 1;
      const int W = static_cast<int>(w), H = static_cast<int>(h);
      // Rows [from, from + rows) of `small` with its column `mid` repeated to `width` columns between
      // its corners.
      const auto across = [&](int from, int rows) {
        QImage out(W - 2 * c, rows, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < rows; ++y) {
          const QRgb v = reinterpret_cast<const QRgb*>(small->constScanLine(from + y))[mid];
          std::fill_n(reinterpret_cast<QRgb*>(out.scanLine(y)), out.width(), v);
        }
        return out;
      };
      // Columns [from, from + columns) of `small`'s row `mid`, repeated down the side between its corners.
      const auto down = [&](int from, int columns) {
        QImage out(columns, H - 2 * c, QImage::Format_ARGB32_Premultiplied);
        const auto* row = reinterpret_cast<const QRgb*>(small->constScanLine(mid)) + from;
        for (int y = 0; y < out.height(); ++y)
          std::copy_n(row, columns, reinterpret_cast<QRgb*>(out.scanLine(y)));
        return out;
      };
      // Corners are copied whole, while the edges are only as deep as the band. Nothing is stored
      // for the middle, so this layout suits only a box whose cover hides it.
      pieces_ = {
          {{0, 0}, small->copy(0, 0, c, c)},
          {{W - c, 0}, small->copy(sw - c, 0, c, c)},
          {{0, H - c}, small->copy(0, sw - c, c, c)},
          {{W - c, H - c}, small->copy(sw - c, sw - c, c, c)},
          {{c, 0}, across(0, n)},
          {{c, H - n}, across(sw - n, n)},
          {{0, c}, down(0, n)},
          {{W - n, c}, down(sw - n, n)},
      };
    }
  }
  painter.save();
  // In device pixels, unscaled: Qt blends each run straight onto the device.
  painter.setWorldTransform(QTransform::fromScale(1 / s, 1 / s), true);
  // One image pixel falls on one device pixel here, so smoothing has nothing to do.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (const Piece& piece : pieces_) {
    for (int y = 0; y < piece.image.height(); y += kRowsPerDraw) {
      const int rows = std::min(kRowsPerDraw, piece.image.height() - y);
      painter.drawImage(QPointF(x0 + piece.at.x(), y0 + piece.at.y() + y), piece.image,
                        QRectF(0, y, piece.image.width(), rows));
    }
  }
  painter.restore();
}

// Renders the part of the shadow that lies in the given rectangle, by shifting the box against the
// part's corner. An empty result means that the canvas, the shadow or the Qt image could not be
// made.
std::optional<QImage> BoxShadowImage::render_part(const QRect& part, const render::RectF& box, float radius,
                                                  const render::CanvasShadow& shadow) {
  auto canvas = render::Canvas::create(static_cast<std::uint32_t>(part.width()),
                                       static_cast<std::uint32_t>(part.height()));
  if (!canvas) return std::nullopt;
  const render::RectF rect{box.x - static_cast<float>(part.x()), box.y - static_cast<float>(part.y()),
                           box.width, box.height};
  if (!render::draw_rect_shadow(*canvas, rect, radius, shadow, render::Color{0, 0, 0, 0}))
    return std::nullopt;
  const render::Pixmap& pixels = canvas->pixmap();
  QImage out(part.width(), part.height(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return std::nullopt;
  // Four bytes per pixel. The two sides order red and blue differently, so each row is swapped on
  // its way into the Qt image.
  const std::size_t bytes = std::size_t{pixels.width()} * 4;
  for (std::uint32_t y = 0; y < pixels.height(); ++y)
    swap_red_blue({pixels.row(y), bytes}, {out.scanLine(static_cast<int>(y)), bytes});
  return out;
}

// Tries the cheapest source first: a copy for this very placement, one that only needs moving,
// while settling one of a similar size, then a new copy. If none can be had, the image itself is
// drawn scaled.
void ScaledCopies::draw(QPainter& painter, const render::DisplayImage& image, const QRectF& target,
                        const QRectF& source, double dpr, Alpha alpha) {
  if (!image.image || image.image->isNull() || target.isEmpty()) return;
  const QRectF device(target.x() * dpr, target.y() * dpr, target.width() * dpr, target.height() * dpr);
  // A copy pays only when it has at most half the source's pixels. A 4000 x 3000 source shown at
  // 1600 x 1200 is copied at dpr 1, but at dpr 2 it covers 7.68 million device pixels, over the
  // limit of 6 million, and is drawn directly. Copies are made for an untransformed painter, and
  // id 0 cannot serve as a key.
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
      // Equal fractions of a device pixel are what make the copy reusable: at dpr 1, a move from x
      // 10.25 to 14.25 keeps 0.25 and only shifts the copy by 4.
      return c.id == image.id && c.source == source && c.dpr == dpr && c.target.size() == target.size() &&
             c.pixels.size() == size && c.target.x() * dpr - c.at.x() == device.x() - at.x() &&
             c.target.y() * dpr - c.at.y() == device.y() - at.y();
    });
    if (copy != copies_.end()) copy->target = target, copy->at = at;
  }
  if (copy == copies_.end() && settling_) {
    if (Copy* near = nearest_copy(image.id, target, source, dpr)) {
      // The stamp keeps end_frame from dropping the copy while it stands in for other sizes.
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
  // The position is divided by dpr because the painter works in logical units, while the copy's
  // own pixel ratio maps its pixels one to one onto the device.
  painter.drawImage(QPointF(copy->at.x() / dpr, copy->at.y() / dpr), copy->pixels);
}

// Builds a copy without adding it to the list; draw or adopt does that. The size limits of draw
// are tested here again, so a caller that skips draw gets the same answer. The target is rounded
// outward to whole device pixels: x 10.25 and width 100.5 at dpr 1 give columns 10 to 110, 101 in
// all.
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

// Takes in a finished copy and first removes the one with the same id and placement, so that
// lookups do not find the older pixels.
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
    // The logarithm makes shrinking and growing count alike: for a target 200 wide, copies 100 and
    // 400 wide are equally far. On a tie the later one in the list wins.
    const double distance = std::abs(std::log(target.width() / c.target.width()));
    if (distance <= best_distance) best = &c, best_distance = distance;
  }
  return best;
}

// Moves the copies of an edited image to its new id and repaints in place the rows the edit
// reached. The id changes even if no row needs painting, so the next draw still finds the copy.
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
  // With 3000 source rows shown on 750 at dpr 1 from the top, a change in rows 400 to 407 reaches
  // 399 to 408, which is 99.75 to 102.25 in the copy. Rounding and the extra pixel make that rows
  // 98 to 103.
  const int first = std::max(0, static_cast<int>(std::floor(top)) - 1);
  const int last = std::min(c.pixels.height(), static_cast<int>(std::ceil(bottom)) + 1);
  if (first >= last) return;
  (void)draw_in_bands(c.pixels, c.at, c.dpr, c.hints, premultiplied(*after.image, c.alpha), c.target,
                      c.source, c.band, first, last);
}

// The returned copies share their pixels with the list until one side is written to, as Qt images
// do.
std::vector<ScaledCopies::Copy> ScaledCopies::copies_of(std::uint64_t id) const {
  std::vector<Copy> out;
  for (const Copy& c : copies_)
    if (c.id == id) out.push_back(c);
  return out;
}

// Does the work of update on a separate copy and leaves the list alone; replace puts the result in
// later. The deep copy of the pixels keeps the given copy as it was.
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

// Swaps in redrawn copies only where the list still holds the copy they were made from. If that
// one was dropped, moved or already renamed, the redrawn copy is ignored, so outdated pixels
// cannot come back.
void ScaledCopies::replace(std::uint64_t before, std::vector<Copy> redrawn) {
  for (Copy& made : redrawn) {
    auto at = std::ranges::find_if(copies_, [&](const Copy& c) {
      return c.id == before && c.target == made.target && c.source == made.source && c.dpr == made.dpr &&
             c.at == made.at && c.pixels.size() == made.pixels.size() && c.hints == made.hints &&
             c.alpha == made.alpha && c.band == made.band;
    });
    if (at == copies_.end()) continue;
    // Keeping the old stamp means that a redraw alone does not count as use.
    made.frame = at->frame;
    *at = std::move(made);
  }
}

// Paints the bands that touch rows first up to, but not including, last, and returns the band
// height used. A height of 0 or less is worked out from the thread count, and a negative last
// stands for the end of the copy.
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
  // With 750 rows and 8 threads a band is 94 rows. Rows 98 to 103 then fall in band 1 alone, which
  // is repainted from row 94 to 187.
  const int first_band = first / band, bands = (last - 1) / band + 1 - first_band;
  // The bands share no rows, so the workers can write to one buffer without a lock. They use local
  // variables by reference and must be done before this function returns.
  platform::run_scoped_workers(static_cast<std::size_t>(bands), [&](std::size_t i) {
    const int top = (first_band + static_cast<int>(i)) * band, bottom = std::min(rows, top + band);
    QImage view(bits + stride * top, width, bottom - top, stride, QImage::Format_ARGB32_Premultiplied);
    // Clearing comes first, or a translucent image would blend with the old pixels on a redraw.
    view.fill(Qt::transparent);
    QPainter band_painter(&view);
    band_painter.setRenderHints(hints);
    // Points are scaled to device pixels first and then shifted by the copy's corner and the
    // band's top, since Qt applies the last transform set first.
    band_painter.translate(-at.x(), -at.y() - top);
    band_painter.scale(dpr, dpr);
    band_painter.drawImage(target, image, source);
  });
  return band;
}

// Gives band painting a premultiplied image where the source is plain ARGB32; other formats pass
// through unchanged.
QImage ScaledCopies::premultiplied(const QImage& image, Alpha alpha) {
  if (image.format() != QImage::Format_ARGB32) return image;
  if (alpha == Alpha::Opaque) {
    // With full alpha both formats hold the same bytes, so the buffer is only relabelled. The
    // result does not own those bytes, and the source image must outlive it.
    return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                  QImage::Format_ARGB32_Premultiplied);
  }
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void ScaledCopies::release(std::uint64_t id) {
  std::erase_if(copies_, [&](const Copy& c) { return c.id == id; });
}

void ScaledCopies::end_frame() {
  // At the end of frame 7, copies stamped 7 or 6 stay and those stamped 5 or less go, so missing a
  // single frame does not cost a copy.
  std::erase_if(copies_, [&](const Copy& c) { return c.frame + 1 < frame_; });
  ++frame_;
}

}  // namespace kestrova
