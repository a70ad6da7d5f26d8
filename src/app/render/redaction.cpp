/*
 * Hides a rectangle of a canvas by blur, mosaic or black fill. Blur and mosaic share one path: the
 * rectangle is normalised, mapped to whole device pixels by `redaction_region`, copied out,
 * altered in the copy and put back. Putting back first tries the row copy in `copy_back`; where a
 * clip mask, rotation or skew rules that out, the old pixels are cut out and the result is drawn
 * in canvas units between a save and a restore. Blackout reads no pixels and only fills.
 */
#include "app/render/redaction.h"

#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "app/render/blur.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova::render {
namespace {

// Indexed by intensity level minus one, in step with `kBlurRadii`: level 5 is index 4, cell size 8
// and radius 20. Both are in canvas units and are multiplied by the transform's scale when used.
constexpr std::array<double, 10> kCellSizes{2, 3, 4, 6, 8, 10, 12, 14, 16, 20};
constexpr std::array<double, 10> kBlurRadii{4, 8, 12, 16, 20, 24, 30, 36, 44, 52};

struct Rect {
  double x, y, w, h;
};

// The same area with its origin at the smaller corner: (10, 5, -4, 3) becomes (6, 5, 4, 3).
Rect normalised(double x, double y, double w, double h) {
  return {w < 0 ? x + w : x, h < 0 ? y + h : y, std::abs(w), std::abs(h)};
}

IntRect whole_bounds(const Canvas& canvas) {
  return {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(canvas.width(), INT32_MAX)),
          static_cast<std::int32_t>(std::min<std::uint32_t>(canvas.height(), INT32_MAX))};
}

// Empties the rectangle before the redacted pixels go on top: drawn over what they hide, semi-transparent
// redacted pixels would let the original show through.
void cut_out(Canvas& canvas, float x, float y, float w, float h) {
  QPainterPath path;
  path.addRect(QRectF(x, y, w, h));
  // DestinationOut multiplies what is there by one minus the source alpha, so alpha 1 leaves
  // nothing and the colour itself plays no part.
  canvas.fill_path_blend(path, {0, 0, 0, 1}, BlendMode::DestinationOut);
}

// Puts `p` back at device pixels (x, y), within `keep`, replacing what was there: what emptying the area
// and drawing `p` over it one to one gives on a canvas without a clip, as one copy. False when the canvas
// needs the drawing road (a clip mask, or a transform that rotates or skews).
bool copy_back(Canvas& canvas, const Pixmap& p, std::int64_t x, std::int64_t y, const RedactionRegion& keep) {
  const Transform& t = canvas.transform;
  if (canvas.clip_mask() || t.kx != 0 || t.ky != 0) return false;
  // The area written is the overlap of `keep`, the copy and the canvas, worked out in 64 bits so
  // that the sums cannot wrap. `p` and `keep` must share at least one column, since x1 - x0
  // becomes an unsigned byte count below.
  const std::int64_t x0 = std::max({std::int64_t{keep.x}, x, std::int64_t{0}});
  const std::int64_t y0 = std::max({std::int64_t{keep.y}, y, std::int64_t{0}});
  const std::int64_t x1 =
      std::min({std::int64_t{keep.x} + keep.width, x + p.width(), std::int64_t{canvas.width()}});
  const std::int64_t y1 =
      std::min({std::int64_t{keep.y} + keep.height, y + p.height(), std::int64_t{canvas.height()}});
  for (std::int64_t row = y0; row < y1; ++row) {
    std::memcpy(canvas.pixmap().row(static_cast<std::uint32_t>(row)) + x0 * 4,
                p.row(static_cast<std::uint32_t>(row - y)) + (x0 - x) * 4,
                static_cast<std::size_t>(x1 - x0) * 4);
  }
  return true;
}

// The transform's scale, with exactly 0 read as 1.
double scale_of(float s) {
  return s == 0.0f ? 1.0 : double{s};
}

}  // namespace

