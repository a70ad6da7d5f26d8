#pragma once
// The frame composer: every picture the video editor previews and every frame the export writes is
// painted here, from the project's state and the decoded pictures of the instant: the first-frame card or
// the wallpaper background, the framed video (shadow, rounded corners or a device mockup) under the zoom
// camera, the recorded pointer, the camera bubble, subtitles, shortcut chips and the drawings.
//
// A composer is used by one thread at a time (the export's, or a preview task's); its shadow caches (the
// camera bubble's, the video card's nine-slice proxies, two each), follow caches and the last frame's
// pixels are plain fields, let go with the composer. The
// process-wide rasters (artwork, pointer glyphs, decoded pictures) come from the shared `RenderCaches`, each
// behind its own lock. Nothing in a frame fails the frame: a layer whose input is missing or unreadable is
// left out; only a canvas that cannot be made gives no frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/annotation/annotation.h"
#include "app/render/canvas.h"
#include "app/render/device_frame.h"
#include "app/render/images.h"
#include "app/render/redaction.h"
#include "app/render/render_caches.h"
#include "app/video/project/editor_state.h"
#include "app/video/project/recording_data.h"
#include "app/video/timeline_map.h"
#include "app/video/zoom_camera.h"
#include "common/json/json.h"

namespace kestrova::render {

struct RenderInput {
  VideoEditorState state;
  std::optional<CursorData> cursor;
  std::optional<KeyboardData> keyboard;
  std::optional<SubtitleData> subtitles;
  std::shared_ptr<const Pixmap> background_image;   // the wallpaper's picture, decoded
  std::shared_ptr<const Pixmap> first_frame_image;  // the first-frame card's picture, decoded
  double video_width = 0, video_height = 0;         // pixels of the screen video
  double frame_rate = 30;                           // at least 1
};

// Pictures decoded for one instant, premultiplied, in either byte order (decoded video is opaque, so
// straight pixels read the same). A view with no data is absent.
struct FrameSources {
  PixmapView video;
  PixmapView camera;
  // Every pixel of `video` is opaque (a decoded frame): the composer need not look.
  bool video_opaque = false;
};

struct FrameLayout {
  double canvas_w = 0, canvas_h = 0;
  double x = 0, y = 0;  // the framed video's top-left corner
};

struct FrameShadow {
  Color color;
  float blur = 0;
  float offset_x = 0;
  float offset_y = 0;
};

// Canvas of the framed size grown by the padding (a negative or non-number padding counts as 0), widened
// or heightened to `aspect` when one is given, the framed video centred.
[[nodiscard]] FrameLayout compute_frame_layout(double framed_w, double framed_h, double padding,
                                               std::optional<std::pair<double, double>> aspect);
// The numbers "width" and "height" of an object; none for anything else, and for a size that is no ratio
// (a side that is 0, negative or not finite).
[[nodiscard]] std::optional<std::pair<double, double>> json_size(const std::optional<Json>& value);
[[nodiscard]] std::optional<FrameShadow> shadow_from_value(double v);
[[nodiscard]] std::optional<CanvasShadow> canvas_shadow(const std::optional<FrameShadow>& shadow);
// The pixel size of a composed frame, each side at least 1 and at most 4,294,967,295.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> output_frame_size(const RenderInput& input);
// The same from the state's framing settings and the screen video's pixel size alone.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> output_frame_size(const VideoEditorState& state,
                                                                        double video_width,
                                                                        double video_height);
[[nodiscard]] bool camera_segment_at_render(const RenderInput& input, double t);

struct CameraBubbleRect {
  double x = 0, y = 0, width = 0, height = 0, radius = 0;
};
[[nodiscard]] CameraBubbleRect camera_bubble_rect(const CameraStyle& style, double canvas_w, double canvas_h,
                                                  bool zoom_present, double zoom_scale);
[[nodiscard]] bool point_in_rect_norm(double px, double py, const CameraBubbleRect& rect, double canvas_w,
                                      double canvas_h);

// A drawing segment's marks, read once.
struct ReadDrawing {
  double start_time = 0, end_time = 0, canvas_width = 0, canvas_height = 0;
  std::vector<Annotation> annotations;  // those that read, in drawing order
};

class FrameComposer {
 public:
  FrameComposer(RenderInput input, std::shared_ptr<RenderCaches> caches);

  // Paints the frame at output time `t`; the canvas transform maps composition pixels to the canvas.
  // `left_out`: drawings (addresses within `drawings()`) not drawn, for a caller that paints their area
  // anew.
  void compose(Canvas& canvas, double t, const FrameSources& sources,
               std::span<const Annotation* const> left_out = {});
  // A canvas_width × canvas_height frame; none when the canvas cannot be made.
  [[nodiscard]] std::optional<Pixmap> render_full(double t, const FrameSources& sources);
  // The drawings of output time `t`, scaled from their drawing canvas to the composition.
  void draw_drawings(Canvas& canvas, double t, std::span<const Annotation* const> left_out = {}) const;

