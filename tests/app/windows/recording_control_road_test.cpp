// One recording end to end: the toolbar against the real daemon, with a private PulseAudio server for the
// system sound (on by default), records the screen for three seconds and stops into a project that
// ffprobe and the project's state file read back.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>

#include "app/capture/capture_delivery.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "app/video/project/project_folder.h"
#include "app/windows/recording_control/recording_control.h"
#include "support/notice_log.h"
#include "support/pulse_server.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real daemon on a private X server and sound server, and an application context around the toolbar
// that records into `videos` as "Road". The camera, when given, is the test daemon's synthetic one.
class RoadWorld {
 public:
  explicit RoadWorld(std::optional<std::string> cameras = std::nullopt) {
    if (!xvfb_.ok() || !pulse_.ok()) return;
    // The daemon started below inherits the display, the sound server and the configuration.
    xvfb_.export_env();
    for (const auto& [name, value] : pulse_.env()) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (cameras) {
      ::setenv("KESTROVA_TEST_CAMERAS", cameras->c_str(), 1);
    } else {
      ::unsetenv("KESTROVA_TEST_CAMERAS");
    }
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    ::setenv("KESTROVA_DAEMON_PATH", KESTROVA_SESSION_DAEMON, 1);
    app_ = test::make_qt_app_on_display<QApplication>(xvfb_.display());

    auto settings = load_settings();
    if (!settings) return;
    context_.app = app_.get();
    context_.state.settings = *settings;
    fs::create_directories(videos());
    update_settings(context_.state.settings, [&](SettingsConfig& s) {
      s.storage.recordings_path = videos().string();
      s.storage.naming_pattern = "Road";
      s.recording.start_delay = 0;
      s.recording.show_preview = false;
      s.recording.camera.enabled = cameras.has_value();
      s.recording.mic_enabled = false;
    });
    context_.notifier = notices_;
    context_.services.open_video_editor = [this](AppContext&, std::optional<std::string> folder) {
      editors_.push_back(folder.value_or(""));
    };
    context_.services.history_store = [this](AppContext&) {
      return history_store_for(dir_.path() / "config");
    };
    context_.state.daemon = DaemonClient::create(daemon_command());
    ok_ = context_.state.daemon->spawn().has_value();
  }
  ~RoadWorld() {
    if (!ok_) return;
    if (RecordingControl* toolbar = RecordingControl::current(context_)) toolbar->close();
    context_.windows.take(WindowKind::RecordingControl);
    context_.state.daemon->shutdown();
    ::unsetenv("KESTROVA_TEST_CAMERAS");
  }

  [[nodiscard]] bool ok() const { return ok_; }
  AppContext& context() { return context_; }
  fs::path videos() const { return dir_.path() / "videos"; }
  const std::vector<std::string>& editors() const { return editors_; }
  const test::NoticeLog& notices() const { return *notices_; }
  std::string first_notice() const { return notices_->shown.empty() ? "" : notices_->shown.front(); }

  static RecordingTarget whole_screen() {
    RecordingTarget target;
    target.width = 1280;
    target.height = 720;
    return target;
  }

  // Opens the toolbar over the whole screen and starts a recording; the toolbar once it records.
  RecordingControl* start() {
    RecordingControl::open(context_, whole_screen());
    RecordingControl* toolbar = RecordingControl::current(context_);
    if (!toolbar) return nullptr;
    toolbar->start_clicked();
    test::pump_until([&] { return toolbar->recording() || !notices_->shown.empty(); }, 30s);
    return toolbar->recording() ? toolbar : nullptr;
  }

  // Stops and waits for the hand-off or a notice.
  void stop(RecordingControl& toolbar) {
    toolbar.stop_recording(false);
    test::pump_until([&] { return !editors_.empty() || !notices_->shown.empty(); }, 60s);
  }

 private:
  test::XvfbServer xvfb_{1280, 720};
  test::PulseServer pulse_;
  test::TempDir dir_;
  std::unique_ptr<QApplication> app_;
  AppContext context_;
  std::shared_ptr<test::NoticeLog> notices_ = std::make_shared<test::NoticeLog>();
  std::vector<std::string> editors_;
  bool ok_ = false;
};

