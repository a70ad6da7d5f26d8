#include "app/render/device_frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "app/config/wallpaper_style_json.h"
#include "app/render/blur.h"
#include "app/render/path_shapes.h"
#include "app/render/render_caches.h"
#include "app/render/wallpaper_svg.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova::render {
namespace {

struct DeviceConstants {
  double bezel, screen_radius, body_radius, button_width;
  bool island;
};
constexpr DeviceConstants kPhone{0.01, 0.055, 0.065, 0.006, true};
constexpr DeviceConstants kWide{0.008, 0.025, 0.035, 0.004, false};

const DeviceConstants& constants_of(std::uint8_t kind) {
  return kind == 0 ? kPhone : kWide;
}

constexpr Color kBody{26 / 255.0f, 26 / 255.0f, 26 / 255.0f, 1};
constexpr Color kOutline{42 / 255.0f, 42 / 255.0f, 42 / 255.0f, 1};

void fill_rounded(Canvas& canvas, double x, double y, double w, double h, double r, Color color) {
  if (auto path = build_rounded_rect_path(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                          static_cast<float>(h), static_cast<float>(r)))
    canvas.fill_path(*path, color);
}

}  // namespace

DeviceFrameGeometry device_frame_geometry(double w, double h) {
  const double ratio = w / h;
  const std::uint8_t kind = ratio <= 0.55 ? 0 : ratio >= 0.6 ? 1 : w >= 1400 ? 1 : 0;
  const DeviceConstants& c = constants_of(kind);
  const double bezel = std::round(std::max(w, h) * c.bezel);
  const double ow = w + 2 * bezel, oh = h + 2 * bezel;
  return {ow, oh, bezel, bezel, w, h, std::round(std::max(ow, oh) * c.screen_radius), kind};
}

namespace {

// The mockup alone, its screen hole transparent: it depends on the geometry only.
std::optional<Pixmap> device_mockup(const DeviceFrameGeometry& g) {
  const DeviceConstants& c = constants_of(g.kind);
  const double longer = std::max(g.outer_w, g.outer_h);
  const double bw = g.outer_w * c.button_width, rbw = std::round(bw), shift = rbw / 2;
  auto off =
      Canvas::create(std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(g.outer_w + bw)), 1),
                     std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(g.outer_h)), 1));
  if (!off) return std::nullopt;
  off->translate(static_cast<float>(shift), 0);
  const double body_r = std::round(longer * c.body_radius);
  if (auto body = build_rounded_rect_path(0, 0, static_cast<float>(g.outer_w), static_cast<float>(g.outer_h),
                                          static_cast<float>(body_r))) {
    off->fill_path(*body, kBody);
    Stroke outline;
    outline.width = 2;
    outline.miter_limit = 4;
    off->stroke_path(*body, kOutline, outline);
  }
  const double oh = g.outer_h;
  fill_rounded(*off, g.outer_w - shift, 0.15 * oh + body_r, rbw, 0.1 * oh, rbw / 2, kOutline);
  fill_rounded(*off, -shift, 0.1 * oh + body_r, rbw, 0.03 * oh, rbw / 2, kOutline);
  fill_rounded(*off, -shift, 0.15 * oh + body_r, rbw, 0.06 * oh, rbw / 2, kOutline);
  fill_rounded(*off, -shift, 0.22 * oh + body_r, rbw, 0.06 * oh, rbw / 2, kOutline);
  if (auto hole = build_rounded_rect_path(static_cast<float>(g.bezel_x), static_cast<float>(g.bezel_y),
                                          static_cast<float>(g.screen_w), static_cast<float>(g.screen_h),
                                          static_cast<float>(std::round(longer * c.screen_radius))))
    off->fill_path_blend(*hole, {0, 0, 0, 1}, BlendMode::DestinationOut);
  if (c.island) {
    const double iw = std::round(0.25 * g.outer_w), ih = std::round(0.03 * longer);
    fill_rounded(*off, std::round((g.outer_w - iw) / 2),
                 std::round(0.02 * longer) + std::round(0.01 * longer), iw, ih, ih / 2, {0, 0, 0, 1});
  }
  return std::move(*off).into_pixmap();
}

// What a mockup's raster depends on, as a cache key.
std::string geometry_key(const DeviceFrameGeometry& g) {
  return fmt::format("{}:{}:{}:{}:{}:{}:{}:{}", g.outer_w, g.outer_h, g.bezel_x, g.bezel_y, g.screen_w,
                     g.screen_h, g.screen_radius, g.kind);
}

// The mockup over its shadow in canvas units, and where the mockup's corner lies in it.
struct ShadowedMockup {
  std::shared_ptr<const Pixmap> layer;
  double margin = 0;
};

