// The pure rules of the text, timer and scroll captures: the recognition picture (sizes, the resampler
// and the sharpening on small fixtures, its file beside the capture), the countdown's placement and
// colours, and what a scroll capture asks for and tells.

#include <filesystem>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <QImage>

#include "app/capture/ocr_image.h"
#include "app/capture/scroll_capture_flow.h"
#include "app/capture/timer_capture.h"
#include "app/config/settings_config.h"
#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(OcrImage, RecognitionSizes) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  // Half the recognition size: the daemon doubles what it is handed, so a 200 x 100 capture is read at
  // 1300 x 650, and from 650 on the daemon's doubling alone enlarges.
  for (const Case& c : std::vector<Case>{{200, 100, 650, 325},
                                         {2000, 1000, 2000, 1000},  // never made smaller
                                         {1000, 500, 1000, 500},
                                         {650, 10, 650, 10},
                                         {100, 300, 217, 650},  // 216.67
                                         {3, 1, 650, 217},
                                         {1, 2600, 1, 2600},
                                         {0, 0, 1, 1},  // below 2 becomes 1
                                         {1, 1, 650, 650}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(ocr_target_size(c.w, c.h), std::make_pair(c.out_w, c.out_h));
  }
}

TEST(OcrImage, ResamplerKeepsFlatColourAndMeetsTheSize) {
  // A flat colour stays exactly itself at any size (the weights sum to one, edges repeat the border).
  std::vector<std::uint8_t> flat(7 * 5 * 3);
  for (std::size_t i = 0; i < flat.size(); i += 3) {
    flat[i] = 10;
    flat[i + 1] = 200;
    flat[i + 2] = 255;
  }
  const auto big = resize_rgb_lanczos3(flat.data(), 7, 5, 23, 17);
  ASSERT_EQ(big.size(), 23u * 17u * 3u);
  for (std::size_t i = 0; i < big.size(); i += 3) {
    ASSERT_EQ(big[i], 10);
    ASSERT_EQ(big[i + 1], 200);
    ASSERT_EQ(big[i + 2], 255);
  }
  // A black-white edge: monotone apart from Lanczos' ringing, which clamps at 0 and 255, and the two
  // sides keep their colours far from the edge.
  std::vector<std::uint8_t> edge(20 * 1 * 3);
  for (int x = 10; x < 20; ++x) edge[x * 3] = edge[x * 3 + 1] = edge[x * 3 + 2] = 255;
  const auto wide = resize_rgb_lanczos3(edge.data(), 20, 1, 80, 1);
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(wide[79 * 3], 255);
  EXPECT_LT(wide[38 * 3], 128);
  EXPECT_GT(wide[41 * 3], 128);
}

TEST(OcrImage, GreyAndSharpenedLikeTheRules) {
  // 1300 wide already: no resize. Rec. 601 luma of pure red, green and blue, then a flat area unchanged.
  std::vector<std::uint8_t> rgb(1300 * 4 * 3, 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 1300; ++x) {
      auto* p = &rgb[(y * 1300 + x) * 3];
      const int band = x / 400;  // red, green, blue, then black
      if (band < 3) p[band] = 255;
    }
  }
  const GreyImage grey = prepare_ocr_pixels(rgb.data(), 1300, 4);
  ASSERT_EQ(grey.width, 1300u);
  ASSERT_EQ(grey.height, 4u);
  EXPECT_EQ(grey.pixels[200], 76);   // round(0.299 * 255)
  EXPECT_EQ(grey.pixels[600], 150);  // round(0.587 * 255)
  EXPECT_EQ(grey.pixels[1000], 29);  // round(0.114 * 255)
  EXPECT_EQ(grey.pixels[1250], 0);
  // At the red-green step the unsharp mask pushes each side away from the other.
  EXPECT_LT(grey.pixels[399], 76);
  EXPECT_GT(grey.pixels[400], 150);
  // Within 1 of the blur nothing changes: a gentle ramp survives as it is.
  std::vector<std::uint8_t> ramp(1300 * 1 * 3);
  for (int x = 0; x < 1300; ++x)
    ramp[x * 3] = ramp[x * 3 + 1] = ramp[x * 3 + 2] = static_cast<std::uint8_t>(x / 6);
  const GreyImage smooth = prepare_ocr_pixels(ramp.data(), 1300, 1);
  for (int x = 2; x < 1298; ++x) ASSERT_EQ(smooth.pixels[x], x / 6) << x;
}

TEST(OcrImage, ProcessedFileBesideTheCaptureAndNeverOverAnother) {
  test::TempDir dir;
  const fs::path capture = dir.path() / "kestrova-ocr-1-2-3.png";
  QImage shot(200, 100, QImage::Format_RGB32);
  shot.fill(Qt::white);
  ASSERT_TRUE(shot.save(QString::fromStdString(capture.string()), "PNG"));

  const auto processed = prepare_ocr_image(capture);
  ASSERT_TRUE(processed.has_value());
  EXPECT_EQ(*processed, dir.path() / "kestrova-ocr-1-2-3-processed.png");
  const QImage read(QString::fromStdString(processed->string()));
  EXPECT_EQ(read.size(), QSize(650, 325));  // the daemon doubles it to 1300 x 650
  EXPECT_TRUE(read.isGrayscale());

  // A name that is taken is not written through; an undecodable capture gives nothing and leaves nothing.
  test::write_text_file(*processed, "someone else's");
  EXPECT_FALSE(prepare_ocr_image(capture).has_value());
  EXPECT_EQ(test::read_text_file(*processed), "someone else's");
  fs::remove(*processed);
  test::write_text_file(capture, "");
  EXPECT_FALSE(prepare_ocr_image(capture).has_value());
  EXPECT_FALSE(fs::exists(*processed));
  EXPECT_FALSE(processed_image_path(dir.path() / "").has_value());
}