  [[nodiscard]] const RenderInput& input() const { return input_; }
  [[nodiscard]] const std::vector<SegmentTimeEntry>& segment_table() const { return segment_table_; }
  [[nodiscard]] const std::vector<ReadDrawing>& drawings() const { return drawings_; }
  [[nodiscard]] double first_frame_duration() const;
  [[nodiscard]] ZoomTransform zoom_transform(double content_t);
  [[nodiscard]] const FollowCaches& follow_caches() const { return follow_; }
  // The zoom settings may change between frames of one preview session; the follow caches notice.
  [[nodiscard]] ZoomSettings& zoom_settings() { return input_.state.zoom_settings; }
  [[nodiscard]] RenderCaches& caches() const { return *caches_; }
  [[nodiscard]] ShadowCache& camera_shadow_cache() { return camera_shadows_; }
  [[nodiscard]] const BlurRedactionMemo& blur_memo() const { return blur_memo_; }
  // A width × height canvas for a whole frame, on the pixels of the last frame given back when they fit,
  // else on fresh pixels left unset (`compose` paints every pixel); none when it cannot be made.
  [[nodiscard]] std::optional<Canvas> frame_canvas(std::uint32_t width, std::uint32_t height);
  // A finished frame's pixels, kept for the next frame: a new frame then costs no allocation and no
  // zeroing of fresh pages.
  void recycle(Pixmap pixels) { spare_ = std::move(pixels); }

  std::uint32_t canvas_width = 1, canvas_height = 1;

 private:
  // Every pixel of the canvas: the wallpaper's gradient or picture over the layout's canvas, through the
  // layer cache, or transparent.
  // `hidden`: pixels the opaque video will cover, which the cached layer need not fill.
  void paint_background(Canvas& canvas, const FrameLayout& layout, std::optional<SkipRect> hidden);

  RenderInput input_;
  std::shared_ptr<RenderCaches> caches_;
  ShadowCache camera_shadows_;
  ShadowCache card_shadows_;    // the video card's blurred shadow proxies
  ShadowCache device_shadows_;  // the device mockup's blurred shadow
  std::vector<SegmentTimeEntry> segment_table_;
  FollowCaches follow_;
  std::optional<VideoBackground> gradient_;
  std::vector<ReadDrawing> drawings_;
  std::optional<Pixmap> spare_;  // a finished frame's pixels, for the next one
  // The blur redactions last made, by the pixels under them; drawing is const to callers, so mutable.
  mutable BlurRedactionMemo blur_memo_;
};

[[nodiscard]] FrameComposer new_frame_composer(RenderInput input, std::shared_ptr<RenderCaches> caches);

// The frame at width × height: composed directly at that size, except the areas under blur and pixelate
// redactions (and a camera bubble touching them), composed at full size and scaled down so that a
// redaction looks alike at every size. At the composition size it is `render_full`.
[[nodiscard]] std::optional<Pixmap> compose_redactions(FrameComposer& composer, double t,
                                                       const FrameSources& sources, std::uint32_t width,
                                                       std::uint32_t height);

// Straight-alpha RGBA frames for the preview image and the export.
[[nodiscard]] std::optional<RgbaImage> compose_frame(FrameComposer& composer, double t,
                                                     const FrameSources& sources);
[[nodiscard]] std::optional<RgbaImage> compose_frame_at_size(FrameComposer& composer, double t,
                                                             const FrameSources& sources, std::uint32_t width,
                                                             std::uint32_t height);

// The overlay layers (frame_overlays.cpp).
void draw_camera_bubble(Canvas& canvas, FrameComposer& composer, PixmapView camera,
                        const CameraBubbleRect& rect, double opacity);
[[nodiscard]] double camera_opacity(const FrameComposer& composer, double content_t,
                                    const CameraBubbleRect& rect, const ZoomTransform& zoom);
// The top of a one-line bottom subtitle box when subtitles sit at the bottom.
struct SubtitleReserve {
  double top = 0;
};
[[nodiscard]] std::optional<SubtitleReserve> draw_subtitles(Canvas& canvas, const FrameComposer& composer,
                                                            double content_t);
void draw_keyboard_chips(Canvas& canvas, const FrameComposer& composer, double content_t,
                         std::optional<SubtitleReserve> reserve);
// The chip label of one key press, empty when it shows no chip (no modifier but Shift).
[[nodiscard]] std::string shortcut_label(const KeyboardKeyEvent& event, std::string_view platform);

}  // namespace kestrova::render
