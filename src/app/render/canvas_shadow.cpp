// Shadows: the shape drawn black on a layer of its own, blurred, tinted and drawn under the shape; a
// shadow cache keeps the last two.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "app/render/blur.h"
#include "app/render/canvas.h"
#include "app/render/canvas_internal.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova::render {
namespace {

using canvas_detail::map_bounds;

// Builds and draws the shadow beneath a fill, a stroke or an image. The shape's bounds, mapped to
// device pixels, give a frame: a layer rectangle padded for the blur and cropped to what can reach
// the canvas. A cached pixmap that matches is reused; otherwise the shape goes onto a temporary
// canvas of that size, whose alpha is blurred and tinted. Offset and opacity come in only at the
// final draw, so one cached shadow serves any opacity.
constexpr std::uint32_t kMaxShadowSide = 16384;
// 1024 × 1024 pixels, 4 MiB at four bytes each. A larger shadow is still drawn but rendered anew
// on each call.
constexpr std::uint64_t kMaxCachedShadowPixels = 1048576;

// Exact comparison, element by element. A NaN coordinate never equals itself, so a path holding
// one always misses the cache.
bool same_path(const QPainterPath& a, const QPainterPath& b) {
  if (a.elementCount() != b.elementCount()) return false;
  for (int i = 0; i < a.elementCount(); ++i) {
    QPainterPath::Element x = a.elementAt(i), y = b.elementAt(i);
    if (x.type != y.type || !(x.x == y.x) || !(x.y == y.y)) return false;
  }
  return true;
}

}  // namespace

// Bounds come in without the shadow's offset, and so does the frame. With a canvas 100 wide, pad 8
// and offset 5, a shape from -50 to 300 gives left max(-58, -13) = -13 and right min(308, 113) =
// 113, a layer 126 wide.
std::optional<Canvas::ShadowFrame> Canvas::shadow_frame(std::optional<QRectF> bounds) const {
  if (!bounds || !shadow) return std::nullopt;
  ShadowFrame f;
  f.sigma = shadow->blur * shadow_scale * 0.5f;
  const double pad = std::ceil(static_cast<double>(box_kernel_extent(f.sigma)) * 3) + 2;
  // Only what can reach the canvas is blurred: a shape magnified far past the edges (a zoomed video) would
  // otherwise blur many times the canvas's pixels each frame. The layer keeps the blur's whole reach
  // beyond each edge, so every pixel that lands on the canvas is the one the whole layer would give.
  const double whole_width = std::ceil(bounds->width() + 2 * pad);
  const double whole_height = std::ceil(bounds->height() + 2 * pad);
  // The limit applies to the uncropped size, so a shape too large casts no shadow even where
  // little of it would be visible. The negated form also rejects NaN.
  if (!(whole_width >= 1 && whole_width <= kMaxShadowSide && whole_height >= 1 &&
        whole_height <= kMaxShadowSide))
    return std::nullopt;
  const auto reach = [&](double offset) { return std::ceil(pad + std::abs(offset * shadow_scale)); };
  const double mx = reach(shadow->offset_x), my = reach(shadow->offset_y);
  const double left = std::max(std::floor(bounds->left() - pad), -mx);
  const double top = std::max(std::floor(bounds->top() - pad), -my);
  const double right = std::min(std::floor(bounds->left() - pad) + whole_width, pixmap_.width() + mx);
  const double bottom = std::min(std::floor(bounds->top() - pad) + whole_height, pixmap_.height() + my);
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
    return std::nullopt;
  f.x = left;
  f.y = top;
  // A shape out of reach of the canvas ends with right below left; the width becomes 0 and the
  // next test drops the shadow.
  f.width = saturating_cast<std::uint32_t>(std::max(right - left, 0.0));
  f.height = saturating_cast<std::uint32_t>(std::max(bottom - top, 0.0));
  if (f.width < 1 || f.width > kMaxShadowSide || f.height < 1 || f.height > kMaxShadowSide)
    return std::nullopt;
  return f;
}

// Applies the same colour and frame tests as `cast_shadow`, without drawing; keep the two in step.
// Canvas opacity is not considered.
bool Canvas::casts_image_shadow(std::uint32_t width, std::uint32_t height,
                                const Transform& image_transform) const {
  if (!shadow || !(shadow->color.a * 1.0f > 0.0f) || width == 0 || height == 0) return false;
  return shadow_frame(map_bounds(QRectF(0, 0, width, height), transform.pre_concat(image_transform)))
      .has_value();
}

