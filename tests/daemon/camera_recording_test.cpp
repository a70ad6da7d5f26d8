// The daemon (built with synthetic cameras) recording a private Xvfb with a camera track: camera.mov
// probed with ffprobe, camera.json read back, and a camera that fails costing only its own files.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/recorder_session.h"
#include "daemon/x_session.h"

namespace kestrova {
namespace {

using test::error_of;
using test::Lines;
using test::names_in;
using test::read_json;
using test::XSession;
using namespace std::chrono_literals;

// One webcam at 30 frames a second, its clock 2 s behind the monotonic one, failing as told. Tests that
// look at timing take small frames, which the encoder keeps up with on a loaded machine.
std::map<std::string, std::optional<std::string>> webcam(const std::string& fault = "", int after = 0,
                                                         int width = 1280, int height = 720) {
  Json camera{{"id", "usb-Synthetic_Webcam-video-index0"},
              {"name", "Synthetic Webcam"},
              {"formats", Json::array({Json::array({640, 480, 30, 1}), Json::array({width, height, 30, 1})})},
              {"clockOffset", -20'000'000},
              {"jitter", 10'000},
              {"fault", fault},
              {"faultAfterFrames", after}};
  return {{"KESTROVA_TEST_CAMERAS", Json::array({camera}).dump()}};
}

Json probe(const std::string& path, XSession& s) {
  auto r = test::run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,profile,width,height:format=duration", "-of", "json", path},
                             s.x().env());
  return r.exit_code == 0 ? Json::parse(r.out) : Json();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Json start_params(XSession& s, bool camera) {
  return Json{{"outputPath", s.path("recording.mov")},
              {"includeAudio", false},
              {"frameRate", 24},
              {"cameraEnabled", camera}};
}

TEST(CameraRecording, SwitchedOffAndOnGivesTwoSpans) {
  XSession s(640, 480, {}, webcam());
  ASSERT_TRUE(s.ok());
  Lines l(s);
  using Clock = std::chrono::steady_clock;
  const auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const auto start_sent = Clock::now();
  Json start = l.call("start", start_params(s, true));
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  const auto start_answered = Clock::now();
  std::this_thread::sleep_for(1s);  // a recorded second with the camera shown, not a wait
  EXPECT_EQ(error_of(l.call("setCamera", Json{{"enabled", false}})), "(success)");
  const auto hidden = Clock::now();
  std::this_thread::sleep_for(1s);  // a second hidden: the span the track must leave out
  const auto showing = Clock::now();
  EXPECT_EQ(error_of(l.call("setCamera", Json{{"enabled", true}})), "(success)");
  std::this_thread::sleep_for(1s);  // a second shown again
  Json stop = l.call("stop");
  ASSERT_TRUE(stop["success"].get<bool>()) << stop.dump();
  EXPECT_EQ(stop["result"]["cameraPath"], s.path("camera.mov"));
  EXPECT_EQ(names_in(s.dir()),
            (std::vector<std::string>{"camera.json", "camera.mov", "cursor.json", "recording.mov"}));

  Json video = probe(s.path("camera.mov"), s);
  ASSERT_FALSE(video.is_null());
  EXPECT_EQ(video["streams"][0]["codec_name"], "h264");
  EXPECT_EQ(video["streams"][0]["profile"], "High");
  EXPECT_EQ(video["streams"][0]["width"], 1280);
  EXPECT_EQ(video["streams"][0]["height"], 720);

  const std::string text = read_text(s.path("camera.json"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const Json meta = Json::parse(text)["meta"];
  EXPECT_EQ(meta["synced"], true);
  EXPECT_EQ(meta["frameRate"], 24);  // the recording's, not the camera's 30
  EXPECT_EQ(meta["deviceName"], "Synthetic Webcam");
  ASSERT_EQ(meta["visibleRanges"].size(), 2u) << meta.dump();
  const Json& spans = meta["visibleRanges"];
  // The first span opens at the first written frame, which is the sync offset.
  EXPECT_NEAR(spans[0]["start"].get<double>() * 1000, meta["syncOffsetMs"].get<double>(), 0.6);
  // Each switch took effect between its request and its answer; on the recording's clock that is no
  // later than (answer - start sent) and no earlier than (request - start answered). A span ends one
  // frame after its last frame, and starts at the first frame taken in, whose capture stamp can lie
  // before the switch: a frame on a quiet machine, more on a loaded one, but not back in the shown span.
  EXPECT_LE(spans[0]["end"].get<double>(), secs(hidden - start_sent) + 1.0 / 30 + 0.002);
  EXPECT_GE(spans[1]["start"].get<double>(), secs(showing - start_answered) - 0.5);
  EXPECT_GT(spans[1]["start"].get<double>(), spans[0]["end"].get<double>());
  EXPECT_DOUBLE_EQ(spans[1]["end"].get<double>(), meta["duration"].get<double>());
}

TEST(CameraRecording, ALateStartIsVisibleFromWhenItWasSwitchedOn) {
  XSession s(640, 480, {}, webcam("", 0, 320, 180));
  ASSERT_TRUE(s.ok());
  Lines l(s);
  // Each call's send and answer instants bound when the daemon acted on it, however loaded the machine.
  using Clock = std::chrono::steady_clock;
  const auto start_sent = Clock::now();
  ASSERT_TRUE(l.call("start", start_params(s, false))["success"].get<bool>());
  const auto start_answered = Clock::now();
  std::this_thread::sleep_for(1s);  // a second without the camera before it comes on
  const auto camera_sent = Clock::now();
  EXPECT_EQ(error_of(l.call("setCamera", Json{{"enabled", true}})), "(success)");
  const auto camera_answered = Clock::now();
  std::this_thread::sleep_for(1s);  // a second with it
  Json stop = l.call("stop");
  ASSERT_TRUE(stop["success"].get<bool>()) << stop.dump();
  const Json meta = read_json(s.path("camera.json"))["meta"];
  ASSERT_EQ(meta["visibleRanges"].size(), 1u) << meta.dump();
  // Shown from the first frame after the switch: no earlier than the request, no later than its answer
  // and one more frame (30 per second).
  const auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double start = meta["visibleRanges"][0]["start"].get<double>();
  EXPECT_GE(start, secs(camera_sent - start_answered) - 0.002);
  EXPECT_LE(start, secs(camera_answered - start_sent) + 1.0 / 30 + 0.002);
  EXPECT_NEAR(meta["syncOffsetMs"].get<double>(), start * 1000, 0.6);
}

// A camera that fails mid-recording (unplugged, or its reads failing) costs only what it has not
// recorded: the failure is said once on the daemon's stderr, the screen goes on with no error event,
// and at the stop camera.mov keeps the frames up to the failure, the screen video runs to the stop.
TEST(CameraRecording, AFailingCameraCostsOnlyWhatItHasNotRecorded) {
  struct Case {
    const char* fault;
    const char* said;
  };
  for (const Case& c : {Case{"removed",
                             "[recorder] Camera capture failed: No such device (0x00000013) "
                             "(CAPTURE_ERROR)\n"},
                        Case{"readFailure", "[recorder] Camera capture failed"}}) {
    SCOPED_TRACE(c.fault);
    // 30 frames at 30 a second: about a second of camera once the recording's first frame is in.
    XSession s(640, 480, {}, webcam(c.fault, 30, 320, 180));
    ASSERT_TRUE(s.ok());
    Lines l(s);
    ASSERT_TRUE(l.call("start", start_params(s, true))["success"].get<bool>());
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((said = s.daemon_stderr()).find("[recorder] ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      l.drain(100ms);
    }
    const double failed_at = l.call("status")["result"]["duration"].get<double>();
    std::this_thread::sleep_for(1500ms);  // the recording's length after the failure, not a wait
    EXPECT_EQ(l.call("status")["result"]["state"], "recording");
    Json stop = l.call("stop");
    ASSERT_EQ(error_of(stop), "(success)") << stop.dump();
    l.drain(300ms);
    EXPECT_EQ(l.count_events("screen-recorder:error"), 0);
    said = s.daemon_stderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(said.find("[recorder] "), said.rfind("[recorder] ")) << said;  // said once
    EXPECT_EQ(stop["result"]["cameraPath"], s.path("camera.mov"));
    EXPECT_EQ(names_in(s.dir()),
              (std::vector<std::string>{"camera.json", "camera.mov", "cursor.json", "recording.mov"}));

    const double duration = stop["result"]["duration"].get<double>();
    EXPECT_GT(duration, failed_at + 1.0);
    Json video = probe(s.path("recording.mov"), s);
    ASSERT_FALSE(video.is_null());
    EXPECT_EQ(video["streams"][0]["codec_name"], "h264");
    EXPECT_NEAR(std::stod(video["format"]["duration"].get<std::string>()), duration, 0.2);
    Json camera = probe(s.path("camera.mov"), s);
    ASSERT_FALSE(camera.is_null());
    EXPECT_EQ(camera["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(camera["streams"][0]["width"], 640);  // the camera's larger format
    const double kept = std::stod(camera["format"]["duration"].get<std::string>());
    EXPECT_GT(kept, 0.3);
    EXPECT_LE(kept, failed_at + 0.1);
    const Json meta = read_json(s.path("camera.json"))["meta"];
    EXPECT_NEAR(meta["duration"].get<double>(), kept, 0.1) << meta.dump();
  }
}

// A camera hidden before it gave the recording a frame has nothing to publish: the stop answers that,
// and the screen video and cursor file are still published, readable. The camera's reads stall after
// the frame the track's start waited for (before the recording's first), so no frame can slip in before
// the switch.
TEST(CameraRecording, ACameraHiddenFromItsStartCostsOnlyItsOwnFiles) {
  XSession s(640, 480, {}, webcam("blockingRead", 1, 320, 180));
  ASSERT_TRUE(s.ok());
  Lines l(s);
  ASSERT_TRUE(l.call("start", start_params(s, true))["success"].get<bool>());
  EXPECT_EQ(error_of(l.call("setCamera", Json{{"enabled", false}})), "(success)");
  std::this_thread::sleep_for(1s);  // the recording's length, not a wait for an event
  Json stop = l.call("stop");
  // The screen recording is published, so the stop succeeds and says the camera track is missing.
  EXPECT_EQ(error_of(stop), "(success)");
  EXPECT_EQ(stop["result"]["cameraTrackMissing"], true);
  EXPECT_FALSE(stop["result"]["cameraPath"].is_string());
  l.drain(300ms);
  EXPECT_EQ(l.count_events("screen-recorder:error"), 0);
  EXPECT_EQ(names_in(s.dir()), (std::vector<std::string>{"cursor.json", "recording.mov"}));
  Json video = probe(s.path("recording.mov"), s);
  ASSERT_FALSE(video.is_null());
  EXPECT_EQ(video["streams"][0]["codec_name"], "h264");
  EXPECT_EQ(video["streams"][0]["width"], 640);
  EXPECT_GT(std::stod(video["format"]["duration"].get<std::string>()), 0.5);
}

// media-devices lists the cameras of the daemon's back end.
TEST(CameraRecording, TheDeviceListShowsTheCamera) {
  XSession s(320, 240, {}, webcam());
  ASSERT_TRUE(s.ok());
  Json r = s.call("media-devices", "list", Json{{"kinds", Json::array({"camera"})}});
  ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
  EXPECT_EQ(r["result"].dump(),
            R"({"cameras":[{"id":"usb-Synthetic_Webcam-video-index0","label":"Synthetic Webcam"}],)"
            R"("defaultCameraId":"usb-Synthetic_Webcam-video-index0"})");
}

}  // namespace
}  // namespace kestrova
