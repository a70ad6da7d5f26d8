/*
 * Builds an export picture from a base image, its annotations, its attached layers and the
 * wallpaper settings, then encodes it. `composite_export_pixmap` gets hold of a base and hands it
 * to a `Composition`, which picks one of several roads: framed windows, plain cards, or a single
 * image on its wallpaper. A road that cannot make its canvas yields nothing and the next one is
 * tried, so the base must stay intact until the last road has it. The `opaque` flag travels with
 * the base and must be dropped as soon as something is drawn on it. Cropping shifts the origin, so
 * annotations are moved back by the amount cut.
 */
#include "app/render/export_composite.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "app/render/annotations.h"
#include "app/render/canvas.h"
#include "app/render/color_detection.h"
#include "app/render/decoration.h"
#include "app/render/pixmap_pool.h"
#include "app/render/render_caches.h"
#include "app/render/wallpaper.h"
#include "app/render/window_frame.h"
#include "platform/image/png_encoder.h"

namespace kestrova {
namespace {

using render::Canvas;
using render::ContentInsets;
using render::Pixmap;
using render::RectF;

// A frame counts only when its style resolves to a theme; any other style is treated as no frame
// throughout.
bool has_frame(const WallpaperSettings& s) {
  return render::window_frame_theme(s.window_frame.style).has_value();
}

// Tells when `framed_layers` draws the windows. A single trimmed image with an inset belongs here
// too, because `wallpaper` passes the frame a band of 0 whenever `balance` is set.
bool framed_road_applies(const WallpaperSettings& s, bool has_layers) {
  return has_frame(s) && (has_layers || (s.balance && s.inset > 0));
}

// Decides whether annotations go over the finished card, where they may reach beyond the image, or
// into the image before it is decorated. Without `balance`, they go into the image only when
// rounded corners are its sole decoration. For example, corners 12 with no frame, shadow or inset
// gives false, and adding a shadow of 20 gives true. With `balance`, a framed image also takes its
// marks first.
bool annotations_over_composite(const WallpaperSettings& s, bool has_layers) {
  if (has_layers || !export_wallpaper_visible(s, has_layers)) return false;
  if (s.balance) return !has_frame(s) && (s.corners > 0 || s.shadow > 0);
  return !(!has_frame(s) && s.shadow <= 0 && s.corners > 0 && s.inset <= 0);
}

// A canvas side: negative or not a number gives 0 (then 1), beyond the type's range its largest value.
std::uint32_t canvas_side(double value) {
  const double r = std::round(value);
  // Written as a negation so that NaN, which fails every comparison, lands here as well.
  if (!(r > 0)) return 0;
  // Tested before the cast, since converting a double outside the integer's range is undefined
  // behaviour.
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// The pixmap cut by `insets`; none when they leave no pixels.
std::optional<Pixmap> cropped(const Pixmap& base, const ContentInsets& insets) {
  // Widened to 64 bits so that the sums below cannot wrap around.
  const std::uint64_t left = insets.left, right = insets.right, top = insets.top, bottom = insets.bottom;
  // Also keeps the subtractions below from going under zero. A base 100 wide with insets 10 and 20
  // leaves 70; insets of 40 and 60 leave nothing.
  if (left + right >= base.width() || top + bottom >= base.height()) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(base.width() - left - right);
  const auto h = static_cast<std::uint32_t>(base.height() - top - bottom);
  auto out = Pixmap::create(w, h);
  if (!out) return std::nullopt;
  // Copies row by row, as only a part of each source row is kept; a pixel takes 4 bytes, so `left`
  // pixels are skipped as `left * 4` bytes.
  for (std::uint32_t y = 0; y < h; ++y)
    std::copy_n(base.row(static_cast<std::uint32_t>(top + y)) + left * 4, std::size_t{w} * 4, out->row(y));
  return out;
}

// The first match wins, so two layers that share an id both show the first one's picture. The
// pointer leads into `layers` and is valid only as long as that vector is unchanged.
const ImageLayer* layer_with_id(const std::vector<ImageLayer>& layers, const std::string& id) {
  const auto it = std::find_if(layers.begin(), layers.end(), [&](const ImageLayer& l) { return l.id == id; });
  return it == layers.end() ? nullptr : &*it;
}

// The inputs of one composition, shared by all roads. It holds references and a span, so it must
// not outlive the call that built it. The member order matters, because `composite_export_pixmap`
// fills it by position.
struct Composition {
  render::RenderCaches& caches;
  render::BackgroundCache& backgrounds;
  std::span<const Annotation> annotations;
  const WallpaperSettings& settings;
  const std::vector<ImageLayer>& layers;
  double scale;
  render::PixmapPool* buffers;         // may be null
  // Handed to the background painting only; no road tests it, so the other steps run to their end
  // whatever it says.
  const std::atomic<bool>* overtaken;  // may be null

  // The output's canvas, on a spare buffer when there are some: transparent, or with `Any` as the buffer
  // held it (the caller clears it with `render::clear_outside`).
  [[nodiscard]] std::optional<Canvas> output_canvas(
      std::uint32_t width, std::uint32_t height,
      render::PixmapPool::Contents contents = render::PixmapPool::Contents::Zeroed) const {
    if (buffers == nullptr) return Canvas::create(width, height);
    // A side of 0 is raised to 1 before a buffer is asked for, because `canvas_side` can return 0.
    auto pixmap = buffers->take(std::max(width, 1u), std::max(height, 1u), contents);
    if (!pixmap) return std::nullopt;
    return Canvas::init_state(std::move(*pixmap));
  }

  // Null when no layer has the id, or when decoding gives nothing. Callers then skip the drawing
  // but not the place: the layout has already reserved it, and the background shows there.
  [[nodiscard]] std::shared_ptr<const Pixmap> layer_image(const std::string& id) const {
    const ImageLayer* layer = layer_with_id(layers, id);
    if (layer == nullptr) return nullptr;
    return render::decode_image_cached(caches.images, layer->image_url);
  }

  // Leaves its translation on the canvas, so it has to be the last drawing step. (dx, dy) is where
  // pixel (0, 0) of the untrimmed image would lie, since annotation positions refer to that image.
  void draw_annotations(Canvas& canvas, double dx, double dy) const {
    canvas.translate(static_cast<float>(dx), static_cast<float>(dy));
    render::draw_export_annotations(canvas, annotations, scale);
  }

  // Every window, the main one included, in a frame with its title bar and inset band.
  [[nodiscard]] std::optional<Pixmap> framed_layers(const Pixmap& image, std::optional<std::string> edge,
                                                    bool edge_pending, double dx, double dy) const {
    // `b` is the band around each content and `t` the title bar above it; both are part of the
    // window sizes that the layout returns.
    const double b = std::max(settings.inset, 0.0);
    const double t = render::window_frame_bar_height(settings.window_frame.style, scale);
    const render::LayerLayout l = render::layout_attached_layers(image.width(), image.height(), layers,
                                                                 std::max(settings.spacing, 0.0), b, t);
    const render::WallpaperLayout wl =
        render::compute_wallpaper_layout(settings, l.total_width, l.total_height, scale, true);
    double w = std::round(wl.width), h = std::round(wl.height), ox = wl.offset_x, oy = wl.offset_y;
    // A lone window is put on whole pixels. With layers, the fractional offsets are kept and only
    // half of the canvas's rounding error is added, which keeps the group centred: a width of
    // 1000.4 becomes 1000 and moves `ox` by -0.2.
    if (layers.empty()) {
      ox = std::round(ox), oy = std::round(oy);
    } else {
      ox += (w - wl.width) * 0.5, oy += (h - wl.height) * 0.5;
    }
    auto canvas = output_canvas(canvas_side(w), canvas_side(h));
    if (!canvas) return std::nullopt;
    render::paint_wallpaper_background(caches, backgrounds, *canvas, settings,
                                       static_cast<float>(canvas->width()),
                                       static_cast<float>(canvas->height()), std::nullopt, overtaken);
    // With layers, the colour was left open by `compose` and is taken here from the trimmed image.
    // It is sampled only if there is a band to fill.
    if (edge_pending && b > 0) edge = render::sample_edge_color(image.view());
    const auto draw_window = [&](render::PixmapView content, double x, double y, double width, double height,
                                 std::optional<std::string> band) {
      render::WindowFrameRequest r;
      r.x = x, r.y = y;
      // Goes back from the window's size to its content's. With `b` 20 and `t` 30, a window of 840
      // by 650 holds content of 800 by 580. The floor of 0 keeps a window smaller than its own
      // band from getting a negative size.
      r.content_width = std::max(width - 2 * b, 0.0);
      r.content_height = std::max(height - t - 2 * b, 0.0);
      r.style = settings.window_frame.style;
      r.shadow = render::scaled_shadow_params(settings.shadow, scale);
      r.scale = scale;
      r.inset = b;
      r.band_color = std::move(band);
      r.content = content;
      render::draw_window_frame(*canvas, r);
    };
    // The main window is drawn first, then the layers in layout order, so a later window's shadow
    // falls on the earlier ones.
    draw_window(image.view(), ox + l.main_x, oy + l.main_y, l.main_width, l.main_height, edge);
    for (const auto& p : l.placements) {
      const auto picture = layer_image(p.id);
      if (!picture) continue;
      std::optional<std::string> band;
      if (b > 0) band = render::sample_edge_color(picture->view());
      draw_window(picture->view(), ox + p.x, oy + p.y, p.width, p.height, band);
    }
    // The content starts `b` in from the left and `t + b` down from the window's top. Subtracting
    // the trimmed amount makes the marks fit again: with `dx` 12, a mark at x = 12 of the full
    // image lands on the content's left edge.
    draw_annotations(*canvas, l.main_x + ox + b - dx, l.main_y + oy + t + b - dy);
    return std::move(*canvas).into_pixmap();
  }

  // The image and its layers as cards, each with its own edge-coloured band.
  [[nodiscard]] std::optional<Pixmap> plain_layers(const Pixmap& image, double dx, double dy) const {
    // Same course as `framed_layers` without the title bar, so the layout gets no bar height and
    // the annotations move by `b` alone.
    const double b = std::max(settings.inset, 0.0);
    const render::LayerLayout l =
        render::layout_layers(image.width(), image.height(), layers, std::max(settings.spacing, 0.0), b);
    const render::WallpaperLayout wl =
        render::compute_wallpaper_layout(settings, l.total_width, l.total_height, scale, true);
    auto canvas = output_canvas(canvas_side(wl.width), canvas_side(wl.height));
    if (!canvas) return std::nullopt;
    render::paint_wallpaper_background(caches, backgrounds, *canvas, settings,
                                       static_cast<float>(canvas->width()),
                                       static_cast<float>(canvas->height()), std::nullopt, overtaken);
    const auto f = static_cast<float>(std::max(settings.corners, 0.0));
    const auto shadow = render::wallpaper_shadow(settings.shadow);
    // One rounded origin serves the main card, the layers and the annotations, so they keep their
    // distances to each other.
    const double x0 = std::round(wl.offset_x), y0 = std::round(wl.offset_y);
    const auto rect = [](double x, double y, double w, double h) {
      return RectF{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                   static_cast<float>(h)};
    };
    render::draw_framed_layer(*canvas, image.view(),
                              rect(l.main_x + x0, l.main_y + y0, l.main_width, l.main_height), f, shadow,
                              static_cast<float>(b));
    for (const auto& p : l.placements) {
      const auto picture = layer_image(p.id);
      if (!picture) continue;
      render::draw_framed_layer(*canvas, picture->view(), rect(p.x + x0, p.y + y0, p.width, p.height), f,
                                shadow, static_cast<float>(b));
    }
    draw_annotations(*canvas, l.main_x + x0 + b - dx, l.main_y + y0 + b - dy);
    return std::move(*canvas).into_pixmap();
  }

  // The base on its wallpaper; none when the canvas cannot be made.
  [[nodiscard]] std::optional<Pixmap> wallpaper(const Pixmap& base, bool opaque,
                                                std::optional<std::string> edge, bool edge_pending,
                                                bool has_layers) const {
    const double w = base.width(), h = base.height();
    const render::WallpaperLayout wl = render::compute_wallpaper_layout(settings, w, h, scale, has_layers);
    auto canvas =
        output_canvas(canvas_side(wl.width), canvas_side(wl.height), render::PixmapPool::Contents::Any);
    if (!canvas) return std::nullopt;
    const double b = std::max(settings.inset, 0.0), f = std::max(settings.corners, 0.0);
    const double x = std::round(wl.offset_x), y = std::round(wl.offset_y);
    // Without an inset there is no band, and an empty `edge` is what sends the drawing below to
    // the plain rounded image.
    if (b == 0)
      edge.reset();
    else if (edge_pending)
      edge = render::sample_edge_color(base.view());
    const bool frame = has_frame(settings);
    render::WindowFrameRequest r;
    std::optional<render::SkipRect> skip;
    if (frame) {
      // The band grows outwards: with `x` 60 and an inset of 10 the frame starts at 50, and the
      // image itself stays at 60. Trimmed images and flattened layers get no band in a frame.
      const double band = (has_layers || settings.balance) ? 0 : b;
      r.x = x - band, r.y = y - band;
      r.content_width = w, r.content_height = h;
      r.style = settings.window_frame.style;
      r.shadow = render::scaled_shadow_params(settings.shadow, scale);
      r.scale = scale;
      r.inset = band;
      r.band_color = edge;
      r.content = base.view();
      r.content_opaque = opaque;
      // Asked before the background is painted, and of the same request that is drawn later.
      // Changing `r` in between could leave uncovered pixels that nobody painted.
      skip = render::window_frame_covered_rect(*canvas, r);
    } else if (opaque && settings.background_blur <= 0 && settings.noise <= 0) {
      const RectF outer = edge ? RectF{float(x - b), float(y - b), float(w + 2 * b), float(h + 2 * b)}
                               : RectF{float(x), float(y), float(w), float(h)};
      skip = render::inner_opaque_rect(outer, static_cast<float>(f), canvas->width(), canvas->height());
    }
    // The frame copies its content over every pixel of `skip`, so a spare buffer is cleared around it only.
    if (buffers != nullptr) render::clear_outside(canvas->pixmap(), frame && skip ? &*skip : nullptr);
    render::paint_wallpaper_background(caches, backgrounds, *canvas, settings,
                                       static_cast<float>(canvas->width()),
                                       static_cast<float>(canvas->height()), skip, overtaken);
    if (frame) {
      render::draw_window_frame(*canvas, r);
    } else if (!edge) {
      render::draw_rounded_image(*canvas, base.view(), RectF{float(x), float(y), float(w), float(h)},
                                 static_cast<float>(f), render::wallpaper_shadow(settings.shadow),
                                 opaque ? render::OpaqueCopy::Allowed : render::OpaqueCopy::Forbidden);
    } else {
      render::paint_framed_image(
          *canvas, base.view(), RectF{float(x - b), float(y - b), float(w + 2 * b), float(h + 2 * b)},
          static_cast<float>(f), render::wallpaper_shadow(settings.shadow), static_cast<float>(b), edge);
    }
    return std::move(*canvas).into_pixmap();
  }

  // Whether `compose` would only read its base: no marks, no layers, no content trimming, and a wallpaper.
  [[nodiscard]] bool reads_base_only() const {
    // The wallpaper has to be visible because `compose` would otherwise return the base itself,
    // which a kept base cannot give away.
    return annotations.empty() && layers.empty() && !settings.balance &&
           export_wallpaper_visible(settings, false);
  }

  // `compose` for a base it only reads (`reads_base_only`): a kept base is used without a copy.
  [[nodiscard]] std::optional<Pixmap> compose_read_only(const Pixmap& base, bool opaque) const {
    std::optional<std::string> edge;
    // No insets are passed, since this road is taken only without `balance`.
    if (settings.inset > 0) edge = render::sample_edge_color(base.view(), std::nullopt);
    // The colour is already settled, hence `edge_pending` is false.
    return wallpaper(base, opaque, edge, false, false);
  }

  // The roads, in the order of preference; the result is premultiplied.
  [[nodiscard]] Pixmap compose(Pixmap base, bool opaque, bool has_image) const {
    const bool has_layers = !layers.empty();
    std::optional<ContentInsets> insets;
    // Measured before any mark is drawn, so annotations cannot change how much is trimmed.
    if (settings.balance) insets = render::detect_content_insets_pixmap(base.view());
    std::optional<std::string> edge;
    const bool edge_pending = has_layers;
    // Sampled while the base is still free of marks, and within the insets because it is not
    // cropped yet. With layers, the choice waits until the road that draws the band knows its
    // picture.
    if (!has_layers && settings.inset > 0) edge = render::sample_edge_color(base.view(), insets);
    const double dx = insets ? insets->left : 0, dy = insets ? insets->top : 0;

    if (framed_road_applies(settings, has_layers) || (has_layers && !has_frame(settings))) {
      // The trimmed copy is separate and `base` is only referred to, because the roads below still
      // need the full base if these two fail.
      std::optional<Pixmap> trimmed = insets ? cropped(base, *insets) : std::nullopt;
      const Pixmap& image = trimmed ? *trimmed : base;
      if (framed_road_applies(settings, has_layers)) {
        // `edge` is passed as a copy, so it is still there for `wallpaper` if this road gives
        // nothing.
        if (auto out = framed_layers(image, edge, edge_pending, dx, dy)) return std::move(*out);
      }
      if (has_layers && !has_frame(settings)) {
        if (auto out = plain_layers(image, dx, dy)) return std::move(*out);
      }
    }

    // The image alone, or with its layers drawn around it.
    const bool over = has_image && annotations_over_composite(settings, has_layers);
    // Marks that do not go over the card become part of the image here and are then trimmed and
    // rounded with it. A blank base, made when there is no image, takes this way too.
    if (!over) {
      Canvas canvas = Canvas::init_state(std::move(base));
      render::draw_export_annotations(canvas, annotations, scale);
      base = std::move(canvas).into_pixmap();
      // Once marks are drawn, the opacity found earlier no longer counts, and the shortcuts that
      // rely on it are switched off.
      if (!annotations.empty()) opaque = false;
    }
    // Layers get this far only when their own road could not make its canvas. They are then
    // flattened into one picture without bands or frames, and that picture goes on as the base.
    if (has_layers) {
      const render::LayerLayout l =
          render::layout_layers(base.width(), base.height(), layers, std::max(settings.spacing, 0.0), 0);
      // The lower bound keeps the canvas from being empty, and the upper one is the largest 32-bit
      // value, so the cast stays in range.
      const auto clamp = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0, 4294967295.0));
      };
      if (auto canvas = Canvas::create(clamp(l.total_width), clamp(l.total_height))) {
        canvas->draw_image(base.view(), float(l.main_x), float(l.main_y), float(l.main_width),
                           float(l.main_height));
        for (const auto& p : l.placements) {
          if (const auto picture = layer_image(p.id))
            canvas->draw_image(picture->view(), float(p.x), float(p.y), float(p.width), float(p.height));
        }
        base = std::move(*canvas).into_pixmap();
        // The gaps between the pictures stay transparent.
        opaque = false;
      }
    }
    if (!export_wallpaper_visible(settings, has_layers)) return base;
    if (settings.balance) {
      // Flattened layers form a new picture with margins of its own, so the insets are measured
      // again; for a single image the first measurement still fits.
      const auto again = has_layers ? render::detect_content_insets_pixmap(base.view()) : insets;
      if (again) {
        // If the crop would leave no pixels, the base stays whole.
        if (auto trimmed = cropped(base, *again)) base = std::move(*trimmed);
      }
    }
    // Kept here because `base` may be moved from in the next lines, while the layout below needs
    // its size.
    const double base_width = base.width(), base_height = base.height();
    auto framed = wallpaper(base, opaque, edge, edge_pending, has_layers);
    // When the wallpaper canvas cannot be made, the undecorated image is still returned.
    Pixmap composed = framed ? std::move(*framed) : std::move(base);
    if (over) {
      // Repeats the layout with the size and settings that `wallpaper` used, so that the marks
      // meet the image it placed; the two calls must stay in step. `has_layers` is false here
      // because `over` rules layers out.
      const render::WallpaperLayout wl =
          render::compute_wallpaper_layout(settings, base_width, base_height, scale, false);
      Canvas canvas = Canvas::init_state(std::move(composed));
      draw_annotations(
          canvas, std::round(wl.offset_x) - dx,
          std::round(wl.offset_y) + render::window_frame_bar_height(settings.window_frame.style, scale) - dy);
      composed = std::move(canvas).into_pixmap();
    }
    return composed;
  }
};