void Canvas::cast_shadow(const ShadowShape& shape, ShadowCache* cache) {
  if (!shadow) return;
  const CanvasShadow sh = *shadow;
  if (!(sh.color.a * 1.0f > 0.0f)) return;
  const float s = shadow_scale;
  const Transform& t = transform;

  std::optional<QRectF> bounds;
  if (auto* fill = std::get_if<ShadowShape::Fill>(&shape.kind)) {
    bounds = map_bounds(fill->path->boundingRect(), t);
  } else if (auto* line = std::get_if<ShadowShape::Line>(&shape.kind)) {
    bounds = map_bounds(line->path->boundingRect(), t);
    if (bounds) {
      // Grows each side by the full stroke width in device pixels: width 4 at average scale 2 adds
      // 8.
      double grow = double{line->stroke->width} * t.average_scale();
      if (!std::isfinite(grow)) return;
      bounds = bounds->adjusted(-grow, -grow, grow, grow);
    }
  } else {
    const auto& img = std::get<ShadowShape::Image>(shape.kind);
    bounds = map_bounds(QRectF(0, 0, img.image.width, img.image.height), t.pre_concat(img.image_transform));
  }
  const auto frame = shadow_frame(bounds);
  if (!frame) return;
  const float sigma = frame->sigma;
  const double ox = frame->x, oy = frame->y;
  const std::uint32_t sw = frame->width, sh_h = frame->height;
  // Translated after the canvas transform, so device point (ox, oy) lands on the layer's (0, 0).
  const Transform shadow_transform = t.post_translate(static_cast<float>(-ox), static_cast<float>(-oy));

  const auto* fill = std::get_if<ShadowShape::Fill>(&shape.kind);
  const auto* shared_image = std::get_if<ShadowShape::Image>(&shape.kind);
  if (shared_image && !shared_image->shared) shared_image = nullptr;
  const bool cacheable = cache != nullptr && (fill != nullptr || shared_image != nullptr) &&
                         std::uint64_t{sw} * sh_h <= kMaxCachedShadowPixels;
  const auto same_shape = [&](const ShadowCache::Entry& e) {
    // The image check matters because an image's entry has an empty path, which an empty fill
    // would otherwise match.
    if (fill) return !e.image && e.fill_rule == FillRule::NonZero && same_path(e.path, *fill->path);
    return e.image == *shared_image->shared && e.image_transform == shared_image->image_transform &&
           e.quality == shared_image->quality;
  };
  std::shared_ptr<const Pixmap> rendered;
  if (cacheable) {
    for (const auto& e : cache->entries_) {
      // The transform is relative to the frame, so a shape moved by whole pixels can still hit: tx
      // and ox both grow by 10 and cancel out. Cropping at an edge changes the frame and misses.
      if (e.color == sh.color && e.transform == shadow_transform && e.width == sw && e.height == sh_h &&
          e.sigma == sigma && same_shape(e)) {
        rendered = e.shadow;
        break;
      }
    }
  }
  if (!rendered) {
    auto layer = Canvas::create(sw, sh_h);
    if (!layer) return;
    // The new layer has no shadow of its own, so the draws below do not recurse into this
    // function.
    layer->transform = shadow_transform;
    const Color black{0, 0, 0, 1};
    if (fill != nullptr) {
      layer->fill_path(*fill->path, black);
    } else if (auto* line = std::get_if<ShadowShape::Line>(&shape.kind)) {
      layer->stroke_path(*line->path, black, *line->stroke);
    } else {
      const auto& img = std::get<ShadowShape::Image>(shape.kind);
      layer->draw_image_transform(img.image, img.image_transform, img.quality);
    }
    Pixmap pixels = std::move(*layer).into_pixmap();
    blur_alpha(pixels, sigma);
    const auto [r, g, b, a] = color_bytes(sh.color);
    std::uint8_t* p = pixels.data();
    for (std::size_t i = 0, n = std::size_t{sw} * sh_h; i < n; ++i, p += 4) {
      // Alpha is scaled first and the channels from it, which keeps them premultiplied and no
      // greater than alpha. Coverage 128 with colour alpha 128 gives 64, and red 100 then gives
      // 25.
      unsigned tinted = unsigned{p[3]} * a / 255;
      p[0] = static_cast<std::uint8_t>(tinted * r / 255);
      p[1] = static_cast<std::uint8_t>(tinted * g / 255);
      p[2] = static_cast<std::uint8_t>(tinted * b / 255);
      p[3] = static_cast<std::uint8_t>(tinted);
    }
    rendered = std::make_shared<const Pixmap>(std::move(pixels));
    if (cacheable) {
      ++cache->renders_;
      // Hits do not reorder entries, so the one rendered earliest goes first, however recently it
      // was used.
      if (cache->entries_.size() >= 2) cache->entries_.pop_back();
      ShadowCache::Entry entry;
      entry.shadow = rendered;
      entry.color = sh.color;
      entry.transform = shadow_transform;
      entry.width = sw;
      entry.height = sh_h;
      entry.sigma = sigma;
      if (fill) {
        entry.path = *fill->path;
      } else {
        entry.image = *shared_image->shared;
        entry.image_transform = shared_image->image_transform;
        entry.quality = shared_image->quality;
      }
      cache->entries_.push_front(std::move(entry));
    }
  }
  // The offset is added in device pixels, scaled by `shadow_scale` alone; rotating or scaling the
  // canvas does not turn or stretch it.
  const Transform at = Transform::from_translate(static_cast<float>(ox + double{sh.offset_x} * s),
                                                 static_cast<float>(oy + double{sh.offset_y} * s));
  // Tested only after rendering, so a draw at zero opacity still fills the cache for later ones.
  if (opacity <= 0) return;
  draw_image_plain(rendered->view(), at, FilterQuality::Nearest, opacity, BlendMode::SourceOver);
}

}  // namespace kestrova::render
