#pragma once
// A drawn application window around the capture: a rounded body with a title bar, a hairline under it,
// window controls (three round buttons in the macOS styles, minimise, maximise and close glyphs in the
// Windows styles), an outline, an optional inset band and an optional drop shadow. Stateless; draws on the
// caller's canvas on the caller's thread. Style texts are compared exactly.

#include <optional>
#include <string>
#include <string_view>

#include <QPainterPath>

#include "app/render/canvas.h"
#include "app/render/pixmap.h"

namespace kestrova::render {

struct FrameTheme {
  std::string_view title_bar;
  std::string_view separator;
  std::string_view body;
  std::string_view outline;
  std::string_view glyph;
};

// None for any style but "macos-light", "macos-dark", "windows-light" and "windows-dark".
[[nodiscard]] std::optional<FrameTheme> window_frame_theme(std::string_view style);
// 8 for the Windows styles, 10 for every other.
[[nodiscard]] double window_frame_corner_radius(std::string_view style);
[[nodiscard]] bool is_windows_frame_style(std::string_view style);
// round(28 × scale) for a known style, else 0.
[[nodiscard]] double window_frame_bar_height(std::string_view style, double scale);

struct WindowFrameRequest {
  double x = 0, y = 0;
  double content_width = 0, content_height = 0;
  std::string_view style;
  std::optional<CanvasShadow> shadow;
  double scale = 1;
  double inset = 0;
  std::optional<std::string> band_color;
  std::optional<PixmapView> content;
  // Every content pixel is opaque: where the frame's clip surely covers it, it is copied, not blended.
  bool content_opaque = false;
  bool outline = true;
};

// Draws the whole frame; nothing for an unknown style or a frame of no size.
void draw_window_frame(Canvas& canvas, const WindowFrameRequest& request);
// The pixels `draw_window_frame` would overwrite with copied content (opaque, unscaled, at whole pixels, on
// a plain canvas): what is under them never shows. None for any other content.
[[nodiscard]] std::optional<SkipRect> window_frame_covered_rect(const Canvas& canvas,
                                                                const WindowFrameRequest& request);
// Strokes the frame's outline `scale` wide over whatever the frame holds.
void stroke_frame_outline(Canvas& canvas, const QPainterPath& frame, std::string_view outline_color,
                          double scale);

}  // namespace kestrova::render