std::pair<double, double> redaction_strength(double intensity) {
  // Tested first because clamp lets a NaN through, and converting one to an index is undefined.
  // Infinities need no such test: they clamp to 1 or 10.
  if (std::isnan(intensity)) return {8, 20};
  const double level = std::clamp(std::round(intensity), 1.0, 10.0);
  const auto index = static_cast<std::size_t>(level) - 1;
  return {kCellSizes[index], kBlurRadii[index]};
}

std::optional<RedactionRegion> redaction_region(const Canvas& canvas, double x, double y, double w, double h,
                                                IntRect bounds) {
  const Transform& t = canvas.transform;
  const double sx = scale_of(t.sx), sy = scale_of(t.sy);
  const double dx = x * sx + t.tx, dy = y * sy + t.ty;
  // Rounded outwards, so a pixel the rectangle only partly covers is hidden whole. At scale 2
  // without translation, x 1.25 and w 3 map to 2.5..8.5 and give pixels 2 to 9, width 7.
  const double left = std::max(std::floor(dx), static_cast<double>(bounds.left));
  const double top = std::max(std::floor(dy), static_cast<double>(bounds.top));
  const double right = std::min(std::ceil(w * sx + dx), static_cast<double>(bounds.right));
  const double bottom = std::min(std::ceil(h * sy + dy), static_cast<double>(bounds.bottom));
  // Written as a negated "all hold" so that a NaN in any of these values, which fails every
  // comparison, also gives no region.
  if (!(w > 0 && h > 0 && right > left && bottom > top)) return std::nullopt;
  RedactionRegion r;
  r.x = saturating_cast<std::int32_t>(left);
  r.y = saturating_cast<std::int32_t>(top);
  r.width = saturating_cast<std::uint32_t>(right - left);
  r.height = saturating_cast<std::uint32_t>(bottom - top);
  // Mapped back from the rounded pixel edges, not taken from the arguments, so that drawing in
  // canvas units lands on the same whole pixels: left 2 and width 7 at scale 2 give local_x 1 and
  // local_width 3.5.
  r.local_x = static_cast<float>((left - t.tx) / sx);
  r.local_y = static_cast<float>((top - t.ty) / sy);
  r.local_width = static_cast<float>(r.width / sx);
  r.local_height = static_cast<float>(r.height / sy);
  r.scale_x = static_cast<float>(sx);
  r.scale_y = static_cast<float>(sy);
  return r;
}

std::optional<RedactionRegion> redaction_region(const Canvas& canvas, double x, double y, double w,
                                                double h) {
  return redaction_region(canvas, x, y, w, h, whole_bounds(canvas));
}

namespace {

constexpr std::size_t kBlurMemoEntries = 4;
constexpr std::size_t kBlurMemoBytes = std::size_t{32} << 20;

// `p` blurred as `blur_pixmap_padded` blurs it, on a reduced copy enlarged back: drawn over what `p` holds
// when `over_sharp`, else in its place. False, `p` untouched, when the blur is too narrow for the reduced
// road or a buffer cannot be had.
bool blur_reduced(Pixmap& p, float sigma, bool over_sharp) {
  const std::uint32_t f = blur_reduction(sigma);
  if (f <= 1) return false;
  // Rounded up so that the last partial square is kept: width 101 with f = 4 gives 26 reduced
  // columns, standing for 104 full ones. The check below is there because that product can pass 32
  // bits even when the width itself does not.
  const std::uint64_t rw = (std::uint64_t{p.width()} + f - 1) / f,
                      rh = (std::uint64_t{p.height()} + f - 1) / f;
  if (rw * f > UINT32_MAX || rh * f > UINT32_MAX) return false;
  auto reduced = Pixmap::create(static_cast<std::uint32_t>(rw), static_cast<std::uint32_t>(rh));
  if (!reduced) return false;
  if (p.width() % f == 0 && p.height() % f == 0) {
    reduce_rows(p, f, *reduced, 0, reduced->height());
  } else {
    // Whole squares only: the copy grown to them with transparent pixels, which is what the padded blur
    // sees beyond it.
    auto squares = Pixmap::create(static_cast<std::uint32_t>(rw * f), static_cast<std::uint32_t>(rh * f));
    if (!squares) return false;
    // Copied row by row, as the grown copy's rows can be longer than those of `p`.
    for (std::uint32_t y = 0; y < p.height(); ++y) std::memcpy(squares->row(y), p.row(y), p.stride());
    reduce_rows(*squares, f, *reduced, 0, reduced->height());
  }
  blur_pixmap_padded(*reduced, reduced_blur_sigma(sigma, f));
  enlarge_over(*reduced, f, 0, 0, p, nullptr, over_sharp ? EnlargeMode::Over : EnlargeMode::Replace);
  return true;
}

// The sides are compared before the bytes: 50 × 20 and 20 × 50 hold equally many bytes, and memcmp
// needs both buffers to be the same size.
bool same_pixels(const Pixmap& a, const Pixmap& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::memcmp(a.data(), b.data(), a.byte_size()) == 0;
}

}  // namespace

