// The real daemon recording a private Xvfb: the start checks in order, an area with a pause probed with
// ffprobe and read back with ffmpeg, a recorded window that closes, and the input-event files written
// from what xdotool does.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/recorder_session.h"
#include "daemon/x_session.h"
#include "support/pattern.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using test::Lines;
using test::names_in;
using test::read_json;
using test::XSession;
namespace fs = std::filesystem;

Json probe(const std::string& path, XSession& s) {
  auto r = test::run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,profile,width,height:format=duration", "-of", "json", path},
                             s.x().env());
  return r.exit_code == 0 ? Json::parse(r.out) : Json();
}

std::vector<double> packet_times(const std::string& path, XSession& s) {
  auto r = test::run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "packet=pts_time", "-of", "csv=p=0", path},
                             s.x().env());
  std::vector<double> out;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(std::stod(line));
  }
  return out;
}

TEST(ScreenRecorder, StartChecksThroughTheDaemon) {
  // No sound server: a start that asks for audio records the screen alone (tested with the audio).
  XSession s(320, 240, {}, {{"PULSE_SERVER", "unix:/nonexistent/kestrova-no-server"}});
  ASSERT_TRUE(s.ok());
  Lines l(s);
  const std::string out = s.path("recording.mov");
  struct Case {
    const char* name;
    Json params;
    std::string expect;
  };
  const Case cases[] = {
      {"no params", nullptr, "INVALID_PARAMS start requires params"},
      {"ios before a missing folder",
       Json{{"outputPath", "/nonexistent/dir/r.mov"}, {"iosDeviceId", "phone"}},
       "CONFIGURATION_ERROR iOS device recording is not supported on Linux"},
      {"bare file name", Json{{"outputPath", "recording.mov"}},
       "CONFIGURATION_ERROR outputPath parent directory does not exist"},
      {"display 2^31", Json{{"outputPath", out}, {"displayId", 2147483648u}},
       "INVALID_PARAMS displayId is outside the supported range"},
      {"display 2^31 with an area is not looked at",
       Json{{"outputPath", out},
            {"includeAudio", false},
            {"cameraEnabled", true},
            {"cameraDeviceId", "kestrova-no-such-camera"},
            {"displayId", 2147483648u},
            {"x", 0},
            {"y", 0},
            {"width", 64},
            {"height", 64}},
       "CONFIGURATION_ERROR "},
      {"excluded ids not a list", Json{{"outputPath", out}, {"excludedWindowIds", "abc"}}, "INVALID_PARAMS"},
      // Without that camera (or any camera, as in CI) the start fails on it and leaves nothing behind.
      {"a camera that is not there",
       Json{{"outputPath", out},
            {"includeAudio", false},
            {"cameraEnabled", true},
            {"cameraDeviceId", "kestrova-no-such-camera"}},
       "CONFIGURATION_ERROR "},
      {"unknown display", Json{{"outputPath", out}, {"includeAudio", false}, {"displayId", 9}},
       "CONFIGURATION_ERROR Display 9 was not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(l.call("start", c.params)).substr(0, c.expect.size()), c.expect);
  }
  EXPECT_EQ(names_in(s.dir()), std::vector<std::string>{});  // no partial file anywhere
  EXPECT_EQ(error_of(l.call("pause")), "INVALID_STATE Cannot pause: recorder is idle");
}

TEST(ScreenRecorder, AreaWithPause) {
  XSession s(1280, 800);
  ASSERT_TRUE(s.ok());
  Lines l(s);
  const std::string out = s.path("recording.mov");
  fs::create_directories(s.dir());
  const auto began = std::chrono::steady_clock::now();
  Json start = l.call("start", Json{{"outputPath", out},
                                    {"includeAudio", false},
                                    {"x", 40},
                                    {"y", 30},
                                    {"width", 1001},
                                    {"height", 601},
                                    {"frameRate", 30}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  EXPECT_EQ(start["result"]["state"], "recording");
  std::this_thread::sleep_for(1200ms);  // recorded time before the pause, which the file is held to
  Json pause = l.call("pause");
  ASSERT_TRUE(pause["success"].get<bool>()) << pause.dump();
  ASSERT_TRUE(s.switch_pattern());  // changes during the pause are not recorded as time
  std::this_thread::sleep_for(1000ms);  // paused time, which must not count
  ASSERT_TRUE(l.call("resume")["success"].get<bool>());
  std::this_thread::sleep_for(500ms);  // recorded time after the resume
  Json stop = l.call("stop");
  ASSERT_TRUE(stop["success"].get<bool>()) << stop.dump();
  l.drain(300ms);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double duration = stop["result"]["duration"].get<double>();
  EXPECT_GT(duration, 1.5);
  EXPECT_LT(duration, wall - 0.9);  // the second of pause is not in it
  // Each answer precedes its event.
  std::vector<std::string> expected_order = {
      "answer q1", "screen-recorder:started", "answer q2", "screen-recorder:paused",
      "answer q3", "screen-recorder:resumed", "answer q4", "screen-recorder:stopped"};
  EXPECT_EQ(l.order, expected_order);
  EXPECT_EQ(stop["result"]["keysPath"], nullptr);
  EXPECT_EQ(stop["result"]["cursorPath"], s.path("cursor.json"));

  Json info = probe(out, s);
  ASSERT_FALSE(info.is_null());
  const Json& stream = info["streams"][0];
  EXPECT_EQ(stream["codec_name"], "h264");
  EXPECT_EQ(stream["profile"], "High");
  EXPECT_EQ(stream["width"], 1000);
  EXPECT_EQ(stream["height"], 600);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), duration, 1.0 / 30 + 0.01);
  // The new pattern shows from the resume on: no frame between the pause's start and end.
  auto times = packet_times(out, s);
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(times.front(), 0.0);
  // The second picture was grabbed at the resume: it starts where the first second and a bit ended.
  EXPECT_GE(times[1], 1.1);
  EXPECT_LT(times[1], duration);
  // The frame at 1 s shows pattern 0 at the area's offset.
  const std::string png = s.path("frame.png");
  auto r = test::run_command(
      {"ffmpeg", "-v", "error", "-i", out, "-vf", "fps=30", "-ss", "1", "-frames:v", "1", png}, s.x().env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto image = test::decode_image(png);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 1000);
  double error = 0, shifted = 0;
  int n = 0;
  for (int y = 100; y < 500; y += 7) {
    for (int x = 100; x < 900; x += 11) {
      auto want = test::pattern_rgb(0, 40 + x, 30 + y);
      auto other = test::pattern_rgb(1, 40 + x, 30 + y);
      for (int c = 0; c < 3; ++c) {
        error += std::abs(int(image->at(x, y)[c]) - int(want[c]));
        shifted += std::abs(int(image->at(x, y)[c]) - int(other[c]));
      }
      ++n;
    }
  }
  EXPECT_LT(error / n, 30.0);  // chroma is subsampled; the two patterns differ by 128 in blue
  EXPECT_LT(error, shifted);
  fs::remove(png);
  EXPECT_EQ(names_in(s.dir()), (std::vector<std::string>{"cursor.json", "recording.mov"}));
  Json cursor = read_json(s.path("cursor.json"));
  EXPECT_EQ(cursor["recordingArea"], (Json{{"width", 1001}, {"height", 601}}));
  EXPECT_EQ(cursor["meta"]["duration"], duration);
}

// Display numbers are positions in the monitor list: display 2 is the right monitor, recorded alone.
TEST(ScreenRecorder, SecondOfTwoMonitors) {
  XSession s(1000, 600, {{"left", 0, 0, 600, 600}, {"right", 600, 100, 400, 300}});
  ASSERT_TRUE(s.ok());
  Lines l(s);
  const std::string out = s.path("recording.mov");
  Json start = l.call(
      "start", Json{{"outputPath", out}, {"includeAudio", false}, {"displayId", 2}, {"frameRate", 30}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  std::this_thread::sleep_for(800ms);  // the recording's length, not a wait for an event
  Json stop = l.call("stop");
  ASSERT_TRUE(stop["success"].get<bool>()) << stop.dump();
  Json info = probe(out, s);
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(info["streams"][0]["width"], 400);
  EXPECT_EQ(info["streams"][0]["height"], 300);
  const std::string png = s.path("frame.png");
  auto r = test::run_command({"ffmpeg", "-v", "error", "-i", out, "-frames:v", "1", png}, s.x().env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto image = test::decode_image(png);
  ASSERT_TRUE(image);
  double error = 0, left = 0;
  int n = 0;
  for (int y = 20; y < 280; y += 9) {
    for (int x = 20; x < 380; x += 13) {
      auto want = test::pattern_rgb(0, 600 + x, 100 + y);
      auto other = test::pattern_rgb(0, x, y);
      for (int c = 0; c < 3; ++c) {
        error += std::abs(int(image->at(x, y)[c]) - int(want[c]));
        left += std::abs(int(image->at(x, y)[c]) - int(other[c]));
      }
      ++n;
    }
  }
  EXPECT_LT(error / n, 30.0);
  EXPECT_LT(error, left);
}

TEST(ScreenRecorder, RecordedWindowCloses) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  Lines l(s);
  test::SubprocessOptions options;
  options.env = s.x().env();
  auto client =
      std::make_unique<test::Subprocess>(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, options);
  auto ready = client->read_line(20s);
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0);
  const auto window = std::stoul(ready->substr(6));
  Json start = l.call("start", Json{{"outputPath", s.path("recording.mov")},
                                    {"includeAudio", false},
                                    {"windowId", window},
                                    {"frameRate", 30}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  std::this_thread::sleep_for(500ms);  // the recording's length before its window goes, not a wait
  client->close_stdin();
  client->wait(10s);
  client.reset();
  l.drain(1000ms);
  EXPECT_EQ(l.count_events("screen-recorder:error"), 1);
  Json stop = l.call("stop");
  ASSERT_TRUE(stop["success"].get<bool>()) << stop.dump();
  EXPECT_EQ(l.count_events("screen-recorder:error"), 1);
  Json info = probe(s.path("recording.mov"), s);
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(info["streams"][0]["width"], 320);
  // A window that is gone before the start: refused, nothing left behind.
  fs::create_directory(s.path("again"));
  Json gone = l.call(
      "start",
      Json{{"outputPath", s.path("again/recording.mov")}, {"includeAudio", false}, {"windowId", window}});
  EXPECT_EQ(error_of(gone), "CONFIGURATION_ERROR The window to record is no longer open");
  EXPECT_EQ(names_in(s.dir()), (std::vector<std::string>{"again", "cursor.json", "recording.mov"}));
  EXPECT_EQ(names_in(s.path("again")), std::vector<std::string>{});
  for (const auto& e : l.events) {
    if (e["event"] == "screen-recorder:error") {
      EXPECT_EQ(e["data"].dump(), R"({"code":"TARGET_CLOSED","message":"The recorded window was closed"})");
    }
  }
}

void xdotool(XSession& s, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto r = test::run_command(args, s.x().env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(ScreenRecorder, InputEvents) {
  XSession s(1024, 768);
  ASSERT_TRUE(s.ok());
  Lines l(s);
  xdotool(s, {"mousemove", "300", "300"});
  Json start = l.call("start", Json{{"outputPath", s.path("recording.mov")},
                                    {"includeAudio", false},
                                    {"x", 100},
                                    {"y", 100},
                                    {"width", 800},
                                    {"height", 600},
                                    {"keyboardEnabled", true},
                                    {"frameRate", 30}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  xdotool(s, {"mousemove", "500", "400", "click", "1"});
  xdotool(s, {"key", "shift+a", "BackSpace", "Delete", "Caps_Lock", "Caps_Lock"});
  xdotool(s, {"click", "4", "click", "5"});
  xdotool(s, {"mousemove", "20", "2000"});
  xdotool(s, {"keydown", "x"});
  std::this_thread::sleep_for(1200ms);  // held past the auto-repeat delay: the repeats are checked
  xdotool(s, {"keyup", "x"});
  // The input thread sees the events a moment after xdotool has sent them, and nothing tells when: the
  // pause must come after them, or they are dropped as paused.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(l.call("pause")["success"].get<bool>());
  xdotool(s, {"mousemove", "600", "600", "click", "3"});
  std::this_thread::sleep_for(500ms);  // the paused click reaches the input thread before the resume
  ASSERT_TRUE(l.call("resume")["success"].get<bool>());
  Json stop = l.call("stop");
  ASSERT_TRUE(stop["success"].get<bool>()) << stop.dump();
  ASSERT_EQ(stop["result"]["keysPath"], s.path("keys.json"));

  Json cursor = read_json(s.path("cursor.json"));
  const Json& events = cursor["events"];
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0]["type"], "move");
  EXPECT_EQ(events[0]["cursor"], "arrow");
  EXPECT_NEAR(events[0]["x"].get<double>(), 0.25, 1e-9);
  int downs = 0, scrolls = 0, rights = 0;
  bool clamped = false;
  for (const auto& e : events) {
    if (e["type"] == "down" && e["button"] == "left") {
      ++downs;
      EXPECT_EQ(e["x"], 0.5);
      EXPECT_EQ(e["y"], 0.5);
    }
    if (e.contains("button") && e["button"] == "right") ++rights;
    if (e["type"] == "scroll") {
      EXPECT_EQ(e["scrollDelta"]["y"], scrolls == 0 ? 1.0 : -1.0);
      ++scrolls;
    }
    if (e["x"] == 0.0 && e["y"] == 1.0) clamped = true;
  }
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(scrolls, 2);
  EXPECT_EQ(rights, 0);  // clicked while paused
  EXPECT_TRUE(clamped);

  Json keys = read_json(s.path("keys.json"));
  EXPECT_EQ(keys["meta"]["platform"], "linux");
  std::vector<std::string> downs_seen;
  int x_downs = 0;
  for (const auto& e : keys["events"]) {
    if (e["type"] != "down") continue;
    if (e["key"] == "X") {
      ++x_downs;
      continue;
    }
    downs_seen.push_back(e["key"].get<std::string>() +
                         (e["modifiers"].empty() ? "" : "+" + e["modifiers"][0].get<std::string>()));
  }
  EXPECT_EQ(downs_seen, (std::vector<std::string>{"A+shift", "Delete", "ForwardDelete", "Key20", "Key20"}));
  EXPECT_GE(x_downs, 2);  // auto-repeat
  EXPECT_EQ(keys["events"][0]["keyCode"], 0x41);

  // Without keyboard recording there is no keys.json (in a folder of its own: side files are per folder).
  fs::create_directory(s.path("second"));
  Json again = l.call(
      "start",
      Json{{"outputPath", s.path("second/recording.mov")}, {"includeAudio", false}, {"frameRate", 30}});
  ASSERT_TRUE(again["success"].get<bool>()) << again.dump();
  xdotool(s, {"key", "b"});
  std::this_thread::sleep_for(200ms);  // room for a wrong keys file: none is the check
  Json stop2 = l.call("stop");
  ASSERT_TRUE(stop2["success"].get<bool>()) << stop2.dump();
  EXPECT_EQ(stop2["result"]["keysPath"], nullptr);
  EXPECT_FALSE(fs::exists(s.path("second/keys.json")));
  EXPECT_EQ(names_in(s.path("second")), (std::vector<std::string>{"cursor.json", "recording.mov"}));
}

}  // namespace
}  // namespace kestrova
