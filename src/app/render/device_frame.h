#pragma once
// The background of a composed video frame (the project's gradient, built-in artwork or picture) and the
// device mockup a video can be shown in: a phone or a wide device with a dark bezel. Same thread rules as
// the canvas; artwork rasters come through the caller's cache.

#include <cstdint>
#include <optional>

#include "app/render/canvas.h"
#include "app/render/gradient.h"
#include "common/json/json.h"

namespace kestrova::render {

struct DeviceFrameGeometry {
  double outer_w = 0, outer_h = 0;
  double bezel_x = 0, bezel_y = 0;
  double screen_w = 0, screen_h = 0;
  double screen_radius = 0;
  std::uint8_t kind = 0;  // 0 phone, 1 wide device
};

[[nodiscard]] DeviceFrameGeometry device_frame_geometry(double video_w, double video_h);
class LayerCache;

// The mockup with its top-left corner at (x, y), its screen hole transparent, casting `shadow`. With
// `layers`, the mockup's raster is made once per geometry; with `shadows` as well, its blurred shadow is kept
// while the mockup lands on the same device pixels. `magnified` (a zoom, whose scale and place change every
// frame) draws the mockup over its shadow as one layer made once in canvas units, magnified as a picture is.
void paint_device_frame(Canvas& canvas, const DeviceFrameGeometry& geometry, double x, double y,
                        const std::optional<CanvasShadow>& shadow, LayerCache* layers = nullptr,
                        ShadowCache* shadows = nullptr, bool magnified = false);

// The project's stored gradient (object or positional form of the gradient record) when it reads and can be
// painted: two colours or more, or a built-in artwork id. None otherwise.
[[nodiscard]] std::optional<VideoBackground> read_video_gradient(const std::optional<Json>& gradient);

// The gradient when it paints, else the picture covering (0, 0, w, h), else nothing.
void paint_frame_background(ArtworkCache& artworks, Canvas& canvas,
                            const std::optional<VideoBackground>& gradient, const Pixmap* picture, float w,
                            float h);

}  // namespace kestrova::render