void draw_blur_redaction(Canvas& canvas, double x, double y, double w, double h, double radius,
                         bool within_visible, BlurRoad road, BlurRedactionMemo* memo) {
  const Rect n = normalised(x, y, w, h);
  // Two regions are kept: `r0`, cut only by the canvas, limits what is put back and supplies the
  // scale, while `r`, cut by the chosen bounds, decides which pixels are read.
  auto r0 = redaction_region(canvas, n.x, n.y, n.w, n.h);
  if (!r0) return;
  const std::int64_t pad = saturating_cast<std::int32_t>(std::ceil(2 * radius * r0->scale_x));
  const IntRect b = within_visible ? canvas.visible_rect() : whole_bounds(canvas);
  auto r = redaction_region(canvas, n.x, n.y, n.w, n.h, b);
  if (!r) return;
  const std::int64_t ex = std::max<std::int64_t>(r->x - pad, b.left),
                     ey = std::max<std::int64_t>(r->y - pad, b.top);
  // The width is not shortened when the left margin is cut, so the copy then reaches further
  // right: x 10, width 100 and pad 40 on a wide canvas read 0..180, not 0..150. The surplus only
  // feeds the blur, as `r0` confines what is put back.
  const std::int64_t ew = std::max<std::int64_t>(std::min<std::int64_t>(r->width + 2 * pad, b.right - ex), 1);
  const std::int64_t eh =
      std::max<std::int64_t>(std::min<std::int64_t>(r->height + 2 * pad, b.bottom - ey), 1);
  const std::int64_t x0 = std::max<std::int64_t>(ex, 0), y0 = std::max<std::int64_t>(ey, 0);
  const std::int64_t x1 = std::min<std::int64_t>(ex + ew, canvas.width()),
                     y1 = std::min<std::int64_t>(ey + eh, canvas.height());
  if (x1 <= x0 || y1 <= y0) return;
  auto p = canvas.copy_region(static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                              static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
  if (!p) return;
  const float sigma = static_cast<float>(radius * r0->scale_x);
  // Blurs `pixels` in place. False means that a buffer could not be had, and the redaction then
  // ends without drawing.
  const auto blur = [&](Pixmap& pixels) {
    if (road == BlurRoad::Reduced && blur_reduced(pixels, sigma, within_visible)) return true;
    if (!within_visible) {
      blur_pixmap_padded(pixels, sigma);
      return true;
    }
    // Drawn over the sharp copy, so that edges cut by the visible rectangle do not fade to transparent.
    auto blurred = pixels.clone();
    if (!blurred) return false;
    blur_pixmap_padded(*blurred, sigma);
    Canvas over = Canvas::init_state(std::move(pixels));
    over.draw_image_nearest(blurred->view(), 0, 0, static_cast<float>(blurred->width()),
                            static_cast<float>(blurred->height()));
    pixels = std::move(over).into_pixmap();
    return true;
  };
  if (!memo) {
    if (!blur(*p)) return;
  } else {
    auto& entries = memo->entries_;
    // Position is not part of the match, so equal pixels elsewhere on the canvas also hit. The
    // cheap fields are compared first, which leaves the byte comparison to entries made with the
    // same settings.
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const BlurRedactionMemo::Entry& e) {
      return e.sigma == sigma && e.within_visible == within_visible && e.road == road &&
             same_pixels(e.source, *p);
    });
    if (same != entries.end()) {
      ++memo->reused_;
      // Moves the hit to the front and keeps the others in order: A B C with a hit on C becomes C
      // A B. The copy below relies on it being in front.
      std::rotate(entries.begin(), same, same + 1);
      std::memcpy(p->data(), entries.front().result.data(), p->byte_size());
    } else {
      // Cloned before the blur overwrites `p`. If either clone fails, the redaction is still
      // drawn, just not remembered.
      auto source = p->clone();
      if (!blur(*p)) return;
      auto result = p->clone();
      // An entry holds two pixmaps, so each may take half the budget: 2048 × 2048 pixels at four
      // bytes are 16 MiB and just fit.
      if (source && result && 2 * p->byte_size() <= kBlurMemoBytes) {
        entries.push_front({std::move(*source), std::move(*result), sigma, within_visible, road});
        std::size_t bytes = 0;
        // Adds up sizes from the newest entry on and stops at the first that passes the budget;
        // that one and all older ones go. The new entry fits by the check above, so it survives.
        const auto kept =
            std::find_if(entries.begin(), entries.end(), [&](const BlurRedactionMemo::Entry& e) {
              bytes += 2 * e.source.byte_size();
              return bytes > kBlurMemoBytes;
            });
        entries.erase(kept, entries.end());
        if (entries.size() > kBlurMemoEntries) entries.pop_back();
      }
    }
  }
  if (copy_back(canvas, *p, x0, y0, *r0)) return;
  const Transform t = canvas.transform;
  const double sx = scale_of(t.sx), sy = scale_of(t.sy);
  canvas.save();
  canvas.shadow.reset();
  canvas.opacity = 1;
  if (r0->local_width > 0 && r0->local_height > 0 && std::isfinite(r0->local_x) &&
      std::isfinite(r0->local_y) && std::isfinite(r0->local_width) && std::isfinite(r0->local_height)) {
    // The copy carries the blurred margin too; the clip keeps that margin from being drawn outside
    // the rectangle.
    QPainterPath clip;
    clip.addRect(QRectF(r0->local_x, r0->local_y, r0->local_width, r0->local_height));
    canvas.clip_path(clip, FillRule::NonZero);
  }
  // Undoes the transform so that drawing puts the copy back where it was read: x0 = 40 with tx =
  // 10 and a scale of 2 gives px = 15.
  const float px = static_cast<float>((x0 - t.tx) / sx), py = static_cast<float>((y0 - t.ty) / sy);
  const float pw = static_cast<float>(p->width() / sx), ph = static_cast<float>(p->height() / sy);
  cut_out(canvas, px, py, pw, ph);
  canvas.draw_image(p->view(), px, py, pw, ph);
  canvas.restore();
}