// None when the layer would not fit the cache (it would be made again on every frame).
ShadowedMockup shadowed_mockup(const DeviceFrameGeometry& g, const CanvasShadow& shadow, LayerCache& layers,
                               const std::function<std::shared_ptr<const Pixmap>()>& mockup_of) {
  // The blur reaches three kernel extents (sigma is half the blur) past the shape, moved by the offset.
  const double extent = box_kernel_extent(shadow.blur * 0.5f);
  const double margin =
      std::ceil(3 * extent + std::max(std::abs(shadow.offset_x), std::abs(shadow.offset_y))) + 4;
  const double width = std::ceil(g.outer_w * (1 + constants_of(g.kind).button_width)) + 2 * margin;
  const double height = std::ceil(g.outer_h) + 2 * margin;
  if (!(width * height * 4 <= static_cast<double>(kLayerCacheBudget))) return {};
  const auto [r, gr, b, a] = shadow.color;
  auto layer = layers.get_or_make(
      fmt::format("device-shadowed:{}|{}:{}:{}:{}|{}:{}:{}", geometry_key(g), r, gr, b, a, shadow.blur,
                  shadow.offset_x, shadow.offset_y),
      [&]() -> std::optional<Pixmap> {
        const std::shared_ptr<const Pixmap> mockup = mockup_of();
        if (!mockup) return std::nullopt;
        auto off = Canvas::create(saturating_cast<std::uint32_t>(mockup->width() + 2 * margin),
                                  saturating_cast<std::uint32_t>(mockup->height() + 2 * margin));
        if (!off) return std::nullopt;
        off->shadow = shadow;
        off->draw_shared_image(mockup, static_cast<float>(margin), static_cast<float>(margin),
                               static_cast<float>(mockup->width()), static_cast<float>(mockup->height()),
                               nullptr);
        return std::move(*off).into_pixmap();
      });
  return {std::move(layer), margin};
}

}  // namespace

void paint_device_frame(Canvas& canvas, const DeviceFrameGeometry& g, double x, double y,
                        const std::optional<CanvasShadow>& shadow, LayerCache* layers, ShadowCache* shadows,
                        bool magnified) {
  const auto mockup_of = [&]() -> std::shared_ptr<const Pixmap> {
    if (layers) {
      return layers->get_or_make("device:" + geometry_key(g), [&] { return device_mockup(g); });
    }
    if (auto made = device_mockup(g)) return std::make_shared<const Pixmap>(std::move(*made));
    return nullptr;
  };
  const double shift = std::round(g.outer_w * constants_of(g.kind).button_width) / 2;
  if (magnified && shadow && layers && canvas.shadow_scale > 0) {
    // The shadow is as large as the frame: blurred anew on every frame of a zoom, it would cost more than
    // the rest of the frame. Its blur and offsets magnify with the mockup, so the two are drawn together,
    // and the mockup alone is only needed to make them.
    // The canvas measures the blur in `shadow_scale` pixels a unit and draws `unit` pixels a unit: their
    // ratio holds for a frame size, whatever the zoom (rounded, so the float noise of each frame's zoom does
    // not make a new layer).
    const double unit = std::sqrt(std::abs(double{canvas.transform.sx} * canvas.transform.sy));
    const double ratio = std::round(canvas.shadow_scale / unit * 4096) / 4096;
    if (ratio > 0 && std::isfinite(ratio)) {
      const auto f = [&](float v) { return static_cast<float>(v * ratio); };
      const CanvasShadow own{shadow->color, f(shadow->blur), f(shadow->offset_x), f(shadow->offset_y)};
      if (const ShadowedMockup m = shadowed_mockup(g, own, *layers, mockup_of); m.layer) {
        canvas.save();
        canvas.shadow.reset();
        canvas.draw_shared_image(m.layer, static_cast<float>(x - shift - m.margin),
                                 static_cast<float>(y - m.margin), static_cast<float>(m.layer->width()),
                                 static_cast<float>(m.layer->height()), nullptr);
        canvas.restore();
        return;
      }
    }
  }
  const std::shared_ptr<const Pixmap> mockup = mockup_of();
  if (!mockup) return;
  canvas.save();
  canvas.shadow = shadow;
  canvas.draw_shared_image(mockup, static_cast<float>(x - shift), static_cast<float>(y),
                           static_cast<float>(mockup->width()), static_cast<float>(mockup->height()),
                           shadows);
  canvas.restore();
}

std::optional<VideoBackground> read_video_gradient(const std::optional<Json>& gradient) {
  if (!gradient) return std::nullopt;
  auto option = json_record::Codec<GradientOption>::read(*gradient);
  if (!option) return std::nullopt;
  if (option->colors.size() < 2 && !is_builtin_wallpaper_svg(option->id)) return std::nullopt;
  return VideoBackground{std::move(option->id), std::move(option->colors), option->angle};
}

void paint_frame_background(ArtworkCache& artworks, Canvas& canvas,
                            const std::optional<VideoBackground>& gradient, const Pixmap* picture, float w,
                            float h) {
  if (gradient) {
    paint_video_background(artworks, canvas, *gradient, w, h);
  } else if (picture) {
    canvas.draw_image_cover(picture->view(), w, h);
  }
}

}  // namespace kestrova::render