render::RgbaImage transparent(std::uint32_t width, std::uint32_t height) {
  render::RgbaImage out;
  out.width = std::max(width, 1u);
  out.height = std::max(height, 1u);
  out.pixels.assign(std::size_t{out.width} * out.height * 4, 0);
  return out;
}

}  // namespace

// Tells whether `compose` has work left after the image and its layers are joined. `balance` alone
// counts for a single image, because the trimming comes after this test. With layers and
// `balance`, corners or a shadow alone do not count here; the layer roads run before the test and
// draw them themselves.
bool export_wallpaper_visible(const WallpaperSettings& s, bool has_layers) {
  if (s.gradient || s.background_image || s.padding > 0 || s.inset > 0 || has_frame(s)) return true;
  if (!s.balance) return s.corners > 0 || s.shadow > 0;
  return !has_layers;
}

// When `reuse.base` is set, `image` only tells that there is an image and its pixels are not read,
// so the two must show the same picture. Without an image, the base is a blank of `width` by
// `height`. None is returned when no base can be made.
std::optional<Pixmap> composite_export_pixmap(render::RenderCaches& caches, const CompositionReuse& reuse,
                                              const render::RgbaImage* image, std::uint32_t width,
                                              std::uint32_t height, std::span<const Annotation> annotations,
                                              const WallpaperSettings& settings,
                                              const std::vector<ImageLayer>& layers, double scale) {
  const Composition composition{
      caches,        reuse.backgrounds != nullptr ? *reuse.backgrounds : caches.backgrounds,
      annotations,   settings,
      layers,        scale,
      reuse.buffers, reuse.overtaken};
  std::optional<Pixmap> base;
  bool opaque = false;
  if (image != nullptr && reuse.base) {
    if (composition.reads_base_only()) {
      // If the road without a copy gives nothing, control falls through to the clone and the full
      // `compose`.
      if (auto out = composition.compose_read_only(reuse.base->pixmap, reuse.base->opaque)) return out;
    }
    base = reuse.base->pixmap.clone();  // the composition draws on its base
    opaque = reuse.base->opaque;
  } else if (image != nullptr) {
    auto converted = render::rgba_to_pixmap(*image);
    if (converted) base = std::move(converted->pixmap), opaque = converted->opaque;
  } else {
    // `opaque` stays false for the blank, so the background beneath it is not left out.
    base = Pixmap::create(std::max(width, 1u), std::max(height, 1u));
  }
  if (!base) return std::nullopt;
  return composition.compose(std::move(*base), opaque, image != nullptr);
}

