// The zoom camera and the recorded pointer on composed frames: eased scales, manual and followed windows,
// the follow caches, the idle fade and click pulse, and the glyph templates against librsvg.
#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <fstream>

#include "app/render/cursor_glyph.h"
#include "app/render/frame_composer.h"
#include "app/video/cursor_track.h"
#include "app/video/zoom_camera.h"
#include "frame_test_kit.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova::render {
namespace {

using namespace test_kit;

// Builds a segment whose ramp lengths stay unset unless given. The fixed id "z" matters: the
// follow cache is keyed by it, and a test below looks its path up under that name.
ZoomSegment zoom(double start, double end, double level, std::optional<double> in = {},
                 std::optional<double> out = {}) {
  ZoomSegment z;
  z.id = "z";
  z.start_time = start;
  z.end_time = end;
  z.zoom_level = level;
  z.transition_in_duration = in;
  z.transition_out_duration = out;
  return z;
}

TEST(ZoomCamera, ScaleOverASegment) {
  // With ramps of 0.5 s at both ends the full level holds from 1.5 to 2.5, so the probe at 2 sits
  // on the plateau.
  const std::vector<ZoomSegment> one{zoom(1, 3, 2, 0.5, 0.5)};
  EXPECT_DOUBLE_EQ(zoom_state_at(2, one, 1, 1).scale, 2);
  const ZoomState end = zoom_state_at(3, one, 1, 1);  // the end is inside, at scale 1
  EXPECT_TRUE(end.active);
  EXPECT_DOUBLE_EQ(end.scale, 1);
  EXPECT_FALSE(zoom_state_at(3.0001, one, 1, 1).active);
  // 0.25 s into a 0.5 s ramp an easing symmetric about its middle has covered half the way: 1 + (2
  // - 1) × 0.5 = 1.5.
  EXPECT_DOUBLE_EQ(zoom_state_at(1.25, one, 1, 1).scale, 1.5);  // halfway into the eased transition

  // A 1 s segment with 2 s transitions uses half a second each and peaks at its middle.
  const std::vector<ZoomSegment> short_one{zoom(0, 1, 3, 2, 2)};
  const ZoomState mid = zoom_state_at(0.5, short_one, 1, 1);
  EXPECT_DOUBLE_EQ(mid.in_duration, 0.5);
  EXPECT_DOUBLE_EQ(mid.scale, 3);
  // The strict comparison shows that the scale is still climbing at 0.4, so 0.5 is a peak and not
  // part of a plateau.
  EXPECT_LT(zoom_state_at(0.4, short_one, 1, 1).scale, 3);
}

TEST(ZoomCamera, ManualFocusAndLevelOne) {
  RenderInput in = input_of(1000, 500);
  ZoomSegment z = zoom(0, 10, 2, 1, 1);
  z.target_mode = "manual";
  // Each case pairs a focus with the expected window origin, both as fractions of the picture. At
  // level 2 the window is 0.5 wide, so the origin is the focus less 0.25, held within 0 to 0.5:
  // 0.9 gives 0.65 and is cut to 0.5, 0.1 gives -0.15 and becomes 0, 0.5 gives 0.25.
  const std::vector<std::pair<FocusPoint, std::pair<double, double>>> cases = {
      {{0.9, 0.9}, {0.5, 0.5}}, {{0.1, 0.1}, {0, 0}}, {{0.5, 0.5}, {0.25, 0.25}}};
  for (const auto& [focus, origin] : cases) {
    z.focus_point = focus;
    in.state.zoom_segments = {z};
    // The composer takes its own copy of the input, so each focus needs a new composer to be seen.
    FrameComposer c = composer_of(in);
    const ZoomTransform t = c.zoom_transform(5);
    EXPECT_TRUE(t.active);
    EXPECT_DOUBLE_EQ(t.origin_x, origin.first);
    EXPECT_DOUBLE_EQ(t.origin_y, origin.second);
  }
  // The time is inside the segment, yet level 1 shows the whole picture and must report no active
  // zoom.
  in.state.zoom_segments = {zoom(0, 10, 1, 1, 1)};
  EXPECT_FALSE(composer_of(in).zoom_transform(5).active);
}

// An input whose zoom follows the recorded pointer: the target mode is left at its default, and
// the recording area equals the video size so that pointer fractions mean the same in both.
RenderInput followed_input(std::vector<CursorEvent> events) {
  RenderInput in = input_of(1000, 500);
  in.cursor = CursorData{};
  in.cursor->recording_area = {1000, 500};
  in.cursor->events = std::move(events);
  in.state.zoom_segments = {zoom(0, 8, 2, 1, 1)};
  return in;
}

TEST(ZoomCamera, PointerInsideAQuarterBoxKeepsTheCameraStill) {
  std::vector<CursorEvent> events;
  // Events every 0.1 s cover the 8 s segment. Swings of 0.1 to either side keep the pointer in a
  // box at most 0.2 wide and high, just under a quarter of the picture.
  for (int i = 0; i <= 80; ++i)
    events.push_back(move(i * 0.1, 0.6 + 0.1 * std::sin(i * 0.7), 0.55 + 0.1 * std::cos(i * 0.3)));
  FrameComposer c = composer_of(followed_input(events));
  // This call has to come before the cache is read, because it is what simulates and stores the
  // path.
  const ZoomTransform t = c.zoom_transform(4);
  ASSERT_TRUE(t.active);
  const FollowPath& path = c.follow_caches().paths.at("z");
  for (const FollowPoint& p : path.points) {
    EXPECT_DOUBLE_EQ(p.x, path.points.front().x);
    EXPECT_DOUBLE_EQ(p.y, path.points.front().y);
  }
  // Path points hold the window's left edge, so a half-width window centred near 0.6 starts near
  // 0.35. The slack is there because the sampled swings need not reach both extremes evenly.
  EXPECT_NEAR(path.points.front().x, 0.6 - 0.25, 0.06);  // the window centred on the box
}

TEST(ZoomCamera, FollowPathRebuiltOnlyWhenItsInputsChange) {
  std::vector<CursorEvent> events;
  // The pointer crosses the whole width at an even pace, which forces the camera to travel.
  for (int i = 0; i <= 80; ++i) events.push_back(move(i * 0.1, i / 80.0, 0.5));
  FrameComposer c = composer_of(followed_input(events));
  const ZoomTransform first = c.zoom_transform(3);
  (void)c.zoom_transform(3.5);
  // A second time inside the same segment reads the stored path, so the count stays at one.
  EXPECT_EQ(c.follow_caches().paths_simulated, 1u);
  EXPECT_GT(first.origin_x, 0.0);
  c.zoom_settings().easing = "linear";  // not read by the camera
  (void)c.zoom_transform(4);
  EXPECT_EQ(c.follow_caches().paths_simulated, 1u);
  // The setting is edited in place on the same composer and nothing clears the cache by hand. The
  // path has to be recognised as outdated by comparing its inputs.
  c.zoom_settings().follow_smoothness = 1.5;
  // Asking for the same time as the first call leaves the smoothness as the only reason for a
  // different origin.
  const ZoomTransform slower = c.zoom_transform(3);
  EXPECT_EQ(c.follow_caches().paths_simulated, 2u);
  EXPECT_NE(slower.origin_x, first.origin_x);
}

// At 2× the pointer's hot spot lands on the source pixel it points at.
TEST(ZoomCamera, PointerStaysOnTheZoomedPixel) {
  // Two equal positions at 0 and 20 s hold the pointer still around the rendered time, 4 s.
  std::vector<CursorEvent> events{move(0, 0.3, 0.4), move(20, 0.3, 0.4)};
  events[0].cursor = "crosshair";  // hot spot at the cross's centre
  RenderInput in = followed_input(events);
  ZoomSegment z = zoom(0, 8, 2, 1, 1);
  z.target_mode = "manual";
  // The focus differs from the pointer on purpose, so the pointer is off the frame's centre. The
  // window starts at (0.1, 0.2), which puts the pointer's (0.3, 0.4) at 0.4 of each side, or about
  // pixel (400, 200).
  z.focus_point = FocusPoint{0.35, 0.45};
  in.state.zoom_segments = {z};
  in.state.cursor_style.motion_blur = false;
  in.state.cursor_style.smoothing = 0;
  Pixmap video = solid(1000, 500, {255, 255, 255, 255});
  // The red 2 × 2 block starts at the pixel the pointer names: 0.3 × 1000 = 300 and 0.4 × 500 =
  // 200.
  for (std::uint32_t y = 200; y < 202; ++y)
    for (std::uint32_t x = 300; x < 302; ++x)
      std::copy_n(std::array<std::uint8_t, 4>{255, 0, 0, 255}.data(), 4, video.row(y) + x * 4);
  // The two composers differ in nothing but the pointer being enabled, so every pixel that differs
  // between their frames belongs to the glyph.
  in.state.cursor_style.enabled = false;
  FrameComposer plain = composer_of(in);
  in.state.cursor_style.enabled = true;
  FrameComposer pointed = composer_of(in);
  const auto a = plain.render_full(4, {video.view(), {}}), b = pointed.render_full(4, {video.view(), {}});
  ASSERT_TRUE(a && b);
  // rx and ry become the red block's top-left corner in the plain frame, and x0 to y1 the bounds
  // of the pixels the glyph changed.
  double rx = INFINITY, ry = INFINITY, x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (std::uint32_t y = 0; y < 500; ++y)
    for (std::uint32_t x = 0; x < 1000; ++x) {
      const auto p = px(*a, x, y);
      // The limits are loose because resampling blends the block's edge with the white around it.
      // White itself fails on its green value.
      if (p[1] < 60 && p[0] > 200) rx = std::min<double>(rx, x), ry = std::min<double>(ry, y);
      if (p != px(*b, x, y))
        x0 = std::min<double>(x0, x), y0 = std::min<double>(y0, y), x1 = std::max<double>(x1, x),
        y1 = std::max<double>(y1, y);
    }
  // The bounds stay infinite when no red pixel or no changed pixel was found, and the comparisons
  // below would mean nothing.
  ASSERT_TRUE(std::isfinite(rx) && std::isfinite(x0));
  // The last changed pixel ends at x1 + 1, hence the added one when taking the middle. It is
  // compared with the block's left edge and not its middle, since 300 is where the first red pixel
  // begins.
  EXPECT_NEAR((x0 + x1 + 1) / 2, rx, 2.0);
  EXPECT_NEAR((y0 + y1 + 1) / 2, ry, 2.0);
  EXPECT_GT(x1 - x0, 70);  // the glyph is drawn at the zoom, twice its 49-unit size
}

// The picture is 100 × 100 at offset zero, so an event at 0.5 is drawn around pixel 50, which is
// where the fade test probes.
CursorRenderArgs args_of(const CursorData& data, const CursorStyle& style,
                         const std::vector<SegmentTimeEntry>& table) {
  return {data, style, table, 100, 100, 0, 0};
}

// The idle fade: moves stop at 10.0 with a 2 s timeout.
TEST(PointerLayer, FadesWhenIdleAndStaysHiddenAfterAClickWithoutMoving) {
  CursorData data;
  data.recording_area = {100, 100};
  data.events = {move(9, 0.4, 0.5), move(10, 0.5, 0.5), move(13, 0.5, 0.5, "down")};
  // A crosshair has ink at its hot spot, so the single pixel at (50, 50) tells the pointer's
  // opacity.
  for (auto& e : data.events) e.cursor = "crosshair";
  CursorStyle style;
  style.hide_on_idle = true;
  style.hide_on_idle_timeout = 2;
  style.motion_blur = false;
  style.smoothing = 0;
  // A highlight drawn for the press at 13 would add alpha at the probed pixel and hide what the
  // pointer does.
  style.show_click_highlight = false;
  const auto table = segment_time_map({Segment::full(60)});
  RenderCaches caches;
  struct Case {
    double t;
    int lo, hi;
  };
  // Idle time counts from the last movement at 10, so the fade starts at 12 and lasts half a
  // second. At 12.25 half is left, about 127 of 255, and at 12.5 nothing. The press at 13 does not
  // move the pointer and so does not bring it back.
  for (const Case& c : std::vector<Case>{{11.0, 255, 255},
                                         {11.99, 255, 255},
                                         {12.25, 120, 135},
                                         {12.5, 0, 0},
                                         {13.0, 0, 0},
                                         {13.2, 0, 0}}) {
    SCOPED_TRACE(c.t);
    // A new canvas for each time keeps the alpha of one case from adding to the next.
    Canvas canvas = *Canvas::create(100, 100);
    render_cursor(canvas, c.t, args_of(data, style, table), caches.cursor_glyphs, caches.images);
    const int alpha = px(canvas.pixmap(), 50, 50)[3];
    EXPECT_GE(alpha, c.lo);
    EXPECT_LE(alpha, c.hi);
  }
}

TEST(PointerLayer, ClickPulses) {
  struct Case {
    std::vector<double> downs;
    double t, progress;
  };
  // Progress falls from 1 to 0 over 0.35 s. The press at 1.2 lands inside the first pulse and does
  // not restart it, so at 1.3 it is 1 - 0.3 / 0.35, about 0.14, where a restart would give 0.71.
  // The press at 1.4 comes after the first pulse ended at 1.35 and starts its own.
  for (const Case& c : std::vector<Case>{{{1.0, 1.2}, 1.3, 1 - 0.3 / 0.35},  // one pulse from the first press
                                         {{1.0, 1.4}, 1.45, 1 - 0.05 / 0.35},  // a second pulse
                                         {{1.0}, 1.5, 0}}) {
    std::vector<CursorEvent> events{move(0, 0.5, 0.5)};
    for (double d : c.downs) events.push_back(move(d, 0.5, 0.5, "down"));
    const auto s = cursor_state_at(events, c.t, 0);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->click_progress, c.progress, 1e-9);
  }
  // Smoothing 0 sits exactly on the interpolation.
  const auto s = cursor_state_at({move(0, 0, 0), move(1, 1, 0.5)}, 0.25, 0);
  EXPECT_DOUBLE_EQ(s->x, 0.25);
  EXPECT_DOUBLE_EQ(s->y, 0.125);
}

