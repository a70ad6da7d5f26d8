// Freezing a real X server: overlays seen with xwininfo, frozen crops read back with ImageMagick, and
// the Space key sent with xdotool to the focused pattern window.

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/x_session.h"
#include "support/pattern.h"

namespace kestrova {
namespace {

using test::area_params;
using test::compare_with_pattern;
using test::decode_image;
using test::file_pattern_mismatch;
using test::run_command;
using test::XSession;

constexpr const char* kOverlay = "KestrovaFreezeOverlay";

// Two monitors with a 20-pixel hole between them.
const std::vector<test::MonitorSpec> kTwoMonitors = {{"left", 0, 0, 320, 240}, {"right", 340, 0, 300, 240}};

// Polls until `want` overlays exist (the Space listener acts without answering anyone).
bool wait_for_overlays(XSession& s, int want) {
  for (int i = 0; i < 100; ++i) {
    if (s.count_windows_named(kOverlay) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(FreezeScreen, CachedCapturesShowTheFrozenPicturesUntilRelease) {
  XSession s(640, 240, kTwoMonitors);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.call("freeze-screen", "freeze", nullptr)["result"], Json({{"frozen", true}}));
  EXPECT_EQ(s.count_windows_named(kOverlay), 2);
  ASSERT_TRUE(s.switch_pattern());

  // Straddling both monitors and the hole: one image, transparent in the hole.
  std::string frozen = s.path("frozen.png");
  Json r = s.call("screenshot", "capture-area", area_params(300, 20, 100, 30, frozen, true));
  ASSERT_EQ(r["result"], Json({{"path", frozen}, {"width", 100}, {"height", 30}})) << r.dump();
  auto image = decode_image(frozen);
  ASSERT_TRUE(image);
  EXPECT_EQ(compare_with_pattern(*image, 0, 300, 20, 0, 20), "");
  EXPECT_EQ(compare_with_pattern(*image, 0, 300, 20, 40, 100), "");
  for (int y = 0; y < 30; ++y)
    for (int x = 20; x < 40; ++x) ASSERT_EQ(image->at(x, y)[3], 0) << x << "," << y;

  // Partly outside every display: opaque inside, transparent outside.
  r = s.call("screenshot", "capture-area", area_params(620, 230, 40, 20, frozen, true));
  ASSERT_EQ(r["result"]["width"], 40) << r.dump();
  image = decode_image(frozen);
  ASSERT_TRUE(image);
  EXPECT_EQ(compare_with_pattern(*image, 0, 620, 230, 0, 20).substr(0, 15),
            "pixel (0, 10) i");  // row 10 is off screen
  EXPECT_EQ(image->at(25, 5)[3], 0);

  // Entirely off the frozen displays.
  r = s.call("screenshot", "capture-area", area_params(2000, 0, 10, 10, frozen, true));
  EXPECT_EQ(r["error"], Json({{"code", "CAPTURE_FAILED"},
                              {"message", "The capture area does not intersect the frozen displays"}}));

  EXPECT_EQ(s.call("freeze-screen", "release", nullptr)["result"], Json({{"frozen", false}}));
  EXPECT_EQ(s.count_windows_named(kOverlay), 0);
  std::string live = s.path("live.png");
  r = s.call("screenshot", "capture-area", area_params(10, 20, 100, 30, live, true));  // nothing frozen: live
  ASSERT_EQ(r["result"]["width"], 100) << r.dump();
  EXPECT_EQ(file_pattern_mismatch(live, 1, 10, 20), "");
}

TEST(FreezeScreen, ASecondFreezeReplacesTheFirstAndReleaseWithoutFreezeAnswers) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.call("freeze-screen", "release", nullptr)["result"], Json({{"frozen", false}}));
  EXPECT_EQ(s.call("freeze-screen", "freeze", Json::object())["result"], Json({{"frozen", true}}));
  ASSERT_TRUE(s.switch_pattern());
  EXPECT_EQ(s.call("freeze-screen", "freeze", Json::object())["result"], Json({{"frozen", true}}));
  EXPECT_EQ(s.count_windows_named(kOverlay), 1);
  // The second freeze photographed the screen with our first overlay gone: pattern 1, not the old picture.
  std::string path = s.path("second.png");
  ASSERT_EQ(s.call("screenshot", "capture-area", area_params(0, 0, 320, 240, path, true))["success"], true);
  EXPECT_EQ(file_pattern_mismatch(path, 1, 0, 0), "");
  // The overlay shows that second picture too (the server pixmap behind it is the first freeze's one,
  // refilled), whatever the screen beneath does now; a prewarm meanwhile leaves it alone.
  EXPECT_EQ(s.call("freeze-screen", "prewarm", nullptr)["result"], Json({{"prewarmed", true}}));
  ASSERT_TRUE(s.switch_pattern());
  std::string screen = s.path("screen.png");
  ASSERT_EQ(run_command({"import", "-window", "root", screen}, s.x().env()).exit_code, 0);
  EXPECT_EQ(file_pattern_mismatch(screen, 1, 0, 0), "");
  Json r = s.call("freeze-screen", "thaw", nullptr);
  EXPECT_EQ(r["error"], Json({{"code", "METHOD_NOT_FOUND"}, {"message", "Unknown method: thaw"}}));
}

TEST(FreezeScreen, SpaceReleasesTheFreezeAndStillReachesTheFocusedWindow) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  // A string is not a boolean: Space does nothing to this freeze.
  EXPECT_EQ(s.call("freeze-screen", "freeze", Json{{"watchSpaceKey", "true"}})["result"],
            Json({{"frozen", true}}));
  ASSERT_EQ(run_command({"xdotool", "key", "space"}, s.x().env()).exit_code, 0);
  EXPECT_EQ(s.pattern().read_line(), "key 65");
  EXPECT_EQ(s.count_windows_named(kOverlay), 1);

