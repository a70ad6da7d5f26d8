// The camera track over the synthetic camera: real worker threads, the real H.264 writer, files read
// back with ffprobe. The clock is the real monotonic one, so the recording is driven in real time.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "daemon/camera/camera_recorder.h"
#include "platform/camera/synthetic_camera.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using platform::SyntheticCamera;
using platform::SyntheticCameraFault;

SyntheticCamera webcam() {
  return {{"usb-Synthetic_HD_Webcam-video-index0", "HD Webcam", ""},
          {{640, 480, 30, 1}, {1280, 720, 30, 1}, {1920, 1080, 30, 1}},
          /*clock_offset=*/-3'000'000'000,
          /*jitter=*/20'000};
}

std::int64_t now_100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

Json probe(const fs::path& path) {
  auto r = test::run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,profile,width,height,nb_read_frames:format=duration",
                              "-count_frames", "-of", "json", path.string()});
  return r.exit_code == 0 ? Json::parse(r.out) : Json();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the published names may remain: no staged file is ever left behind.
using test::names_in;

// How long before a switch a frame that is taken in after it may have been captured: one frame on a
// quiet machine, more when the camera's thread waits for a processor.
constexpr double kLateTakeIn = 0.5;

void sleep_ms(int ms) {
  // Time on the screen's clock between the switches the test makes: what the spans are held to.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(CameraRecorder, RecordsH264OnTheScreensClockWithTheVisibleSpans) {
  test::TempDir dir;
  auto backend = std::make_shared<platform::SyntheticCameraBackend>(std::vector{webcam()});
  auto recorder = CameraRecorder::start({dir.path().string(), std::nullopt, "hd webcam", 60, true}, backend);
  ASSERT_TRUE(recorder) << recorder.error().message;
  sleep_ms(200);  // frames queue before the screen's first frame
  const std::int64_t anchor = now_100ns();
  ASSERT_TRUE((*recorder)->synchronize({133'000'000'000'000'000ULL, 0, anchor}));
  EXPECT_EQ((*recorder)->synchronize({}).error().message, "Camera is already synchronized");
  // Instants on the track's clock (seconds since the anchor) that bound when each switch took effect.
  const auto since_anchor = [&] { return static_cast<double>(now_100ns() - anchor) / 1e7; };
  sleep_ms(1000);
  ASSERT_TRUE((*recorder)->set_enabled(false));
  const double hidden_by = since_anchor();
  sleep_ms(1000);
  const double shown_after = since_anchor();
  ASSERT_TRUE((*recorder)->set_enabled(true));
  sleep_ms(500);
  ASSERT_TRUE((*recorder)->pause());
  sleep_ms(300);
  ASSERT_TRUE((*recorder)->resume());
  sleep_ms(500);
  EXPECT_FALSE((*recorder)->poll_health());
  auto assets = (*recorder)->finish(0);
  ASSERT_TRUE(assets) << assets.error().message;
  ASSERT_EQ(assets->size(), 2u);
  EXPECT_EQ((*assets)[0].final_path, (dir.path() / "camera.mov").string());
  EXPECT_EQ((*assets)[1].staged, (dir.path() / ".camera.kestrova-partial.json").string());
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".camera.kestrova-partial.json", ".camera.kestrova-partial.mp4"}));

  const Json video = probe((*assets)[0].staged);
  ASSERT_TRUE(video.contains("streams")) << "ffprobe could not read the camera video";
  const Json& stream = video["streams"][0];
  EXPECT_EQ(stream["codec_name"], "h264");
  EXPECT_EQ(stream["profile"], "High");
  EXPECT_EQ(stream["width"], 1280);
  EXPECT_EQ(stream["height"], 720);

  const std::string text = read_text((*assets)[1].staged);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const Json file = Json::parse(text);
  EXPECT_EQ(file["videoFile"], "camera.mov");
  const Json& meta = file["meta"];
  EXPECT_EQ(meta["deviceId"], "usb-Synthetic_HD_Webcam-video-index0");
  EXPECT_EQ(meta["deviceName"], "HD Webcam");
  EXPECT_EQ(meta["frameRate"], 60);  // the recording's rate, not the camera's 30
  EXPECT_EQ(meta["synced"], true);
  EXPECT_EQ(meta["startTime"].get<std::string>().substr(0, 4), "2022");
  // The file covers the whole track from its start, however late the first frame came, so the camera
  // plays in step with the screen.
  EXPECT_NEAR(std::stod(video["format"]["duration"].get<std::string>()), meta["duration"].get<double>(),
              0.002);
  ASSERT_EQ(meta["visibleRanges"].size(), 2u);
  const Json& spans = meta["visibleRanges"];
  // The first written frame opens the first span; it comes with the frames queued before the anchor or
  // the next one after it.
  EXPECT_NEAR(meta["syncOffsetMs"].get<double>(), spans[0]["start"].get<double>() * 1000, 0.6);
  EXPECT_GE(meta["syncOffsetMs"].get<double>(), 0.0);
  // A span ends one frame after its last frame; frames carry their stamps, however late they are encoded.
  const double frame = 1.0 / 30, jitter = 0.002;
  EXPECT_LT(spans[0]["start"].get<double>(), spans[0]["end"].get<double>());
  EXPECT_LE(spans[0]["end"].get<double>(), hidden_by + frame + jitter);
  // The first frame taken in after the switch carries its capture stamp, which on a loaded machine can
  // lie some way before the switch, though never back inside the first span.
  EXPECT_GE(spans[1]["start"].get<double>(), shown_after - kLateTakeIn);
  EXPECT_GT(spans[1]["start"].get<double>(), spans[0]["end"].get<double>());
  EXPECT_LT(spans[1]["start"].get<double>(), spans[1]["end"].get<double>());
  EXPECT_DOUBLE_EQ(spans[1]["end"].get<double>(), meta["duration"].get<double>());
}