TEST(TimerControl, Placement) {
  struct Case {
    const char* what;
    CaptureRect rect;
    double scale;
    std::int32_t origin_x, origin_y;
    std::optional<DeviceBounds> bounds;
    std::int32_t x, y;
  };
  const std::vector<Case> cases = {
      {"centred above", {100, 300, 400, 80}, 1.0, 0, 0, std::nullopt, 230, 228},
      {"scale 2: 280 x 104, margin 40", {100, 300, 400, 80}, 2.0, 0, 0, std::nullopt, 160, 156},
      {"top of the display, no bounds", {100, 0, 400, 80}, 1.0, 0, 0, std::nullopt, 230, 20},
      {"left of the display origin", {1920, 500, 60, 60}, 1.0, 1920, 0, std::nullopt, 1920, 428},
      {"clamped into bounds", {0, 0, 100, 50}, 1.0, 0, 0, DeviceBounds{0, 0, 640, 480}, 0, 20},
      {"right edge", {600, 300, 40, 40}, 1.0, 0, 0, DeviceBounds{0, 0, 640, 480}, 500, 228},
      {"second display", {1700, 900, 200, 100}, 1.0, 1600, 0, DeviceBounds{1600, 0, 400, 300}, 1730, 248},
      {"scale 0 counts as 0.01", {100, 300, 400, 80}, 0.0, 0, 0, std::nullopt, 300, 299},
      {"saturating",
       {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(), 10, 10},
       1.0,
       std::numeric_limits<std::int32_t>::min(),
       std::numeric_limits<std::int32_t>::min(),
       std::nullopt,
       std::numeric_limits<std::int32_t>::min(),
       std::numeric_limits<std::int32_t>::min() + 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayRegion region{c.rect, c.scale, c.origin_x, c.origin_y, std::nullopt};
    EXPECT_EQ(place_timer_control(region, c.bounds), std::make_pair(c.x, c.y));
  }
}

TEST(TimerControl, ColourTexts) {
  EXPECT_EQ(color_to_hex(QColor(255, 0, 0)), "#ff0000");
  EXPECT_EQ(color_to_hex(QColor(10, 11, 12, 40)), "#0a0b0c");  // alpha is not sent
  EXPECT_EQ(color_to_hex(QColor::fromHslF(0.5f, 1.0f, 0.5f)), "#00ffff");
}

TEST(ScrollCaptureRules, StartRequestFromTheSettings) {
  struct Case {
    const char* speed;
    double max_height;
    const char* sent_speed;
    std::int32_t sent_height;
  };
  for (const Case& c : std::vector<Case>{{"fast", 20000.4, "fast", 20000},
                                         {"Fast", 20000.5, "medium", 20001},
                                         {"slow", 0, "slow", 1},
                                         {"", -5, "medium", 1},
                                         {"medium", 1e12, "medium", 2147483647},
                                         {"slow", std::numeric_limits<double>::quiet_NaN(), "slow", 0}}) {
    SCOPED_TRACE(c.speed);
    SettingsConfig settings;
    settings.scroll_capture.auto_scroll_speed = c.speed;
    settings.scroll_capture.max_height = c.max_height;
    const Json params =
        scroll_start_request(DisplayRegion{{1, 2, 3, 4}, 1.5, 0, 0, 7u}, settings).to_params();
    EXPECT_EQ(params["autoScrollSpeed"], c.sent_speed);
    EXPECT_EQ(params["maxHeight"], c.sent_height);
    EXPECT_EQ(params["nativeControls"], true);
    EXPECT_FALSE(params.contains("boundaryOnly"));
    EXPECT_EQ(params["displayId"], 7);
  }
}

TEST(ScrollCaptureRules, ScrollEndedMessages) {
  const char* save = "A frame could not be captured. You can save the captured portion.";
  struct Case {
    Json data;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {{{"reason", "no-overlap"}},
       "The latest frame could not be aligned. You can save the captured portion."},
      {{{"reason", "page-changed"}, {"frameCount", 2}},
       "The page changed while scrolling, so it could not be joined. You can save the captured portion."},
      {{{"reason", "capture-error"}, {"frameCount", 0}},
       "The first frame could not be captured. Try auto-scroll again."},
      {{{"reason", "capture-error"}, {"frameCount", 3}}, save},
      {{{"reason", "capture-error"}}, save},
      {{{"reason", "capture-error"}, {"frameCount", "0"}}, save},
      {{{"reason", "input-error"}, {"frameCount", 0}}, "Auto Scroll could not send input."},
      {{{"reason", "input-error"}, {"frameCount", 1}},
       "Scrolling could not be continued. You can save the captured portion."},
      {{{"reason", "duplicate"}}, std::nullopt},
      {{{"reason", 5}}, std::nullopt},
      {Json(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.dump());
    EXPECT_EQ(scroll_ended_message(c.data), c.message);
  }
}

}  // namespace
}  // namespace kestrova