  EXPECT_EQ(s.call("freeze-screen", "freeze", Json{{"watchSpaceKey", true}})["result"],
            Json({{"frozen", true}}));
  ASSERT_EQ(run_command({"xdotool", "key", "a"}, s.x().env()).exit_code, 0);
  EXPECT_EQ(s.pattern().read_line(), "key 38");
  EXPECT_EQ(s.count_windows_named(kOverlay), 1);  // other keys leave it up
  ASSERT_EQ(run_command({"xdotool", "key", "space"}, s.x().env()).exit_code, 0);
  EXPECT_EQ(s.pattern().read_line(), "key 65");  // never swallowed
  EXPECT_TRUE(wait_for_overlays(s, 0));
  // The cache went with it: a cached capture is live again.
  ASSERT_TRUE(s.switch_pattern());
  std::string path = s.path("after-space.png");
  ASSERT_EQ(s.call("screenshot", "capture-area", area_params(0, 0, 50, 50, path, true))["success"], true);
  EXPECT_EQ(file_pattern_mismatch(path, 1, 0, 0), "");
  EXPECT_EQ(s.call("freeze-screen", "release", nullptr)["result"], Json({{"frozen", false}}));
}

TEST(FreezeScreen, WithoutADisplayNothingFreezesAndCapturesFail) {
  test::SubprocessOptions options;
  options.env = {{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
  test::Subprocess daemon({KESTROVA_BINARY, "--daemon"}, options);
  ASSERT_TRUE(daemon.read_line());  // system:ready
  daemon.write(
      R"({"id":"f","module":"freeze-screen","method":"freeze","params":{"watchSpaceKey":true}})"
      "\n"
      R"({"id":"c","module":"screenshot","method":"capture-area","params":{"x":0,"y":0,"width":5,"height":5,"path":"/nonexistent/x.png","cached":true}})"
      "\n");
  std::vector<std::string> lines{daemon.read_line().value_or(""), daemon.read_line().value_or("")};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(
      lines[0],
      R"({"id":"c","success":false,"error":{"code":"CAPTURE_FAILED","message":"The capture area is not on a connected display"}})");
  EXPECT_EQ(lines[1], R"({"id":"f","success":true,"result":{"frozen":false}})");
  daemon.close_stdin();
  EXPECT_EQ(daemon.wait(), 0);
}

TEST(FreezeScreen, AWindowsAlphaReachesTheFile) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  s.pattern().write("argb\n");
  auto line = s.pattern().read_line();
  ASSERT_TRUE(line && line->rfind("argb ", 0) == 0 && *line != "argb 0") << line.value_or("");
  const auto window = std::stoul(line->substr(5));

  // Live window capture: the window's own pixels, transparent where it is transparent.
  std::string path = s.path("window.png");
  Json r = s.call("screenshot", "capture-window", Json{{"windowId", window}, {"path", path}});
  ASSERT_EQ(r["result"], Json({{"path", path}, {"width", 40}, {"height", 30}})) << r.dump();
  auto image = decode_image(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->at(5, 5)[3], 0);
  EXPECT_EQ(std::vector<int>(image->at(30, 5), image->at(30, 5) + 4), (std::vector<int>{255, 0, 0, 255}));

  // Frozen crop of exactly the window: colours from the frozen picture, alpha from the window.
  ASSERT_EQ(s.call("freeze-screen", "freeze", nullptr)["result"]["frozen"], true);
  Json params = area_params(50, 60, 40, 30, path, true);
  params["windowId"] = window;
  ASSERT_EQ(s.call("screenshot", "capture-area", params)["success"], true);
  image = decode_image(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->at(5, 5)[3], 0);
  EXPECT_EQ(std::vector<int>(image->at(30, 5), image->at(30, 5) + 4), (std::vector<int>{255, 0, 0, 255}));
  // One pixel wider than the window: the alpha stays as the frozen frames give it.
  params["width"] = 41;
  ASSERT_EQ(s.call("screenshot", "capture-area", params)["success"], true);
  image = decode_image(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->at(5, 5)[3], 255);
}

}  // namespace
}  // namespace kestrova