// A track that fails keeps the frames it wrote; one that never shows a frame costs only its own files.
TEST(CameraRecorder, FailuresLeaveNoStagedFiles) {
  {
    SCOPED_TRACE("a read failure mid-recording");
    test::TempDir dir;
    SyntheticCamera camera = webcam();
    camera.formats = {{320, 180, 30, 1}};  // small frames keep up even on a loaded machine
    camera.fault = SyntheticCameraFault::Removed;
    camera.fault_after_frames = 20;
    auto recorder =
        CameraRecorder::start({dir.path().string(), {}, {}, 30, true},
                              std::make_shared<platform::SyntheticCameraBackend>(std::vector{camera}));
    ASSERT_TRUE(recorder) << recorder.error().message;
    ASSERT_TRUE((*recorder)->synchronize({1, 0, now_100ns()}));
    std::optional<ModuleError> health;
    for (int i = 0; i < 1500 && !health; ++i, sleep_ms(20)) health = (*recorder)->poll_health();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->code, "CAPTURE_ERROR");
    EXPECT_EQ(health->message, "Camera capture failed: No such device (0x00000013)");
    EXPECT_TRUE((*recorder)->pause());         // the stopped track stays as it was
    EXPECT_FALSE((*recorder)->poll_health());  // reported once
    auto finished = (*recorder)->finish(0);
    ASSERT_TRUE(finished) << finished.error().message;
    ASSERT_EQ(finished->size(), 2u);
    EXPECT_EQ((*finished)[0].final_path, (dir.path() / "camera.mov").string());
  }
  {
    SCOPED_TRACE("hidden from the start");
    test::TempDir dir;
    auto recorder =
        CameraRecorder::start({dir.path().string(), {}, {}, 30, false},
                              std::make_shared<platform::SyntheticCameraBackend>(std::vector{webcam()}));
    ASSERT_TRUE(recorder);
    ASSERT_TRUE((*recorder)->synchronize({1, 0, now_100ns()}));
    sleep_ms(200);
    auto finished = (*recorder)->finish(0);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().code, "STOP_FAILED");
    EXPECT_EQ(finished.error().message, "Camera did not record a synchronized frame");
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
  {
    SCOPED_TRACE("abandoned");
    test::TempDir dir;
    auto recorder =
        CameraRecorder::start({dir.path().string(), {}, {}, 30, true},
                              std::make_shared<platform::SyntheticCameraBackend>(std::vector{webcam()}));
    ASSERT_TRUE(recorder);
    ASSERT_TRUE((*recorder)->synchronize({1, 0, now_100ns()}));
    sleep_ms(200);
    recorder->reset();
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

TEST(CameraRecorder, StartRefusals) {
  test::TempDir dir;
  SyntheticCamera ended = webcam();
  ended.fault = SyntheticCameraFault::StreamEnd;
  SyntheticCamera odd = webcam();
  odd.info.id = "odd";
  odd.formats = {{1279, 720, 30, 1}};
  SyntheticCamera busy = webcam();
  busy.info.id = "busy";
  busy.fails_to_open = true;
  auto backend = std::make_shared<platform::SyntheticCameraBackend>(std::vector{ended, odd, busy});
  const std::string folder = dir.path().string();
  struct Case {
    CameraRecordingOptions options;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {{(dir.path() / "missing").string(), {}, {}, 0, true},
       "CONFIGURATION_ERROR",
       "Camera project directory does not exist"},
      {{folder, {}, {}, 0, true}, "CONFIGURATION_ERROR", "Camera frame rate must be between 1 and 240"},
      {{folder, {}, {}, 241, true}, "CONFIGURATION_ERROR", "Camera frame rate must be between 1 and 240"},
      {{folder, "gone", {}, 30, true}, "CONFIGURATION_ERROR", "The selected camera is no longer available"},
      {{folder, "ODD", {}, 30, true}, "CONFIGURATION_ERROR", "Camera has no supported video format"},
      {{folder, "busy", {}, 30, true},
       "CONFIGURATION_ERROR",
       "Failed to open camera: Device or resource busy (0x00000010)"},
      {{folder, {}, {}, 240, true}, "CAPTURE_ERROR", "Camera stream ended during recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto started = CameraRecorder::start(c.options, backend);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, c.code);
    EXPECT_EQ(started.error().message, c.message);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace kestrova