render::RgbaImage composite_export_image(render::RenderCaches& caches, const render::RgbaImage* image,
                                         std::uint32_t width, std::uint32_t height,
                                         std::span<const Annotation> annotations,
                                         const WallpaperSettings& settings,
                                         const std::vector<ImageLayer>& layers, double scale) {
  // Passes no reuse, so the image is converted on each call and the caches' own backgrounds are
  // used.
  auto composed =
      composite_export_pixmap(caches, {}, image, width, height, annotations, settings, layers, scale);
  // A failure is not reported to the caller: it gets a transparent picture of the size it put in.
  if (!composed)
    return image != nullptr ? transparent(image->width, image->height) : transparent(width, height);
  return render::pixmap_to_rgba(*composed);
}

// Expects `image.pixels` to hold width * height * 4 bytes in rows without padding, as both
// encoders are given that stride or offset. Only PNG makes use of `pool`.
std::expected<std::vector<std::uint8_t>, std::string> encode_export_image(const render::RgbaImage& image,
                                                                          ExportFormat format,
                                                                          platform::WorkerPool& pool) {
  if (format == ExportFormat::Jpeg) {
    return platform::encode_jpeg(platform::JpegEncodeInput{image.pixels, image.width, image.height,
                                                           std::size_t{image.width} * 4, kExportJpegQuality});
  }
  const platform::PngImageInfo info{image.width, image.height, platform::PngSourceOrder::Rgba,
                                    platform::PngChannels::Rgba};
  std::vector<std::uint8_t> bytes;
  auto encoded = platform::encode_png(
      pool, info,
      [&](std::uint32_t first, std::uint32_t, std::uint8_t*) {
        // Points straight into the image, so the scratch buffer stays unused. With a width of 100,
        // row 16 starts at byte 6400; the product is formed in `size_t` so that large images do
        // not overflow 32 bits.
        return image.pixels.data() + std::size_t{first} * image.width * 4;
      },
      [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
        // Chunks are appended as they arrive, so the encoder has to deliver them in file order.
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return {};
      });
  // Bytes gathered before a failure are dropped, and the caller gets only the error.
  if (!encoded) return std::unexpected(encoded.error());
  return bytes;
}

}  // namespace kestrova
