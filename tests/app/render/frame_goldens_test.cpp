// Six composed scenes at 960×540 over frames ffmpeg makes, against stored PNGs: SSIM at least 0.995, no
// channel off by more than 8, and the same bytes whether one worker or many split the rows or the frame
// starts from leftover bytes.
// KESTROVA_UPDATE_GOLDENS=1 rewrites the goldens (look at them before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/render/frame_composer.h"
#include "app/video/frame_pixels.h"
#include "frame_test_kit.h"
#include "platform/thread/scoped_workers.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova::render {
namespace {

using namespace test_kit;

// One frame of an ffmpeg test source, read as raw BGRA as the decoder hands frames over, then RGBA.
Pixmap ffmpeg_frame(const std::string& source, std::uint32_t w, std::uint32_t h,
                    const std::filesystem::path& dir) {
  // The name joins the filter and the width, such as testsrc2960.bgra and testsrc21920.bgra, so
  // the two testsrc2 sizes don't overwrite each other. Two calls that differ only in height would
  // share a file.
  const std::string out = (dir / (source.substr(0, source.find('=')) + std::to_string(w) + ".bgra")).string();
  test::Subprocess ff({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       fmt::format("{}=size={}x{}:rate=30", source, w, h), "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "bgra", out});
  EXPECT_EQ(ff.wait(std::chrono::seconds(60)), 0) << ff.stderr_text();
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint8_t> bgra((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Pixmap p = *Pixmap::create(w, h);
  // Raw video has neither header nor row padding, so the file must hold exactly w * h * 4 bytes:
  // 960 * 540 * 4 = 2073600.
  EXPECT_EQ(bgra.size(), p.byte_size());
  swap_red_blue_opaque(bgra, std::span(p.data(), p.byte_size()));
  return p;
}

Json redact(double x, double y, double w, double h, const char* style) {
  return Json{{"type", "redact"}, {"id", "r"},   {"x", x},         {"y", y},
              {"width", w},       {"height", h}, {"style", style}, {"intensity", 6}};
}

CursorData pointer_track() {
  CursorData data;
  data.recording_area = {960, 540};
  data.events = {move(0, 0.3, 0.3), move(1, 0.45, 0.5), move(2, 0.6, 0.55, "down"), move(3, 0.62, 0.58)};
  return data;
}

struct Scene {
  // Also picks the stored picture, frame-plain-golden.png for "plain", so a renamed scene needs
  // its golden renamed too.
  const char* name;
  RenderInput input;
  double t;
  bool camera = false;
};

std::vector<Scene> scenes() {
  std::vector<Scene> list;
  list.push_back({"plain", input_of(960, 540), 1});

  RenderInput wall = input_of(960, 540);
  wall.state.wallpaper.enabled = true;
  wall.state.wallpaper.gradient = Json{{"id", "g"}, {"colors", {"#4f46e5", "#ec4899"}}, {"angle", 135}};
  wall.state.wallpaper.padding = 90;
  wall.state.wallpaper.corners = 24;
  wall.state.wallpaper.shadow = 80;
  wall.state.wallpaper.aspect_ratio = Json{{"width", 16}, {"height", 9}};
  list.push_back({"wallpaper", wall, 1});

  RenderInput device = input_of(960, 540);
  device.state.wallpaper.enabled = true;
  device.state.wallpaper.device_frame = true;
  // The positional form, id then colours then angle, where the wallpaper scene uses an object, so
  // both spellings get composed.
  device.state.wallpaper.gradient = Json::array({"g", {"#0ea5e9", "#22c55e", "#facc15"}, 90});
  device.state.wallpaper.padding = 60;
  device.state.wallpaper.shadow = 60;
  device.state.wallpaper.aspect_ratio = Json{{"width", 16}, {"height", 9}};
  list.push_back({"device", device, 1});

  RenderInput zoomed = wall;
  zoomed.cursor = pointer_track();
  zoomed.state.cursor_style.enabled = true;
  ZoomSegment z;
  z.id = "z";
  z.start_time = 0.5;
  z.end_time = 4;
  z.zoom_level = 2;
  // With the start at 0.5 this ends the transition at 1.5, which puts t = 1.0 at its middle.
  z.transition_in_duration = 1;
  zoomed.state.zoom_segments = {z};
  list.push_back({"zoom", zoomed, 1.0});  // halfway into the transition: 1.5×

  RenderInput overlays = input_of(1920, 1080);  // overlay text is sized for a full-size frame
  overlays.state.camera_segments = {{"c", 0, 10}};
  overlays.state.camera_style.size = "large";
  overlays.subtitles = SubtitleData{};
  // At the scene's t = 1.2 the middle word, 1.0 to 1.4, is the current one, with one word before
  // it and one still to come.
  overlays.subtitles->segments = {
      {0.5, 3, "", std::vector<SubtitleWord>{{"Frames", 0.5, 0.9}, {"compose", 1.0, 1.4}, {"well", 1.6, 2}}}};
  overlays.state.subtitle_style = {true, "small", "bottom", "dark", 0.9};
  overlays.keyboard = KeyboardData{};
  overlays.keyboard->meta.platform = "linux";
  KeyboardKeyEvent ctrl_s;
  ctrl_s.timestamp = 0.9;
  ctrl_s.key = "s";
  ctrl_s.modifiers = {"control", "shift"};
  ctrl_s.type = "down";
  KeyboardKeyEvent esc = ctrl_s;
  esc.timestamp = 1.0;
  esc.key = "Escape";
  esc.modifiers = {"meta"};
  overlays.keyboard->events = {ctrl_s, esc};
  overlays.state.keyboard_style = {true, 2, "bottom-center", "small", 0.75};
  list.push_back({"overlays", overlays, 1.2, true});

  RenderInput drawn = input_of(1920, 1080);
  // The drawing's own canvas is 960x540 over a 1920x1080 video, so coordinates double on the full
  // frame and halve again in the 960x540 output: the blur at x 80 ends up at 80.
  drawn.state.drawing_segments.push_back(
      {"d",
       0,
       5,
       960,
       540,
       {redact(80, 80, 300, 160, "blur"), redact(500, 260, 320, 200, "pixelate"),
        Json{{"type", "arrow"},
             {"id", "a"},
             {"points", {420, 120, 560, 240}},
             {"stroke", "#ff3b30"},
             {"strokeWidth", 6}}}});
  list.push_back({"drawings", drawn, 1});
  return list;
}

double ssim_of(const std::string& a, const std::string& b) {
  // The ssim filter reports its score in the log on stderr, so the level must stay at info; the
  // error level used for making frames would drop it.
  test::Subprocess ff(
      {"/usr/bin/ffmpeg", "-v", "info", "-nostats", "-i", a, "-i", b, "-lavfi", "ssim", "-f", "null", "-"});
  ff.read_rest(std::chrono::seconds(60));
  ff.wait(std::chrono::seconds(60));
  const std::string text = ff.stderr_text();
  const auto at = text.find("All:");
  // stod stops at the first character after the number. A run that logs no summary counts as 0 and
  // so fails the 0.995 check.
  return at == std::string::npos ? 0 : std::stod(text.substr(at + 4));
}

TEST(FrameGoldens, SixScenes) {
  test::TempDir dir;
  const Pixmap bars = ffmpeg_frame("testsrc2", 960, 540, dir.path());
  const Pixmap big = ffmpeg_frame("testsrc2", 1920, 1080, dir.path());
  const Pixmap face = ffmpeg_frame("smptebars", 320, 240, dir.path());
  for (Scene& scene : scenes()) {
    SCOPED_TRACE(scene.name);
    const Pixmap& video = scene.input.video_width > 1000 ? big : bars;
    const FrameSources sources{video.view(), scene.camera ? face.view() : PixmapView{}};
    // `stale`: the frame is drawn over a buffer of leftover bytes, as a recycled frame or fresh memory
    // holds them; every pixel must still be painted.
    auto render = [&](unsigned workers, bool stale = false) {
      // Holds until the lambda returns, so it covers the compose call below; it must stay a named
      // variable.
      platform::ParallelismOverride threads(workers);
      // A new composer each time, so that no layer kept from an earlier render hides a difference.
      FrameComposer c = composer_of(scene.input);
      if (stale) c.recycle(solid(960, 540, {0x5a, 0xc3, 0x17, 0x99}));
      return compose_frame_at_size(c, scene.t, sources, 960, 540);
    };
    // Each of the other two differs from the first in one thing only, the worker count or the
    // leftover bytes, so a mismatch points to its cause.
    const auto one = render(1), many = render(8), over_stale = render(1, true);
    ASSERT_TRUE(one && many && over_stale);
    EXPECT_EQ(one->pixels, many->pixels);
    EXPECT_EQ(one->pixels, over_stale->pixels);

    const std::string ours = (dir.path() / (std::string(scene.name) + ".pam")).string();
    {
      // The inner block closes the stream, which flushes the file before convert reads it.
      std::ofstream out(ours, std::ios::binary);
      out << "P7\nWIDTH 960\nHEIGHT 540\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
      out.write(reinterpret_cast<const char*>(one->pixels.data()),
                static_cast<std::streamsize>(one->pixels.size()));
    }
    const std::string ours_png = (dir.path() / (std::string(scene.name) + ".png")).string();
    test::Subprocess to_png({"/usr/bin/convert", ours, "-strip", ours_png});
    ASSERT_EQ(to_png.wait(std::chrono::seconds(60)), 0) << to_png.stderr_text();
    const std::string golden = std::string(KESTROVA_RENDER_FIXTURES) + "/frame-" + scene.name + "-golden.png";
    // Any value turns this on, even an empty one. The copy comes before the comparison, so an
    // updating run measures the frame against its own PNG and can't show a regression.
    if (std::getenv("KESTROVA_UPDATE_GOLDENS"))
      std::filesystem::copy_file(ours_png, golden, std::filesystem::copy_options::overwrite_existing);

    const auto stored = decode_image_file(golden);
    ASSERT_TRUE(stored) << golden;
    const auto stored_rgba = pixmap_to_rgba(image_to_pixmap(*stored)->pixmap);
    ASSERT_EQ(stored_rgba.pixels.size(), one->pixels.size());
    int worst = 0;
    for (std::size_t i = 0; i < one->pixels.size(); ++i)
      worst = std::max(worst, std::abs(int{one->pixels[i]} - int{stored_rgba.pixels[i]}));
    // The two limits complement each other: one channel off by 9 fails here though it hardly moves
    // the SSIM, while a small error spread over the frame can pass here and lower the SSIM.
    EXPECT_LE(worst, 8);
    EXPECT_GE(ssim_of(golden, ours_png), 0.995);
  }
}

}  // namespace
}  // namespace kestrova::render
