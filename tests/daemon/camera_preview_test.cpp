// "camera-preview" in the daemon built with synthetic cameras, on a private 1920x1080 Xvfb: the bubble as
// the X server lists it and its pixels read back with ImageMagick, dragged with xdotool.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/daemon_on_x.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBubble = "KestrovaCameraPreview";

// One webcam; `fault` as the synthetic cameras name them ("blockingRead": no frame ever arrives).
Json webcam(const std::string& id, const std::string& fault = "", int after = 0, bool fails_to_open = false) {
  return Json{{"id", id},
              {"name", "Webcam " + id},
              {"formats", Json::array({Json::array({1280, 720, 30, 1}), Json::array({640, 480, 30, 1})})},
              {"fault", fault},
              {"faultAfterFrames", after},
              {"failsToOpen", fails_to_open}};
}

std::map<std::string, std::string> cameras(const Json& list) {
  return {{"KESTROVA_TEST_CAMERAS", list.dump()}};
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};
Rgb rgb(const std::string& hex) {
  if (hex.size() != 7) return {-1, -1, -1};
  const long v = std::strtol(hex.c_str() + 1, nullptr, 16);
  return {static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
}

// The answer's error code, "(success)", or the whole answer when it is neither.
std::string error_code(const Json& answer) {
  if (!answer.is_object()) return answer.dump();
  if (answer.value("success", false)) return "(success)";
  const Json code = answer.value("/error/code"_json_pointer, Json());
  return code.is_string() ? code.get<std::string>() : answer.dump();
}
// The answers the newest request gives the ones it supersedes, depending on how far they got.
bool superseded(const Json& answer) {
  const Json error = answer.value("error", Json::object());
  return error == Json{{"code", "CAMERA_CANCELLED"}, {"message", "Camera preview was replaced"}} ||
         error == Json{{"code", "CAMERA_ERROR"}, {"message", "Camera preview was cancelled"}} ||
         error == Json{{"code", "CAMERA_ERROR"}, {"message", "Camera stopped before preview became visible"}};
}

bool visible(const Json& answer, bool want) {
  return answer.value("success", false) && answer["result"] == Json{{"visible", want}};
}

// Polls until the bubble is listed (mapped) as `want` says; its entry.
std::optional<test::ListedWindow> bubble_when(test::DaemonOnX& d, bool shown) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    auto listed = d.windows_named(kBubble);
    if (shown && listed.size() == 1) return listed[0];
    if (!shown && listed.empty()) return test::ListedWindow{};
  }
  return std::nullopt;
}

// Polls until the pixel's blue and green (the synthetic picture's x and y) are near `blue`, `green`.
bool picture_shows(test::DaemonOnX& d, int x, int y, int blue, int green) {
  Rgb got;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    got = rgb(d.pixel(x, y));
    if (std::abs(got.b - blue) <= 4 && std::abs(got.g - green) <= 4) return true;
  }
  ADD_FAILURE() << fmt::format("pixel ({}, {}) is {},{},{}; wanted blue {} green {}", x, y, got.r, got.g,
                               got.b, blue, green);
  return false;
}

// Before the first frame the bubble is already shown, black, at its default place, shaped round; a hide
// returns although the camera's read never ends.
TEST(CameraPreview, ShowsBlackBeforeTheFirstFrameAndHidesDuringAReadThatNeverEnds) {
  test::DaemonOnX d(1920, 1080, 0, KESTROVA_SESSION_DAEMON,
                    cameras(Json::array({webcam("cam", "blockingRead")})));
  ASSERT_TRUE(d.ok());
  const std::string corner_before = d.pixel(1618 + 5, 778 + 5);
  ASSERT_TRUE(visible(d.call("camera-preview", "show"), true));
  auto bubble = bubble_when(d, true);
  ASSERT_TRUE(bubble);
  EXPECT_EQ(bubble->wm_class, kBubble);
  EXPECT_EQ((std::array{bubble->x, bubble->y, bubble->width, bubble->height}),
            (std::array{1618, 778, 270, 270}));
  EXPECT_EQ(d.pixel(1618 + 135, 778 + 135), "#000000");
  EXPECT_EQ(d.pixel(1618 + 25, 778 + 135), "#000000");
  EXPECT_EQ(d.pixel(1618 + 5, 778 + 5), corner_before);  // outside the rounded square
  EXPECT_TRUE(visible(d.call("camera-preview", "hide"), false));
  EXPECT_TRUE(bubble_when(d, false));
  EXPECT_TRUE(d.windows_named(kBubble, true).empty());  // destroyed, not only hidden
}

