// The numbers of an export: frame rate and period, frame count, MP4 and GIF sizes, bitrate, file name.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/video/export_rules.h"

namespace kestrova {
namespace {

// Checks the arithmetic behind an export by feeding literal inputs to the rule functions and
// comparing the results exactly. Each test walks a table of cases, so a failure names its input
// through the streamed value or the trace. The rules are plain calls with no state between them,
// and the tests can run in any order. Much of the tables is edge input: unreadable text, zero,
// negative, non-finite and overflowing values, which must end in a fallback or a bound.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Text that is not wholly a number falls back to 60, and so does 4294967296, one past the 32-bit
// range. A single leading plus is accepted. "0" does parse, as 0, so the parser alone does not
// promise a usable rate.
TEST(ExportRules, FrameRateText) {
  const struct {
    const char* text;
    std::uint32_t rate;
  } cases[] = {{"30", 30},         {"+24", 24}, {"", 60},
               {"-", 60},          {"+", 60},   {"-5", 60},
               {"30fps", 60},      {" 30", 60}, {"4294967295", 4294967295u},
               {"4294967296", 60}, {"++5", 60}, {"0", 0}};
  for (const auto& c : cases) EXPECT_EQ(parse_frame_rate(c.text), c.rate) << '"' << c.text << '"';
  // The settings' rate is raised to at least 1 here, so that a frame count or period built on it
  // has no zero rate.
  EXPECT_EQ(export_frame_rate(ExportSettings{.frame_rate = "0"}), 1u);
  EXPECT_EQ(export_frame_rate(ExportSettings{.frame_rate = "25"}), 25u);
}

// Rates above 240 are held at 240, while zero, negative and non-finite ones take the period of 60
// per second. The comparison is exact, so the division has to be done in double as in the table.
TEST(ExportRules, FramePeriod) {
  const struct {
    double rate;
    double seconds;
  } cases[] = {{30, 1.0 / 30}, {500, 1.0 / 240}, {240, 1.0 / 240}, {0, 1.0 / 60},
               {-1, 1.0 / 60}, {kInf, 1.0 / 60}, {kNaN, 1.0 / 60}};
  for (const auto& c : cases) EXPECT_EQ(frame_interval(c.rate).count(), c.seconds) << c.rate;
}

// Partial frames round up: 10.01 s at 30 is 300.3 frames, so 301. The 4e-7 s case would also round
// up if the length were not first brought to whole microseconds. Lengths of zero or less and NaN
// still give one frame, and a product too large for 64 bits stops at the maximum.
TEST(ExportRules, FrameCountCoversTheWholeLength) {
  const struct {
    double length;
    std::uint32_t fps;
    std::uint64_t frames;
  } cases[] = {
      {10.0, 30, 300},
      {10.01, 30, 301},                                               // a final part gets a frame
      {10.0 + first_frame_hold(30, FirstFrameCard::Shown), 30, 301},  // the card's frame
      {10.0 + 4e-7, 30, 300},                                         // under half a microsecond
      {0, 30, 1},
      {-5, 30, 1},
      {kNaN, 30, 1},
      {1e30, 60, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(export_frame_count(c.length, c.fps), c.frames) << c.length;
  EXPECT_EQ(first_frame_hold(30, FirstFrameCard::Absent), 0);
}

// The preset sets the height and the width follows the canvas's shape. For 3440x1440 at "4k" that
// gives 5160x2160; cutting the width to 4096 gives a height of 1714.6, which ends at 1714. An
// "original" size is only made even and held to 4096 a side, with 2 as the smallest side.
TEST(ExportRules, Mp4SizeEvenAndWithinTheEncodersLimits) {
  const struct {
    FrameSize canvas;
    const char* resolution;
    FrameSize out;
  } cases[] = {
      {{2560, 1440}, "1080p", {1920, 1080}},
      {{1366, 768}, "720p", {1282, 720}},  // 1280.625 rounds to 1281, made even upwards
      {{3440, 1440}, "4k", {4096, 1714}},  // wider than 4096
      {{1920, 1080}, "4k", {3840, 2160}},  // exactly the pixel limit's neighbourhood, within it
      {{1920, 1080}, "480p", {854, 480}},
      {{1921, 1081}, "original", {1922, 1082}},
      {{1, 1}, "original", {2, 2}},
      {{100000, 1}, "original", {4096, 2}},
      {{1, 4294967295u}, "original", {2, 4096}},  // an odd side at the top of the range does not wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.canvas.width << "x" << c.canvas.height << " " << c.resolution);
    EXPECT_EQ(mp4_output_size(c.canvas, c.resolution), c.out);
  }
}

// Unlike MP4, a preset here limits the width: 1920x1080 at "480p" gives 854, and 854 * 1080 / 1920
// = 480.4 gives 480 rows. "4k" ends at the same 1280 as "720p", and a canvas narrower than the
// limit is not enlarged.
TEST(ExportRules, GifSizeCapsTheWidth) {
  const struct {
    FrameSize canvas;
    const char* resolution;
    FrameSize out;
  } cases[] = {
      {{2560, 1440}, "4k", {1280, 720}},        {{800, 600}, "1080p", {800, 600}},
      {{2560, 1440}, "1080p", {1920, 1080}},    {{1920, 1080}, "480p", {854, 480}},
      {{3000, 1}, "720p", {1280, 1}},            // never below one row
      {{1001, 1001}, "original", {1001, 1001}},  // no rounding to even
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.canvas.width << "x" << c.canvas.height << " " << c.resolution);
    EXPECT_EQ(gif_output_size(c.canvas, c.resolution), c.out);
  }
}

// Bits grow with width * height * rate: 1920 * 1080 * 60 is 124416000, and 0.165 of that is
// 20528640. An opened camera track adds 0.0075 per pixel, giving 21461760. A preset name that is
// not known counts as "studio", whose upper bound is 100000000.
TEST(ExportRules, BitrateFollowsThePresetWithinItsBounds) {
  const struct {
    FrameSize size;
    std::uint32_t fps;
    const char* preset;
    CameraTrack camera;
    std::uint32_t bits;
  } cases[] = {
      {{1920, 1080}, 30, "web", CameraTrack::Absent, 1'916'006},
      {{1920, 1080}, 60, "studio", CameraTrack::Absent, 20'528'640},
      {{1920, 1080}, 60, "anything", CameraTrack::Absent, 20'528'640},
      {{1920, 1080}, 60, "studio", CameraTrack::Opened, 21'461'760},
      {{640, 480}, 30, "social", CameraTrack::Absent, 8'000'000},     // raised to the lower bound
      {{3840, 2160}, 60, "web-low", CameraTrack::Absent, 1'500'000},  // cut to the upper bound
      {{7680, 4320}, 60, "studio", CameraTrack::Absent, 100'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.preset << " " << c.size.width << "x" << c.size.height << "@"
                                    << c.fps);
    EXPECT_EQ(mp4_bitrate(c.size, c.fps, c.preset, c.camera), c.bits);
  }
}

// A path inside a .kestrova folder is named after that folder and placed beside it, so the inner
// file's name is dropped. The format is matched exactly, which is why "GIF" gives an .mp4 name. A
// bare file name gets "./" as its folder.
TEST(ExportRules, DefaultFileSitsBesideTheProject) {
  const struct {
    const char* path;
    const char* format;
    const char* out;
  } cases[] = {
      {"/home/u/Videos/Demo.kestrova", "mp4", "/home/u/Videos/Demo-exported.mp4"},
      {"/home/u/Videos/Demo.kestrova/recording.mov", "gif", "/home/u/Videos/Demo-exported.gif"},
      {"/r/clip.mov", "gif", "/r/clip-exported.gif"},
      {"/r/clip.mov", "GIF", "/r/clip-exported.mp4"},
      {"clip.mov", "mp4", "./clip-exported.mp4"},
      {"Demo.kestrova", "mp4", "./Demo-exported.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_export_path(c.path, c.format).string(), c.out) << c.path;
}

}  // namespace
}  // namespace kestrova