// ffprobe's streams and duration of a file of the project.
Json probe(const fs::path& file) {
  const auto probed = test::run_command(
      {"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()});
  EXPECT_EQ(probed.exit_code, 0) << file << ": " << probed.err;
  return probed.exit_code == 0 ? Json::parse(probed.out) : Json();
}

Json read_state(const fs::path& folder) {
  if (!test::pump_until([&] { return fs::exists(folder / "state.json"); }, 10s)) return Json();
  std::ifstream state_file(folder / "state.json");
  return Json::parse(state_file);
}

TEST(RecordingControlRoad, ThreeSecondsOfTheScreenBecomeAProject) {
  RoadWorld world;
  ASSERT_TRUE(world.ok());
  RecordingControl* toolbar = world.start();
  ASSERT_NE(toolbar, nullptr) << world.first_notice();
  EXPECT_TRUE(toolbar->choices().system_audio);
  test::pump_for(3s);  // the recording's own length, not a wait for an event
  world.stop(*toolbar);
  const fs::path folder = world.videos() / "Road.kestrova";
  ASSERT_EQ(world.editors(), std::vector<std::string>{folder.string()}) << world.first_notice();
  EXPECT_EQ(recording_state(), RecordingState::Idle);

  const Json video = probe(folder / "recording.mov");
  ASSERT_FALSE(video.is_null());
  EXPECT_EQ(video["streams"][0]["codec_type"], "video");
  EXPECT_EQ(video["streams"][0]["width"], 1280);
  const double seconds = std::stod(video["format"]["duration"].get<std::string>());
  EXPECT_GT(seconds, 2.5);
  EXPECT_LT(seconds, 6.0);
  // The system sound, on by default, is the project's own track.
  const Json sound = probe(system_audio_path(folder));
  ASSERT_FALSE(sound.is_null());
  EXPECT_EQ(sound["streams"][0]["codec_type"], "audio");
  EXPECT_GT(std::stod(sound["format"]["duration"].get<std::string>()), 2.0);

  // The first state holds one clip over the whole recording.
  const Json state = read_state(folder);
  ASSERT_TRUE(state.is_object());
  ASSERT_EQ(state["segments"].size(), 1U);
  EXPECT_GT(state["sourceDuration"].get<double>(), 2.5);
  EXPECT_TRUE(world.notices().shown.empty()) << world.first_notice();

  // Nothing left running: a new toolbar opens.
  RecordingControl::open(world.context(), RoadWorld::whole_screen());
  EXPECT_NE(RecordingControl::current(world.context()), nullptr);
}

// A camera hidden from the recording's start never records a frame: the stop still succeeds with the
// screen recording, says the camera track is missing (a warning box), and the project goes to the editor.
TEST(RecordingControlRoad, ACameraHiddenFromTheStartStillHandsTheProjectOn) {
  const Json camera{
      {"id", "usb-Synthetic_Webcam-video-index0"},
      {"name", "Synthetic Webcam"},
      {"formats", Json::array({Json::array({640, 480, 30, 1}), Json::array({1280, 720, 30, 1})})},
      {"clockOffset", -20'000'000},
      {"jitter", 10'000},
      {"fault", "blockingRead"},
      {"faultAfterFrames", 1}};
  RoadWorld world(Json::array({camera}).dump());
  ASSERT_TRUE(world.ok());
  update_settings(world.context().state.settings, [](SettingsConfig& s) {
    s.recording.camera.selected_device_id = "usb-Synthetic_Webcam-video-index0";
    s.recording.camera.selected_device_name = "Synthetic Webcam";
  });
  RecordingControl* toolbar = world.start();
  ASSERT_NE(toolbar, nullptr) << world.first_notice();
  std::optional<bool> hidden;
  toolbar->set_camera_enabled(false, [&](bool applied) { hidden = applied; });
  ASSERT_TRUE(test::pump_until([&] { return hidden.has_value(); }, 30s));
  ASSERT_TRUE(*hidden);
  test::pump_for(1s);  // a second recorded with the camera hidden, not a wait for an event
  world.stop(*toolbar);

  const fs::path folder = world.videos() / "Road.kestrova";
  ASSERT_EQ(world.editors(), std::vector<std::string>{folder.string()}) << world.first_notice();
  EXPECT_TRUE(world.notices().shown.empty()) << world.first_notice();  // no "Stop failed"
  EXPECT_EQ(recording_state(), RecordingState::Idle);
  QMessageBox* warning = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->isVisible() && box->windowTitle() == "Camera recording unavailable") warning = box;
  }
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->text(), "The recording was saved, but the camera video could not be saved.");
  warning->close();

  const Json video = probe(folder / "recording.mov");
  ASSERT_FALSE(video.is_null());
  EXPECT_EQ(video["streams"][0]["width"], 1280);
  EXPECT_FALSE(fs::exists(camera_video_path(folder)));
  const Json state = read_state(folder);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["segments"].size(), 1U);
}

}  // namespace
}  // namespace kestrova