// At 144 dpi every size grows by half: the window 405 x 405 at its default place, the picture 345 x 345
// at (30, 30), the rounded square's corners cut by 195 x 195 ellipses.
TEST(CameraPreview, ScalesWithTheDpiOfTheXResources) {
  test::DaemonOnX d(1920, 1080, 144, KESTROVA_SESSION_DAEMON, cameras(Json::array({webcam("cam")})));
  ASSERT_TRUE(d.ok());
  const int left = 1920 - 405 - 32, top = 1080 - 405 - 32;
  const std::string desktop = d.pixel(left + 30 + 8, top + 30 + 8);
  ASSERT_TRUE(visible(d.call("camera-preview", "show"), true));
  auto bubble = bubble_when(d, true);
  ASSERT_TRUE(bubble);
  EXPECT_EQ((std::array{bubble->x, bubble->y, bubble->width, bubble->height}),
            (std::array{left, top, 405, 405}));
  // The middle of the 345-pixel picture is the middle of the frame's 720 x 720 square at (280, 0).
  EXPECT_TRUE(picture_shows(d, left + 30 + 172, top + 30 + 172, (280 + 359) % 256, 359 % 256));
  // Picture rows and columns 0 and 344 are inside; just beyond them, and in the cut corner, is not.
  EXPECT_NE(d.pixel(left + 30, top + 30 + 172), desktop);
  EXPECT_NE(d.pixel(left + 30 + 344, top + 30 + 172), desktop);
  EXPECT_EQ(d.pixel(left + 30 + 8, top + 30 + 8), desktop);
  EXPECT_EQ(d.pixel(left + 28, top + 30 + 172), desktop);
  EXPECT_TRUE(visible(d.call("camera-preview", "hide"), false));
}

TEST(CameraPreview, ShowsTheFramesMiddleSquareMirroredOnAskAndMovesOnlyWithBothCoordinates) {
  test::DaemonOnX d(1920, 1080, 0, KESTROVA_SESSION_DAEMON, cameras(Json::array({webcam("cam")})));
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(visible(d.call("camera-preview", "show", Json{{"x", 200}, {"y", 100}}), true));
  auto bubble = bubble_when(d, true);
  ASSERT_TRUE(bubble);
  EXPECT_EQ((std::array{bubble->x, bubble->y}), (std::array{200, 100}));
  // The picture is 230 wide at (20, 20) from the 720 x 720 square at (280, 0) of the 1280 x 720 frame;
  // the synthetic picture's blue is x and its green y (modulo 256).
  const auto source_x = [](int px) { return (280 + (px * 720 + 360) / 230) % 256; };
  const auto source_y = [](int py) { return ((py * 720 + 360) / 230) % 256; };
  EXPECT_TRUE(picture_shows(d, 200 + 20 + 115, 100 + 20 + 115, source_x(115), source_y(115)));
  EXPECT_TRUE(picture_shows(d, 200 + 20 + 30, 100 + 20 + 115, source_x(30), source_y(115)));

  // The same show again keeps the camera and the place; with only x it does not move either.
  EXPECT_TRUE(visible(d.call("camera-preview", "show", Json{{"x", 900}}), true));
  bubble = bubble_when(d, true);
  ASSERT_TRUE(bubble);
  EXPECT_EQ((std::array{bubble->x, bubble->y}), (std::array{200, 100}));

  EXPECT_EQ(d.call("camera-preview", "update", Json{{"flipped", true}})["result"], (Json{{"updated", true}}));
  EXPECT_TRUE(picture_shows(d, 200 + 20 + 30, 100 + 20 + 115, source_x(229 - 30), source_y(115)));
  bubble = bubble_when(d, true);
  ASSERT_TRUE(bubble);
  EXPECT_EQ((std::array{bubble->x, bubble->y, bubble->width}), (std::array{200, 100, 270}));
  EXPECT_TRUE(visible(d.call("camera-preview", "hide"), false));
}

