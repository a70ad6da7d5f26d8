#pragma once
// The capture as a card on its wallpaper: rounded corners, an optional inset band of the image's edge
// colour, a fast drop shadow for rounded rectangles, images attached at the card's edges, and the corner
// patches with which a live view imitates rounded corners. Draws on the caller's canvas on the caller's
// thread; layouts are pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPainterPath>

#include "app/annotation/editor_document.h"
#include "app/render/canvas.h"

namespace kestrova::render {

struct RectF {
  float x = 0, y = 0, width = 0, height = 0;
};

// What covers the rectangle once its shadow is cast. `Opaque`: the caller draws an opaque picture over the
// whole rounded rectangle at full opacity next, so the shadow's stretched middle, which lies inside the
// rounding with pixels to spare, is hidden and not drawn.
enum class ShadowCover : std::uint8_t { None, Opaque };

// Casts the shadow of the rounded rectangle, then fills it with `fill` (a transparent colour fills
// nothing). Long straight edges are rendered once on a small proxy and stretched (nine slices) when the
// canvas is untransformed; false when nothing could be drawn. `proxies`: the caller's cache of blurred
// proxies, for a caller that casts the same shadow frame after frame.
[[nodiscard]] bool draw_rect_shadow(Canvas& canvas, RectF rect, float radius, const CanvasShadow& shadow,
                                    Color fill, ShadowCover cover = ShadowCover::None,
                                    ShadowCache* proxies = nullptr);
enum class ShadowRoad : std::uint8_t { NineSlice, Canvas };
// The road `draw_rect_shadow` takes on this canvas; none when it would draw nothing.
[[nodiscard]] std::optional<ShadowRoad> rect_shadow_road(const Canvas& canvas, RectF rect, float radius,
                                                         const CanvasShadow& shadow);
// The shadow of the rounded rectangle drawn in device pixels, when the canvas transform only scales and
// moves: the rectangle is one on the device too, where the nine-slice road serves any scale. Through the
// transform, each new transform (every frame of a zoom) blurs a layer the size of the canvas. The radius
// follows the mean scale; the blur and offsets the canvas's `shadow_scale`. False, drawing nothing, under
// any other transform or when nothing could be drawn.
[[nodiscard]] bool cast_rect_shadow_on_device(Canvas& canvas, RectF rect, float radius,
                                              const CanvasShadow& shadow, ShadowCover cover,
                                              ShadowCache* proxies = nullptr);
void cast_rect_shadow(Canvas& canvas, const QPainterPath& path, RectF rect, float radius,
                      const std::optional<CanvasShadow>& shadow);

enum class OpaqueCopy : std::uint8_t { Forbidden, Allowed };
void draw_rounded_image(Canvas& canvas, PixmapView image, RectF rect, float radius,
                        const std::optional<CanvasShadow>& shadow, OpaqueCopy opaque_copy);
// The image inside a band `inset` wide of `band_color` (or of the background, without one).
void paint_framed_image(Canvas& canvas, PixmapView image, RectF outer, float radius,
                        const std::optional<CanvasShadow>& shadow, float inset,
                        const std::optional<std::string>& band_color);
// The band takes the image's own edge colour.
void draw_framed_layer(Canvas& canvas, PixmapView image, RectF outer, float radius,
                       const std::optional<CanvasShadow>& shadow, float inset);

// The pixels of the card that an opaque image surely covers; none when empty.
[[nodiscard]] std::optional<SkipRect> inner_opaque_rect(RectF rect, float radius, std::uint32_t canvas_width,
                                                        std::uint32_t canvas_height);

struct LayerPlacement {
  std::string id;
  double x = 0, y = 0, width = 0, height = 0;
};

struct LayerLayout {
  std::vector<LayerPlacement> placements;
  double main_x = 0, main_y = 0, main_width = 0, main_height = 0;
  double total_width = 0, total_height = 0;
};

// Layers on one side stack outwards in list order, each as wide (top, bottom) or as tall (left, right) as
// the main card, `spacing` apart. Layers of no size, or of a size that is not a finite number, take no
// place.
[[nodiscard]] LayerLayout layout_layers(double width, double height, const std::vector<ImageLayer>& layers,
                                        double spacing, double inset);
// Every window carries a title bar `title_bar` high.
[[nodiscard]] LayerLayout layout_attached_layers(double width, double height,
                                                 const std::vector<ImageLayer>& layers, double spacing,
                                                 double inset, double title_bar);

struct CornerPatch {
  Pixmap pixmap;
  std::uint32_t x = 0, y = 0;
};
struct PatchOutline {
  double width = 0;
  Color color;
};
// None when the box is empty or a patch pixel of the background is not opaque.
[[nodiscard]] std::optional<std::vector<CornerPatch>> build_corner_patches(
    const Pixmap& background, double x, double y, double width, double height, double radius,
    std::optional<PatchOutline> outline);

}  // namespace kestrova::render
