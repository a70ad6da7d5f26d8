// The camera bubble, the subtitle box and the shortcut chips on composed frames.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/render/frame_composer.h"
#include "app/render/text.h"
#include "frame_test_kit.h"

namespace kestrova::render {
namespace {

using namespace test_kit;

TEST(CameraBubble, PlacementAndSize) {
  struct Case {
    const char* size;
    const char* shape;
    const char* position;
    double padding;
    bool zoomed;
    double x, y, w, h;
  };
  const std::vector<Case> cases = {
      {"medium", "square", "bottom-right", 0, false, 1536, 696, 384, 384},
      {"small", "rectangle", "bottom-right", 0, false, 1632, 864, 288, 216},
      {"medium", "square", "top-center", 5, false, 960 - 192, 54, 384, 384},
      {"medium", "square", "left", 0, false, 1536, 696, 384, 384},
      {"medium", "square", "bottom-right", 5, true, 1920 - 249.6 - 54, 1080 - 249.6 - 54, 249.6, 249.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    CameraStyle style;
    style.size = c.size;
    style.shape = c.shape;
    style.position = c.position;
    style.padding = c.padding;
    const CameraBubbleRect r = camera_bubble_rect(style, 1920, 1080, c.zoomed, 2);
    EXPECT_NEAR(r.x, c.x, 1e-9);
    EXPECT_NEAR(r.y, c.y, 1e-9);
    EXPECT_NEAR(r.width, c.w, 1e-9);
    EXPECT_NEAR(r.height, c.h, 1e-9);
  }
}

// A pointer path across the bubble: hidden while over it, fading in ahead of it, back within 200 ms after.
TEST(CameraBubble, StepsOutOfThePointersWay) {
  RenderInput in = input_of(1920, 1080);
  in.state.camera_style.padding = 0;
  in.state.camera_segments = {{"c", 0, 60}};
  in.cursor = CursorData{};
  // Off the bubble until 5.0, on it (bottom right) from 5.0 to 7.0, off again from 7.0.
  in.cursor->events = {move(0, 0.2, 0.2), move(4.999, 0.2, 0.2), move(5.0, 0.9, 0.9), move(6.999, 0.9, 0.9),
                       move(7.0, 0.2, 0.2)};
  FrameComposer c = composer_of(std::move(in));
  const CameraBubbleRect rect = camera_bubble_rect(c.input().state.camera_style, 1920, 1080, false, 1);
  struct Case {
    double t, opacity;
  };
  for (const Case& k : std::vector<Case>{{3.0, 1},
                                         {4.9, 1 - std::pow(2 * (1 - 100 / 150.0), 3)},
                                         {4.95, 0},
                                         {6.0, 0},
                                         {7.1, 1 - std::pow(1 - 100 / 200.0, 3)},
                                         {7.25, 1}}) {
    SCOPED_TRACE(k.t);
    EXPECT_NEAR(camera_opacity(c, k.t, rect, {}), k.opacity, 0.06);
  }
}

TEST(CameraBubble, CoverFitCropsTheWiderPictureEqually) {
  RenderInput in = input_of(400, 200);
  in.state.camera_style = {true, "bottom-right", "square", "medium", 0, 0, 0, false};
  in.state.camera_segments = {{"c", 0, 60}};
  FrameComposer c = composer_of(std::move(in));
  // 240 wide: red, green, blue thirds; an 80-pixel bubble shows the middle (green) and equal red and blue.
  Pixmap camera = solid(240, 80, {0, 255, 0, 255});
  for (std::uint32_t y = 0; y < 80; ++y)
    for (std::uint32_t x = 0; x < 240; ++x)
      if (x < 80 || x >= 160)
        std::copy_n(std::array<std::uint8_t, 4>{255, 0, 0, 255}.data(), 4, camera.row(y) + x * 4);
  const Pixmap video = solid(400, 200, {0, 0, 0, 255});
  const auto frame = c.render_full(1, {video.view(), camera.view()});
  ASSERT_TRUE(frame);
  EXPECT_EQ(px(*frame, 360, 160)[1], 255);  // the bubble (80 px at 320..400) shows only the green third
  EXPECT_EQ(px(*frame, 322, 160)[1], 255);
  EXPECT_EQ(px(*frame, 398, 160)[1], 255);
  EXPECT_EQ(px(*frame, 318, 160)[1], 0);  // outside: the video
}

RenderInput overlay_input() {
  RenderInput in = input_of(1600, 900);
  in.subtitles = SubtitleData{};
  in.state.subtitle_style = {true, "medium", "bottom", "none", 1};
  return in;
}

int max_alpha(const Pixmap& p, double x0, double x1, std::uint32_t y0, std::uint32_t y1) {
  int m = 0;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (auto x = static_cast<std::uint32_t>(std::ceil(x0)); x < static_cast<std::uint32_t>(x1); ++x)
      m = std::max<int>(m, px(p, x, y)[3]);
  return m;
}

// Spoken words are drawn bright over the dim line. At opacity 0 every word keeps the dim floor, spoken or
// not (the drawing steps hold over the edge case that would hide them).
TEST(Subtitles, SpokenWordsLightUp) {
  const struct {
    double opacity;
    int spoken, unspoken;
  } cases[] = {{1.0, 255, 89 /* floor(0.35 × 255) */}, {0.0, 63, 63 /* the floor, 0.25 */}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opacity);
    RenderInput in = overlay_input();
    in.state.subtitle_style.opacity = c.opacity;
    in.subtitles->segments = {
        {1.0, 3.0, "one two three",
         std::vector<SubtitleWord>{{"one", 1.0, 1.3}, {"two", 1.4, 1.7}, {"three", 1.8, 2.5}}}};
    FrameComposer composer = composer_of(std::move(in));
    const auto frame = composer.render_full(1.5, {});
    ASSERT_TRUE(frame);
    const float F = 144;
    const double width = measure_text("one two three", "sans", F, true).width;
    const double left = (1600 - width) / 2;
    const double two_end = left + measure_text("one two", "sans", F, true).width;
    const double three_start = left + measure_text("one two ", "sans", F, true).width;
    EXPECT_EQ(max_alpha(*frame, left, left + 60, 0, 900), c.spoken);
    EXPECT_EQ(max_alpha(*frame, two_end - 60, two_end, 0, 900), c.spoken);
    EXPECT_EQ(max_alpha(*frame, three_start + 2, left + width, 0, 900), c.unspoken);
  }
}

TEST(KeyboardChips, Labels) {
  auto key = [](std::string k, std::vector<std::string> mods) {
    KeyboardKeyEvent e;
    e.key = std::move(k);
    e.modifiers = std::move(mods);
    e.type = "down";
    return e;
  };
  EXPECT_EQ(shortcut_label(key("s", {"control", "shift"}), "windows"), "Ctrl+Shift+S");
  EXPECT_EQ(shortcut_label(key("s", {"control", "shift"}), "linux"), "Ctrl+Shift+S");
  EXPECT_EQ(shortcut_label(key("Escape", {"meta"}), "linux"), "Super+⎋");
  EXPECT_EQ(shortcut_label(key("Escape", {"meta"}), "windows"), "Win+⎋");
  EXPECT_EQ(shortcut_label(key("S", {"command", "shift"}), "macos"), "⇧⌘S");
  EXPECT_EQ(shortcut_label(key("A", {"shift"}), "windows"), "");
}

// ⎋ is missing from DejaVu Sans: it is drawn from the mono face, not as a missing-glyph box.
TEST(KeyboardChips, EscapeSymbolDrawsFromTheMonoFace) {
  auto draw = [](const char* family) {
    Canvas c = *Canvas::create(120, 120);
    draw_text(c, "⎋", family, true, 80, 60, 60, {1, 1, 1, 1}, true, true);
    return std::move(c).into_pixmap();
  };
  const Pixmap sans = draw("sans"), mono = draw("mono");
  EXPECT_TRUE(std::equal(sans.data(), sans.data() + sans.byte_size(), mono.data()));
  EXPECT_EQ(measure_text("⎋", "sans", 80, true).width, measure_text("⎋", "mono", 80, true).width);
}

// The chip row's boxes along one row of pixels: count and lowest opaque row.
std::pair<int, std::uint32_t> chips_on(const Pixmap& p) {
  std::uint32_t bottom = 0;
  for (std::uint32_t y = 0; y < p.height(); ++y)
    for (std::uint32_t x = 0; x < p.width(); ++x)
      if (px(p, x, y)[3] == 255) bottom = std::max(bottom, y);
  int boxes = 0;
  bool inside = false;
  const std::uint32_t row = bottom - 20;
  for (std::uint32_t x = 0; x < p.width(); ++x) {
    const bool opaque = px(p, x, row)[3] == 255;
    if (opaque && !inside) ++boxes;
    inside = opaque;
  }
  return {boxes, bottom};
}

TEST(KeyboardChips, LastThreeAboveTheSubtitleReserve) {
  RenderInput in = input_of(2400, 1200);
  in.keyboard = KeyboardData{};
  in.keyboard->meta.platform = "linux";
  for (int i = 0; i < 4; ++i) {
    KeyboardKeyEvent e;
    e.timestamp = 1.0 + 0.1 * i;
    e.key = std::string(1, static_cast<char>('a' + i));
    e.modifiers = {"control"};
    e.type = "down";
    in.keyboard->events.push_back(e);
  }
  in.state.keyboard_style = {true, 2, "bottom-center", "small", 1};
  {
    FrameComposer c = composer_of(in);
    const auto [boxes, bottom] = chips_on(*c.render_full(1.5, {}));
    EXPECT_EQ(boxes, 3);
    EXPECT_NEAR(bottom, 1200 - 40 - 1, 1);
  }
  // Bottom subtitles reserve their line even when none shows now.
  in.subtitles = SubtitleData{};
  in.subtitles->segments = {{20, 21, "later", std::nullopt}};
  in.state.subtitle_style = {true, "medium", "bottom", "dark", 1};
  FrameComposer c = composer_of(in);
  const auto [boxes, bottom] = chips_on(*c.render_full(1.5, {}));
  EXPECT_EQ(boxes, 3);
  const double top = 1200 - 40 - (1.3 * 144 + 64);
  EXPECT_NEAR(bottom, top - 16 - 1, 1);
}

// The bubble drawn through its cached layer against the step-by-step drawing that a clipped canvas takes
// (a clip over the whole canvas changes nothing else): at most two units apart (the rim rounds in another
// order), over frames whose size and opacity change, mirrored; a second frame of a size makes no layer.
TEST(CameraBubble, LayerMatchesTheStepByStepDrawing) {
  RenderInput in = input_of(400, 300);
  in.state.camera_style = {true, "bottom-right", "square", "medium", 40, 3, 60, true};
  in.state.camera_segments = {{"c", 0, 60}};
  ZoomSegment zoom;
  zoom.id = "z";
  zoom.start_time = 2;
  zoom.end_time = 4;
  zoom.zoom_level = 2;
  in.state.zoom_segments.push_back(zoom);
  in.cursor = CursorData{};
  in.cursor->events = {move(0, 0.2, 0.2), move(5.0, 0.2, 0.2), move(5.05, 0.9, 0.9), move(9, 0.9, 0.9)};
  auto caches = std::make_shared<RenderCaches>();
  FrameComposer c = new_frame_composer(in, caches);
  const Pixmap video = solid(400, 300, {30, 60, 90, 255});
  Pixmap camera = solid(160, 120, {200, 40, 40, 255});
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 160; ++x) camera.row(y)[x * 4 + 1] = static_cast<std::uint8_t>(x + y);
  for (double t : {1.0, 1.0, 2.2, 3.0, 4.9}) {  // still, mid zoom, zoomed, fading out of the pointer's way
    SCOPED_TRACE(t);
    const std::size_t made = layer_cache_stats(caches->layers).made;
    Canvas layered = *Canvas::create(400, 300);
    c.compose(layered, t, {video.view(), camera.view()});
    if (t == 1.0 && made > 0) {
      EXPECT_EQ(layer_cache_stats(caches->layers).made, made);
    }
    Canvas stepped = *Canvas::create(400, 300);
    QPainterPath all;
    all.addRect(0, 0, 400, 300);
    stepped.clip_path(all, FillRule::NonZero);
    c.compose(stepped, t, {video.view(), camera.view()});
    int worst = 0;
    for (std::size_t i = 0; i < layered.pixmap().byte_size(); ++i)
      worst = std::max(worst, std::abs(layered.pixmap().data()[i] - stepped.pixmap().data()[i]));
    EXPECT_LE(worst, 2);
  }
}

// Labels drawn through the text cache are the bytes of fresh ones, cut by the canvas edge or not, at a
// preview's uneven scale; a label is rasterised once, the cache keeps within its budget and the idle
// reclaim empties it.
TEST(TextLabels, CachedLabelsAreTheFreshBytes) {
  struct Case {
    const char* text;
    float size, x, y;
    Transform transform;
    bool centred;
  };
  const std::vector<Case> cases = {
      {"Frames compose well", 144, 40, 300, Transform::from_scale(0.5624f, 0.5625f), false},
      {"Ctrl+Shift+⎋", 108, 500, 200, Transform::from_translate(-37, -11), true},
      {"cut at the edge", 144, 200, 120, Transform::from_scale(0.5f, 0.5f).post_translate(3.3f, 0.7f), true},
  };
  RenderCaches caches;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    auto draw = [&](TextRasterCache* cache) {
      Canvas canvas = *Canvas::create(300, 180);
      canvas.transform = k.transform;
      draw_text(canvas, k.text, "sans", true, k.size, k.x, k.y, {1, 1, 1, 0.35f}, k.centred, k.centred,
                cache);
      return std::move(canvas).into_pixmap();
    };
    const Pixmap fresh = draw(nullptr);
    const std::uint64_t before = text_raster_stats(caches.texts).rasterised;
    for (int i = 0; i < 2; ++i) {
      const Pixmap cached = draw(&caches.texts);
      EXPECT_TRUE(std::equal(fresh.data(), fresh.data() + fresh.byte_size(), cached.data()));
    }
    EXPECT_EQ(text_raster_stats(caches.texts).rasterised, before + 1);
  }
  for (int i = 0; i < 120; ++i) {
    Canvas canvas = *Canvas::create(64, 64);
    draw_text(canvas, "a long subtitle line number " + std::to_string(i), "sans", true, 144, 0, 60,
              {1, 1, 1, 1}, false, false, &caches.texts);
  }
  const TextRasterStats stats = text_raster_stats(caches.texts);
  EXPECT_GT(stats.peak_bytes, kTextRasterBudget / 2);
  EXPECT_LE(stats.peak_bytes, kTextRasterBudget);
  EXPECT_LT(stats.entries, 120u);
  clear_render_caches(caches);
  EXPECT_EQ(text_raster_stats(caches.texts).entries, 0u);
  EXPECT_EQ(text_raster_stats(caches.texts).bytes, 0u);
}