TEST(CameraPreview, OverlappingRequestsAnswerEachOneAndTheNewestWins) {
  test::DaemonOnX d(1920, 1080, 0, KESTROVA_SESSION_DAEMON,
                    cameras(Json::array({webcam("one"), webcam("two")})));
  ASSERT_TRUE(d.ok());
  // A hide while the show is on its way.
  const std::string show = d.send("camera-preview", "show", Json{{"deviceId", "one"}});
  const std::string hide = d.send("camera-preview", "hide");
  const Json shown = d.answer(show);
  EXPECT_TRUE(superseded(shown)) << shown.dump();
  EXPECT_TRUE(visible(d.answer(hide), false));
  EXPECT_TRUE(bubble_when(d, false));

  // Two quick shows, different devices and then the same one twice: the later wins each time.
  for (const auto& second : {"two", "one"}) {
    SCOPED_TRACE(second);
    const std::string first = d.send("camera-preview", "show", Json{{"deviceId", "one"}});
    const std::string next = d.send("camera-preview", "show", Json{{"deviceId", second}});
    const Json superseded_show = d.answer(first);
    EXPECT_TRUE(superseded(superseded_show)) << superseded_show.dump();
    EXPECT_TRUE(visible(d.answer(next), true));
    EXPECT_TRUE(bubble_when(d, true));
    EXPECT_TRUE(visible(d.call("camera-preview", "hide"), false));
  }
}

TEST(CameraPreview, ADragPublishesItsPlaceOnceAndAHideForgetsIt) {
  test::DaemonOnX d(1920, 1080, 0, KESTROVA_SESSION_DAEMON, cameras(Json::array({webcam("cam")})));
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(visible(d.call("camera-preview", "show", Json{{"x", 300}, {"y", 300}}), true));
  ASSERT_TRUE(bubble_when(d, true));
  ASSERT_EQ(d.run({"xdotool", "mousemove", "435", "435", "mousedown", "1", "mousemove", "500", "480",
                   "mousemove", "600", "520", "mousemove", "735", "535", "mouseup", "1"}),
            0);
  ASSERT_TRUE(d.wait_event("camera-preview:position-changed"));
  d.drain(500ms);
  const auto moved = d.events("camera-preview:position-changed");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].data, (Json{{"x", 600}, {"y", 400}}));
  auto bubble = bubble_when(d, true);
  ASSERT_TRUE(bubble);
  EXPECT_EQ((std::array{bubble->x, bubble->y}), (std::array{600, 400}));

  // An update without a new device keeps the dragged place; a hide forgets it.
  d.call("camera-preview", "update", Json{{"flipped", true}});
  EXPECT_TRUE(visible(d.call("camera-preview", "hide"), false));
  ASSERT_TRUE(visible(d.call("camera-preview", "show"), true));
  bubble = bubble_when(d, true);
  ASSERT_TRUE(bubble);
  EXPECT_EQ((std::array{bubble->x, bubble->y}), (std::array{1618, 778}));
}

TEST(CameraPreview, CameraFailuresAreToldOrEndTheBubbleSilently) {
  test::DaemonOnX d(1920, 1080, 0, KESTROVA_SESSION_DAEMON,
                    cameras(Json::array({webcam("gone", "removed", 15), webcam("busy", "", 0, true)})));
  ASSERT_TRUE(d.ok());
  // A size the camera does not deliver fails; no other size is tried. Letter case makes it 720p.
  Json refused = d.call("camera-preview", "show", Json{{"deviceId", "gone"}, {"resolution", "1080p"}});
  EXPECT_EQ(error_code(refused), "CAMERA_ERROR");
  EXPECT_EQ(refused["error"]["message"], "The camera cannot deliver 1920x1080 frames");
  EXPECT_TRUE(bubble_when(d, false));
  Json busy = d.call("camera-preview", "show", Json{{"deviceId", "busy"}});
  EXPECT_EQ(error_code(busy), "CAMERA_ERROR");
  EXPECT_NE(busy["error"]["message"].get<std::string>().find("busy"), std::string::npos) << busy.dump();

  // Unplugged while shown: the bubble goes without a word; the next show names the camera missing.
  ASSERT_TRUE(
      visible(d.call("camera-preview", "show", Json{{"deviceId", "gone"}, {"resolution", "1080P"}}), true));
  EXPECT_TRUE(bubble_when(d, false));
  Json missing = d.call("camera-preview", "show", Json{{"deviceId", "gone"}});
  EXPECT_EQ(error_code(missing), "CAMERA_ERROR");
  EXPECT_EQ(missing["error"]["message"], "The selected camera is no longer available");
}