void draw_pixelate_redaction(Canvas& canvas, double x, double y, double w, double h, double cell_size) {
  const double c = std::max(cell_size, 1.0);
  const Rect n = normalised(x, y, w, h);
  auto r = redaction_region(canvas, n.x, n.y, n.w, n.h);
  if (!r) return;
  auto p = canvas.copy_region(r->x, r->y, r->width, r->height);
  if (!p) return;
  const std::uint64_t W = r->width, H = r->height;
  // A whole number of cells, at least one, stretched to fill the region: 100 pixels with cell size
  // 8 at scale 1 are 12.5 cells, rounded to 13 of about 7.7 pixels each.
  const std::uint64_t X = std::max<std::uint32_t>(
      saturating_cast<std::uint32_t>(std::round(W / std::max(double{r->scale_x} * c, 1.0))), 1);
  const std::uint64_t Y = std::max<std::uint32_t>(
      saturating_cast<std::uint32_t>(std::round(H / std::max(double{r->scale_y} * c, 1.0))), 1);
  auto cells = Pixmap::create(static_cast<std::uint32_t>(X), static_cast<std::uint32_t>(Y));
  if (!cells) return;
  for (std::uint64_t cy = 0; cy < Y; ++cy) {
    for (std::uint64_t cx = 0; cx < X; ++cx) {
      std::array<std::uint64_t, 4> sum{};
      // With an even split every pixel lies in exactly one cell, and the plain mean equals the
      // weighted one below for less work. Adding half the divisor rounds to nearest.
      if (W % X == 0 && H % Y == 0) {
        const std::uint64_t bw = W / X, bh = H / Y;
        for (std::uint64_t i = cy * bh; i < (cy + 1) * bh; ++i)
          for (std::uint64_t j = cx * bw; j < (cx + 1) * bw; ++j)
            for (int k = 0; k < 4; ++k) sum[k] += p->row(static_cast<std::uint32_t>(i))[j * 4 + k];
        for (int k = 0; k < 4; ++k)
          cells->row(static_cast<std::uint32_t>(cy))[cx * 4 + k] =
              static_cast<std::uint8_t>((sum[k] + bw * bh / 2) / (bw * bh));
        continue;
      }
      // Cell (cx, cy) covers [cx w / X, (cx + 1) w / X) and rows alike: each pixel weighs its overlap,
      // counted in units of 1 / X (columns) and 1 / Y (rows).
      for (std::uint64_t i = cy * H / Y; i < std::min(H, ((cy + 1) * H + Y - 1) / Y); ++i) {
        // For H = 10 and Y = 4 a cell is 2.5 rows high: rows 0, 1 and 2 weigh 4, 4 and 2 in cell
        // 0. The weights add up to H, and to W across the columns, hence the division by W * H.
        const std::int64_t wy =
            std::int64_t(std::min((i + 1) * Y, (cy + 1) * H)) - std::int64_t(std::max(i * Y, cy * H));
        if (wy <= 0) continue;
        for (std::uint64_t j = cx * W / X; j < std::min(W, ((cx + 1) * W + X - 1) / X); ++j) {
          const std::int64_t wx =
              std::int64_t(std::min((j + 1) * X, (cx + 1) * W)) - std::int64_t(std::max(j * X, cx * W));
          if (wx <= 0) continue;
          const std::uint8_t* px = p->row(static_cast<std::uint32_t>(i)) + j * 4;
          for (int k = 0; k < 4; ++k) sum[k] += static_cast<std::uint64_t>(wx * wy) * px[k];
        }
      }
      for (int k = 0; k < 4; ++k)
        cells->row(static_cast<std::uint32_t>(cy))[cx * 4 + k] =
            static_cast<std::uint8_t>((sum[k] + W * H / 2) / (W * H));
    }
  }
  for (std::uint64_t j = 0; j < H; ++j) {
    // Picks the cell holding the pixel's centre; the -1 sends a centre exactly on a border to the
    // earlier cell. For H = 10 and Y = 4, row 2 has its centre at 2.5, and (5 * 4 - 1) / 20 gives
    // cell 0.
    const std::uint64_t cy = ((2 * j + 1) * Y - 1) / (2 * H);
    std::uint8_t* row = p->row(static_cast<std::uint32_t>(j));
    for (std::uint64_t i = 0; i < W; ++i) {
      const std::uint64_t cx = ((2 * i + 1) * X - 1) / (2 * W);
      std::memcpy(row + i * 4, cells->row(static_cast<std::uint32_t>(cy)) + cx * 4, 4);
    }
  }
  if (copy_back(canvas, *p, r->x, r->y, *r)) return;
  canvas.save();
  canvas.shadow.reset();
  canvas.opacity = 1;
  cut_out(canvas, r->local_x, r->local_y, r->local_width, r->local_height);
  // Nearest sampling keeps the cell edges hard. No clip is needed, since this copy has no margin.
  canvas.draw_image_nearest(p->view(), r->local_x, r->local_y, r->local_width, r->local_height);
  canvas.restore();
}

// Works straight in canvas units, without a region or a copy. The save and restore confine the
// shadow reset to this call.
void draw_blackout_redaction(Canvas& canvas, double x, double y, double w, double h) {
  const Rect n = normalised(x, y, w, h);
  canvas.save();
  canvas.shadow.reset();
  canvas.fill_rect(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.w),
                   static_cast<float>(n.h), {0, 0, 0, 1});
  canvas.restore();
}

}  // namespace kestrova::render