// A label goes onto the canvas directly where the painter would only move it: the bytes of the painter's
// draw (forced here by a clip that covers the whole canvas), on a backdrop it mixes with, at a fractional
// place and cut by the canvas edge. At a preview's uneven scale (0.9999 × 1.0001 left to the label) it is
// drawn unscaled, a fraction of a pixel from the painter's resampling; a scale that would move its pixels
// further still goes to the painter.
TEST(TextLabels, DirectDrawIsThePaintersDraw) {
  struct Case {
    const char* text;
    float size, x, y;
    Transform transform;
    int tolerance;
    double mean_tolerance;  // per byte over the canvas
  };
  // Half a pixel's shift moves a glyph edge by half its contrast, and the label is sharper for not being
  // resampled: far apart on a few edge bytes, below 1 on average.
  const Case cases[] = {
      {"Frames compose well", 144, 40, 300, Transform::from_scale(0.5624f, 0.5625f), 128, 1.0},
      {"Frames compose well", 144, 40, 300, Transform::from_scale(0.55f, 0.5625f), 0, 0},
      {"Ctrl+Shift+S", 108, 300, 200, Transform::from_scale(0.5f, 0.5f).post_translate(3.3f, 0.7f), 0, 0},
      {"cut at the edge", 144, -60, 120, Transform::from_translate(-37.6f, -11.2f), 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    auto draw = [&](bool painter) {
      Canvas canvas = Canvas::init_state(stripes(300, 180));
      canvas.transform = k.transform;
      if (painter) {
        QPainterPath all;
        all.addRect(-1e4, -1e4, 2e4, 2e4);
        canvas.clip_path(all, FillRule::NonZero);
      }
      draw_text(canvas, k.text, "sans", true, k.size, k.x, k.y, {1, 0.9f, 0.2f, 0.7f}, false, false, nullptr);
      return std::move(canvas).into_pixmap();
    };
    const Pixmap direct = draw(false), painted = draw(true), bare = stripes(300, 180);
    int worst = 0, drawn = 0;
    double mean = 0;
    for (std::size_t i = 0; i < direct.byte_size(); ++i) {
      const int d = std::abs(int{direct.data()[i]} - int{painted.data()[i]});
      worst = std::max(worst, d);
      mean += d;
      drawn += direct.data()[i] != bare.data()[i];
    }
    mean /= static_cast<double>(direct.byte_size());
    EXPECT_LE(worst, k.tolerance);
    EXPECT_LE(mean, k.mean_tolerance);
    EXPECT_GT(drawn, 500);
  }
}

// Eight threads drawing through one label cache at once get the bytes of a fresh draw.
TEST(TextLabels, ThreadsShareTheCache) {
  auto draw = [](TextRasterCache* cache) {
    Canvas canvas = *Canvas::create(320, 90);
    canvas.transform = Transform::from_scale(0.75f, 0.75f);
    for (const char* text : {"Ctrl+S", "Frames compose", "well"})
      draw_text(canvas, text, "sans", true, 60, 10, 80, {1, 1, 1, 0.5f}, false, false, cache);
    return std::move(canvas).into_pixmap();
  };
  const Pixmap fresh = draw(nullptr);
  TextRasterCache cache;
  std::vector<std::optional<Pixmap>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = draw(&cache); });
  for (auto& t : threads) t.join();
  for (const auto& r : results)
    EXPECT_TRUE(std::equal(fresh.data(), fresh.data() + fresh.byte_size(), r->data()));
  EXPECT_EQ(text_raster_stats(cache).entries, 3u);
}

}  // namespace
}  // namespace kestrova::render