// The red of the synthetic picture is its frame counter: a live bubble changes it, a stopped one not.
bool picture_moves(test::DaemonOnX& d, int x, int y) {
  const std::string first = d.pixel(x, y);
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(200ms)) {
    if (d.pixel(x, y) != first) return true;
  }
  return false;
}

Json recording(const test::TempDir& dir, const std::string& camera) {
  return Json{{"outputPath", (dir.path() / "recording.mp4").string()},
              {"includeAudio", false},
              {"frameRate", 24},
              {"cameraEnabled", true},
              {"cameraDeviceId", camera}};
}

// A recording's camera track takes the camera over while the bubble shows; handing it back before its
// track was tied to the screen reopens the preview's own camera, afterwards the last frame stays.
TEST(CameraPreview, ARecordingTakesTheCameraAndGivesItBack) {
  test::DaemonOnX d(640, 480, 0, KESTROVA_SESSION_DAEMON,
                    cameras(Json::array({webcam("one"), webcam("busy", "", 0, true)})));
  ASSERT_TRUE(d.ok());
  const int cx = 10 + 20 + 115, cy = 10 + 20 + 115;
  ASSERT_TRUE(
      visible(d.call("camera-preview", "show", Json{{"deviceId", "one"}, {"x", 10}, {"y", 10}}), true));
  ASSERT_TRUE(picture_shows(d, cx, cy, (280 + 360) % 256, 360 % 256));

  {
    SCOPED_TRACE("failing before synchronising");
    test::TempDir dir;
    Json failed = d.call("screen-recorder", "start", recording(dir, "busy"));
    if (failed.value("success", false)) d.call("screen-recorder", "stop");
    EXPECT_TRUE(bubble_when(d, true));
    EXPECT_TRUE(picture_moves(d, cx, cy));
  }
  {
    SCOPED_TRACE("synchronised");
    test::TempDir dir;
    ASSERT_TRUE(d.call("screen-recorder", "start", recording(dir, "one")).value("success", false));
    EXPECT_TRUE(picture_moves(d, cx, cy));  // the recording's frames
    ASSERT_TRUE(d.call("screen-recorder", "stop").value("success", false));
    d.drain(500ms);
    EXPECT_TRUE(bubble_when(d, true));
    const std::string last = d.pixel(cx, cy);
    std::this_thread::sleep_for(1s);  // room for a wrong new frame: a picture that stands is the check
    EXPECT_EQ(d.pixel(cx, cy), last);
    // The next show, even the same one, opens the camera again.
    EXPECT_TRUE(visible(d.call("camera-preview", "show", Json{{"deviceId", "one"}}), true));
    EXPECT_TRUE(picture_moves(d, cx, cy));
  }
}

// An explicit null "deviceId" in an update forgets the chosen camera (the first one serves); an absent
// one keeps it. "stuck" never delivers a frame, so its bubble stays black while "live" moves.
TEST(CameraPreview, UpdateClearsTheDeviceOnNullAndKeepsItWhenAbsent) {
  test::DaemonOnX d(640, 480, 0, KESTROVA_SESSION_DAEMON,
                    cameras(Json::array({webcam("live"), webcam("stuck", "blockingRead")})));
  ASSERT_TRUE(d.ok());
  const int cx = 10 + 20 + 115, cy = 10 + 20 + 115;
  ASSERT_TRUE(
      visible(d.call("camera-preview", "show", Json{{"deviceId", "stuck"}, {"x", 10}, {"y", 10}}), true));
  ASSERT_TRUE(bubble_when(d, true));
  EXPECT_EQ(d.pixel(cx, cy), "#000000");

  // A new resolution reopens the camera; without "deviceId" it is "stuck" again.
  EXPECT_EQ(d.call("camera-preview", "update", Json{{"resolution", "480p"}})["result"],
            (Json{{"updated", true}}));
  ASSERT_TRUE(bubble_when(d, true));
  std::this_thread::sleep_for(1500ms);  // room for a wrong camera picture: black that stays is the check
  EXPECT_EQ(d.pixel(cx, cy), "#000000");

  EXPECT_EQ(d.call("camera-preview", "update", Json{{"deviceId", nullptr}})["result"],
            (Json{{"updated", true}}));
  // 480p: the middle 480 x 480 square of 640 x 480 starts at x = 80.
  EXPECT_TRUE(picture_shows(d, cx, cy, (80 + 240) % 256, 240));
  EXPECT_TRUE(picture_moves(d, cx, cy));
  EXPECT_TRUE(visible(d.call("camera-preview", "hide"), false));
}