TEST(PointerLayer, GlyphsAreSafeAndBounded) {
  const auto arrow = rasterize_cursor_glyph("arrow", "#000", "#fff", 40);
  // An unknown shape name falls back to the arrow, byte for byte.
  const auto unknown = rasterize_cursor_glyph("spaceship", "#000", "#fff", 40);
  ASSERT_TRUE(arrow && unknown);
  EXPECT_TRUE(std::equal(arrow->data(), arrow->data() + arrow->byte_size(), unknown->data()));
  EXPECT_EQ(xml_escape_attr(R"(a&"<b>')"), "a&amp;&quot;&lt;b&gt;'");
  // The colour carries a quote and something shaped like an attribute. Escaping has to keep all of
  // it inside the one attribute value, or the SVG would not parse.
  const auto odd = rasterize_cursor_glyph("arrow", R"(red" onload="x)", "#fff&", 40);
  ASSERT_TRUE(odd);  // the document still parses
  EXPECT_TRUE(
      std::any_of(odd->data(), odd->data() + odd->byte_size(), [](std::uint8_t b) { return b != 0; }));

  CursorData data;
  data.events = {move(0, 0.5, 0.5)};
  CursorStyle style;
  style.size = 1e7;
  const auto table = segment_time_map({Segment::full(60)});
  RenderCaches caches;
  Canvas canvas = *Canvas::create(64, 64);
  render_cursor(canvas, 0, args_of(data, style, table), caches.cursor_glyphs, caches.images);
  // The huge size is capped before rasterising: one glyph of 1024 × 1024 pixels at 4 bytes each is
  // all the cache holds.
  EXPECT_EQ(cursor_glyph_stats(caches.cursor_glyphs).bytes, 1024u * 1024 * 4);
  style.size = 0;
  Canvas empty = *Canvas::create(64, 64);
  render_cursor(empty, 0, args_of(data, style, table), caches.cursor_glyphs, caches.images);
  EXPECT_TRUE(std::all_of(empty.pixmap().data(), empty.pixmap().data() + empty.pixmap().byte_size(),
                          [](std::uint8_t b) { return b == 0; }));
  clear_render_caches(caches);
  EXPECT_EQ(cursor_glyph_stats(caches.cursor_glyphs).entries, 0u);
}

// Every template as QtSvg renders it against librsvg's rendering of the same document.
TEST(PointerLayer, TemplatesMatchAnIndependentRenderer) {
  test::TempDir dir;
  for (const char* shape : {"arrow", "pointingHand", "openHand", "closedHand", "iBeam", "crosshair",
                            "resizeLeftRight", "resizeUpDown"}) {
    SCOPED_TRACE(shape);
    const std::string svg_path = (dir.path() / (std::string(shape) + ".svg")).string();
    const std::string png_path = (dir.path() / (std::string(shape) + ".png")).string();
    // The temporary stream is closed at the end of this statement, so the whole document is on
    // disk before the converter starts.
    std::ofstream(svg_path) << cursor_glyph_svg(shape, "#202020", "#f0f0f0");
    test::Subprocess rsvg({"/usr/bin/rsvg-convert", "-w", "96", "-h", "96", "-o", png_path, svg_path});
    ASSERT_EQ(rsvg.wait(), 0) << rsvg.stderr_text();
    const auto theirs = decode_image_file(png_path);
    ASSERT_TRUE(theirs);
    // A PNG holds straight alpha. The conversion premultiplies it, so both sides of the comparison
    // use the same form.
    const auto converted = image_to_pixmap(*theirs);
    const auto ours = rasterize_cursor_glyph(shape, "#202020", "#f0f0f0", 96);
    ASSERT_TRUE(converted && ours);
    ASSERT_EQ(converted->pixmap.byte_size(), ours->byte_size());
    double diff = 0;
    for (std::size_t i = 0; i < ours->byte_size(); ++i)
      diff += std::abs(ours->data()[i] - converted->pixmap.data()[i]);
    // The mean difference per byte may reach 3 of 255, which leaves room for two renderers
    // smoothing edges differently.
    EXPECT_LE(diff / static_cast<double>(ours->byte_size()), 3.0);
    // Two blank pictures would agree perfectly, so a minimum of non-zero bytes is required as
    // well.
    EXPECT_GT(
        std::count_if(ours->data(), ours->data() + ours->byte_size(), [](std::uint8_t b) { return b > 0; }),
        400);
  }
}

}  // namespace
}  // namespace kestrova::render

