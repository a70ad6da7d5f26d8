// One recording end to end: the toolbar against the real daemon, with a private PulseAudio server for the
// system sound (on by default), records the screen for three seconds and stops into a project that
// ffprobe and the project's state file read back.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>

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

TEST(RecordingControlRoad, ThreeSecondsOfTheScreenBecomeAProject) {
  test::XvfbServer xvfb(1280, 720);
  ASSERT_TRUE(xvfb.ok());
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  // The daemon started below inherits the display, the sound server and the configuration.
  xvfb.export_env();
  for (const auto& [name, value] : pulse.env()) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  test::TempDir dir;
  ::setenv("KESTROVA_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
  ::setenv("KESTROVA_DAEMON_PATH", KESTROVA_SESSION_DAEMON, 1);
  auto app = test::make_qt_app_on_display<QApplication>(xvfb.display());

  auto settings = load_settings();
  ASSERT_TRUE(settings.has_value());
  AppContext context;
  context.app = app.get();
  context.state.settings = *settings;
  const fs::path recordings = dir.path() / "videos";
  fs::create_directories(recordings);
  update_settings(context.state.settings, [&](SettingsConfig& s) {
    s.storage.recordings_path = recordings.string();
    s.storage.naming_pattern = "Road";
    s.recording.start_delay = 0;
    s.recording.show_preview = false;
    s.recording.camera.enabled = false;
    s.recording.mic_enabled = false;
  });
  auto notices = std::make_shared<test::NoticeLog>();
  context.notifier = notices;
  std::vector<std::string> editors;
  context.services.open_video_editor = [&](AppContext&, std::optional<std::string> folder) {
    editors.push_back(folder.value_or(""));
  };
  context.services.history_store = [&](AppContext&) { return history_store_for(dir.path() / "config"); };
  context.state.daemon = DaemonClient::create(daemon_command());
  ASSERT_TRUE(context.state.daemon->spawn());

  RecordingTarget target;
  target.width = 1280;
  target.height = 720;
  RecordingControl::open(context, target);
  RecordingControl* toolbar = RecordingControl::current(context);
  ASSERT_NE(toolbar, nullptr);
  EXPECT_TRUE(toolbar->choices().system_audio);
  toolbar->start_clicked();
  ASSERT_TRUE(test::pump_until([&] { return toolbar->recording() || !notices->shown.empty(); }, 30s));
  ASSERT_TRUE(toolbar->recording()) << notices->shown.front();
  // The recording's own length, not a wait for an event.
  test::pump_until([] { return false; }, 3s);
  toolbar->stop_recording(false);
  ASSERT_TRUE(test::pump_until([&] { return !editors.empty() || !notices->shown.empty(); }, 60s));
  const fs::path folder = recordings / "Road.kestrova";
  ASSERT_EQ(editors, std::vector<std::string>{folder.string()})
      << (notices->shown.empty() ? "" : notices->shown.front());
  EXPECT_EQ(recording_state(), RecordingState::Idle);

  // ffprobe's streams and duration of a file of the project.
  auto probe = [](const fs::path& file) {
    const auto probed = test::run_command(
        {"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()});
    EXPECT_EQ(probed.exit_code, 0) << file << ": " << probed.err;
    return probed.exit_code == 0 ? Json::parse(probed.out) : Json();
  };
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
  ASSERT_TRUE(test::pump_until([&] { return fs::exists(folder / "state.json"); }, 10s));
  std::ifstream state_file(folder / "state.json");
  const Json state = Json::parse(state_file);
  ASSERT_EQ(state["segments"].size(), 1U);
  EXPECT_GT(state["sourceDuration"].get<double>(), 2.5);
  EXPECT_TRUE(notices->shown.empty()) << notices->shown.front();

  RecordingControl::open(context, target);  // nothing left running: a new toolbar opens
  if (RecordingControl* again = RecordingControl::current(context)) again->close();
  context.windows.take(WindowKind::RecordingControl);
  context.state.daemon->shutdown();
}

}  // namespace
}  // namespace kestrova