// While a recording holds the camera, a show only shows the recording's frames and a hide takes the
// window down at once; the camera stays the recording's, and nothing reopens once it ends.
TEST(CameraPreview, ShowAndHideDuringARecordingLeaveTheCameraToIt) {
  test::DaemonOnX d(640, 480, 0, KESTROVA_SESSION_DAEMON, cameras(Json::array({webcam("one")})));
  ASSERT_TRUE(d.ok());
  const int cx = 10 + 20 + 115, cy = 10 + 20 + 115;
  test::TempDir dir;
  ASSERT_TRUE(d.call("screen-recorder", "start", recording(dir, "one")).value("success", false));
  EXPECT_TRUE(
      visible(d.call("camera-preview", "show", Json{{"deviceId", "one"}, {"x", 10}, {"y", 10}}), true));
  ASSERT_TRUE(bubble_when(d, true));
  EXPECT_TRUE(picture_moves(d, cx, cy));  // the recording's frames: the camera could not be opened twice

  EXPECT_TRUE(visible(d.call("camera-preview", "hide"), false));
  EXPECT_TRUE(d.windows_named(kBubble, true).empty());  // destroyed, not only hidden
  // The recording's camera track went on: its file has the whole recording.
  std::this_thread::sleep_for(500ms);  // recording on after the hide, which the camera file must hold
  const Json stopped = d.call("screen-recorder", "stop");
  ASSERT_TRUE(stopped.value("success", false)) << stopped.dump();
  const Json camera_path = stopped.value("/result/cameraPath"_json_pointer, Json());
  ASSERT_TRUE(camera_path.is_string()) << stopped.dump();
  EXPECT_GT(std::filesystem::file_size(camera_path.get<std::string>()), 0u);
  d.drain(1s);
  EXPECT_TRUE(d.windows_named(kBubble, true).empty());
}

TEST(CameraPreview, ParamsAndMethodsAreChecked) {
  test::DaemonOnX d(640, 480, 0, KESTROVA_SESSION_DAEMON, cameras(Json::array()));
  ASSERT_TRUE(d.ok());
  struct Case {
    const char* method;
    Json params;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"show", Json{{"x", 1.5}}, "INVALID_PARAMS"},
      {"show", Json{{"flipped", "yes"}}, "INVALID_PARAMS"},
      {"update", Json{{"deviceId", 3}}, "INVALID_PARAMS"},
      {"setContentProtection", Json::object(), "INVALID_PARAMS"},
      {"setContentProtection", Json{{"enabled", 1}}, "INVALID_PARAMS"},
      {"Show", nullptr, "METHOD_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.params.dump()));
    EXPECT_EQ(error_code(d.call("camera-preview", c.method, c.params)), c.code);
  }
  // Without a window the flag waits for the next one; an update while hidden opens nothing.
  EXPECT_EQ(d.call("camera-preview", "setContentProtection", Json{{"enabled", true}})["result"],
            (Json{{"protected", true}}));
  EXPECT_EQ(d.call("camera-preview", "update", Json{{"deviceId", "x"}})["result"], (Json{{"updated", true}}));
  EXPECT_TRUE(d.windows_named(kBubble, true).empty());
  // No camera at all: the show says so.
  Json none = d.call("camera-preview", "show");
  EXPECT_EQ(none["error"]["message"], "No camera device found");
}

}  // namespace
}  // namespace kestrova