namespace kestrova::render {
namespace {

using namespace test_kit;

// The card's rounded corners clip the pointer wherever it reaches them, and its middle shows it whole:
// the frame outside the rounding is the frame without a pointer, the pointer shows inside.
TEST(PointerLayer, RoundedCornersClipItOnlyWhereItReaches) {
  struct Case {
    const char* name;
    double x, y;
  };
  // The first hot spot lies on the card's own corner, outside the rounding. The second is at (16,
  // 153) in the card, inside the corner square but within the arc, so only part of the glyph is
  // cut.
  for (const Case& c : {Case{"top-left corner", 0.0, 0.0}, Case{"bottom-left corner", 0.05, 0.85},
                        Case{"middle", 0.5, 0.5}}) {
    SCOPED_TRACE(c.name);
    RenderInput in = input_of(320, 180);
    in.state.wallpaper.enabled = true;
    in.state.wallpaper.gradient = Json{{"id", "g"}, {"colors", {"#ffffff", "#ffffff"}}, {"angle", 0}};
    in.state.wallpaper.padding = 40;
    in.state.wallpaper.corners = 30;
    in.state.cursor_style.enabled = true;
    in.state.cursor_style.motion_blur = false;
    in.state.cursor_style.size = 200;
    // Copied before the recording is added, so the two inputs differ in the pointer data alone.
    RenderInput bare = in;
    in.cursor = CursorData{};
    in.cursor->recording_area = {320, 180};
    in.cursor->events = {move(0, c.x, c.y), move(5, c.x, c.y)};
    const Pixmap video = solid(320, 180, {0, 0, 0, 255});
    FrameComposer with = composer_of(in), without = composer_of(bare);
    const auto a = with.render_full(1, {video.view(), {}, true});
    const auto b = without.render_full(1, {video.view(), {}, true});
    ASSERT_TRUE(a && b);
    // Outside the card's rectangle, and in the corner squares outside the rounding, nothing changes.
    int changed_outside = 0, changed_inside = 0;
    for (std::uint32_t y = 0; y < a->height(); ++y)
      for (std::uint32_t x = 0; x < a->width(); ++x) {
        const double lx = x + 0.5 - 40, ly = y + 0.5 - 40;
        // The nearest point of the card inset by its radius of 30. In a corner square this is the
        // arc's centre, so the distance to it decides whether a pixel is outside: the card's first
        // pixel, at (0.5, 0.5), is 41.7 from (30, 30).
        const double cx = std::clamp(lx, 30.0, 290.0), cy = std::clamp(ly, 30.0, 150.0);
        // The limit is 31 and not 30 because smoothing along the arc may touch pixels just past
        // it.
        const bool out = lx < 0 || ly < 0 || lx > 320 || ly > 180 || std::hypot(lx - cx, ly - cy) > 31;
        const bool same = px(*a, x, y) == px(*b, x, y);
        (out ? changed_outside : changed_inside) += !same;
      }
    EXPECT_EQ(changed_outside, 0);
    EXPECT_GT(changed_inside, 20);
  }
}

}  // namespace
}  // namespace kestrova::render
