// The recording toolbar under Xvfb against the scriptable stand-in daemon: where it sits (xwininfo), the
// start request it writes, failed starts, a stalled daemon, the countdown, the recorder's errors, the stop
// with its project state, history entry and editor hand-off, the discard, the device menus and the live
// switches.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRegion>
#include <QTimer>

#include "app/capture/capture_delivery.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/history/history_store.h"
#include "app/shell/default_shell_services.h"
#include "app/ui/menu_view.h"
#include "app/windows/capture_preview/capture_preview_window.h"
#include "app/windows/recording_control/recording_control.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/fake_daemon.h"
#include "support/media_fixtures.h"
#include "support/notice_log.h"
#include "support/poll.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Kestrova recording controls";

class RecordingControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::XvfbServer(1920, 1080);
    app_ = test::make_qt_app_on_display<QApplication>(xvfb_->display()).release();
  }
  static void TearDownTestSuite() {
    delete app_;
    delete xvfb_;
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok());
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    auto settings = load_settings();
    ASSERT_TRUE(settings.has_value());
    context_.app = app_;
    context_.state.settings = *settings;
    context_.notifier = notices_;
    recordings_ = dir_.path() / "videos";
    fs::create_directories(recordings_);
    update_settings(*settings, [&](SettingsConfig& s) {
      s.storage.recordings_path = recordings_.string();
      s.storage.naming_pattern = "X";
      s.recording.start_delay = 0;
      s.recording.show_preview = false;
      s.recording.camera.enabled = false;
      s.recording.mic_enabled = false;
      s.recording.system_audio = true;
    });
    context_.services.set_pre_recording_escape_hotkey = [&](AppContext&, bool on) { escape_.push_back(on); };
    context_.services.refresh_tray_menu = [&](AppContext&) { ++tray_refreshes_; };
    context_.services.open_video_editor = [&](AppContext&, std::optional<std::string> folder) {
      editors_.push_back(folder.value_or(""));
    };
    context_.services.history_store = [&](AppContext&) { return history_store_for(dir_.path() / "config"); };
    context_.services.end_recording_overlays = [&](AppContext&) { ++overlay_ends_; };
    script_.method("*", {.result = Json::object()});
  }

  void TearDown() override {
    if (RecordingControl* t = RecordingControl::current(context_)) t->close();
    context_.windows.take(WindowKind::RecordingControl);
    if (context_.state.daemon) context_.state.daemon->shutdown();
    (void)exchange_recording_state(RecordingState::Idle);
  }

  // Installs the script and starts the stand-in daemon.
  void start_daemon() {
    script_.install_here(dir_.path(), FAKE_DAEMON_PATH);
    context_.state.daemon = DaemonClient::create(daemon_command());
    ASSERT_TRUE(context_.state.daemon->spawn());
  }

  RecordingControl* open_screen() {
    RecordingTarget target;
    target.width = 1920;
    target.height = 1080;
    target.display_id = 1;
    RecordingControl::open(context_, target);
    RecordingControl* toolbar = RecordingControl::current(context_);
    EXPECT_NE(toolbar, nullptr);
    return toolbar;
  }

  // Starts the stand-in daemon, records the screen and asks for the stop: the toolbar, or none after a
  // failure it reported.
  RecordingControl* record_and_stop() {
    start_daemon();
    if (HasFatalFailure()) return nullptr;
    RecordingControl* toolbar = open_screen();
    if (toolbar == nullptr) return nullptr;
    toolbar->start_clicked();
    if (!test::pump_until([&] { return toolbar->recording(); })) {
      ADD_FAILURE() << "the recording never started";
      return nullptr;
    }
    toolbar->stop_recording(false);
    return toolbar;
  }

  // "WxH+X+Y" of the toolbar's X window as xwininfo sees it, once it is mapped.
  std::string geometry_seen() {
    std::string out;
    test::pump_until(
        [&] {
          auto r = test::run_command({"xwininfo", "-name", kTitle}, xvfb_->env());
          std::smatch m;
          static const std::regex re(R"(-geometry (\d+x\d+\+-?\d+\+-?\d+))");
          if (r.exit_code != 0 || !std::regex_search(r.out, m, re)) return false;
          out = m[1];
          return r.out.find("IsViewable") != std::string::npos;
        },
        5s);
    return out;
  }

  std::vector<test::LoggedRequest> requests(std::string_view method) {
    std::vector<test::LoggedRequest> out;
    for (auto& r : test::read_fake_daemon_log(dir_.path()))
      if (r.module == "screen-recorder" && r.method == method) out.push_back(std::move(r));
    return out;
  }

  std::vector<fs::path> projects() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(recordings_)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  static inline test::XvfbServer* xvfb_ = nullptr;
  static inline QApplication* app_ = nullptr;
  test::TempDir dir_;
  fs::path recordings_;
  AppContext context_;
  std::shared_ptr<test::NoticeLog> notices_ = std::make_shared<test::NoticeLog>();
  test::FakeDaemonScript script_;
  std::vector<bool> escape_;
  // The labels of the device menu on screen, once one shows.
  std::vector<std::string> menu_labels(RecordingControl& toolbar) {
    std::vector<std::string> out;
    // MenuView has no meta-object of its own: findChildren would match every widget.
    for (QWidget* child : toolbar.findChildren<QWidget*>())
      if (auto* view = dynamic_cast<MenuView*>(child); view && view->isVisible())
        for (const MenuItem& item : view->items()) out.push_back(item.label);
    return out;
  }

  std::vector<std::string> editors_;
  int tray_refreshes_ = 0;
  int overlay_ends_ = 0;
};

TEST_F(RecordingControlTest, OpensAboveTheTargetAndStartsThenStopsIntoAProject) {
  script_.method("screen-recorder.stop", {.result = Json{{"duration", 12.5}}});
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(geometry_seen(), "332x52+794+20");
  EXPECT_EQ(escape_, std::vector<bool>{true});

  toolbar->start_clicked();
  ASSERT_TRUE(test::pump_until([&] { return toolbar->recording(); }));
  EXPECT_EQ(recording_state(), RecordingState::Recording);
  // Recording with the camera off from the start: 352 px of content.
  EXPECT_EQ(geometry_seen(), "384x52+768+20");

  const auto starts = requests("start");
  ASSERT_EQ(starts.size(), 1U);
  std::vector<std::string> keys;
  for (const auto& [key, value] : starts[0].params.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"x", "y", "width", "height", "displayId", "includeAudio", "micEnabled",
                                      "cameraEnabled", "keyboardEnabled", "frameRate", "outputPath"}));
  const fs::path folder = recordings_ / "X.kestrova";
  EXPECT_EQ(starts[0].params["outputPath"], (folder / "recording.mov").string());
  EXPECT_EQ(starts[0].params["keyboardEnabled"], true);
  EXPECT_TRUE(fs::is_directory(folder));

  toolbar->stop_recording(false);
  ASSERT_TRUE(test::pump_until([&] { return !editors_.empty(); }));
  EXPECT_EQ(editors_, std::vector<std::string>{folder.string()});
  EXPECT_EQ(recording_state(), RecordingState::Idle);
  EXPECT_EQ(RecordingControl::current(context_), nullptr);
  EXPECT_EQ(escape_.back(), false);
  EXPECT_GE(overlay_ends_, 1);

  std::ifstream state_file(folder / "state.json");
  const Json state = Json::parse(state_file);
  EXPECT_EQ(state["segments"][0]["id"], "segment-4623226492472524800");
  std::ifstream history_file(dir_.path() / "config" / "history.json");
  const Json history = Json::parse(history_file);
  ASSERT_FALSE(history.empty());
  const Json& item = history.is_array() ? history[0] : history["items"][0];
  EXPECT_EQ(item["type"], "video");
  EXPECT_EQ(item["originalPath"], folder.string());
  EXPECT_TRUE(notices_->shown.empty()) << notices_->shown.front();
}

// What the stop's answer and the settings make of a finished recording: a duration the daemon does not
// give (0, a text) is the toolbar's own measured time; with the preview on no editor opens; with the
// history off history.json is never written.
TEST_F(RecordingControlTest, TheStopAnswerAndTheSettingsShapeTheHandOff) {
  struct Case {
    const char* name;
    Json duration;
    bool show_preview;
    bool history;
    bool editor;
    bool history_written;
  };
  const Case cases[] = {
      {"duration 0", 0, false, true, true, true},
      {"duration as text", "abc", false, true, true, true},
      {"preview on", 2.0, true, true, false, true},
      {"history off", 2.0, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;  // a fresh project folder and history per case
    const fs::path config = dir.path() / "config";
    const fs::path videos = dir.path() / "videos";
    fs::create_directories(videos);
    update_settings(context_.state.settings, [&](SettingsConfig& s) {
      s.storage.recordings_path = videos.string();
      s.recording.show_preview = c.show_preview;
      s.history.enabled = c.history;
    });
    context_.services.history_store = [config](AppContext&) { return history_store_for(config); };
    std::vector<std::string> previews;
    context_.services.show_recording_preview = [&](AppContext&, std::string folder,
                                                   std::optional<OneSlotChannel<bool>::Receiver>) {
      previews.push_back(std::move(folder));
    };
    editors_.clear();
    script_.method("screen-recorder.stop", {.result = Json{{"duration", c.duration}}});
    if (context_.state.daemon) context_.state.daemon->shutdown();
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    RecordingControl* toolbar = open_screen();
    ASSERT_NE(toolbar, nullptr);
    toolbar->start_clicked();
    ASSERT_TRUE(test::pump_until([&] { return toolbar->recording(); }));
    test::pump_for(300ms);  // the length the toolbar measures itself, not a wait for an event
    toolbar->stop_recording(false);
    ASSERT_TRUE(test::pump_until([&] { return RecordingControl::current(context_) == nullptr; }));
    const fs::path folder = videos / "X.kestrova";
    ASSERT_TRUE(test::pump_until([&] { return fs::exists(folder / "state.json"); }));
    test::pump_until([&] { return !editors_.empty(); }, c.editor ? 10s : 500ms);
    EXPECT_EQ(editors_.size(), c.editor ? 1U : 0U);
    EXPECT_EQ(previews.size(), c.show_preview ? 1U : 0U);
    EXPECT_EQ(test::pump_until([&] { return fs::exists(config / "history.json"); },
                               c.history_written ? 10s : 300ms),
              c.history_written);

    std::ifstream state_file(folder / "state.json");
    const Json state = Json::parse(state_file);
    const double covered = state["sourceDuration"].get<double>();
    if (c.duration.is_number() && c.duration.get<double>() > 0) {
      EXPECT_DOUBLE_EQ(covered, c.duration.get<double>());
    } else {
      // The toolbar's own time: at least the 300 ms recorded, far below a minute.
      EXPECT_GE(covered, 0.3);
      EXPECT_LT(covered, 60.0);
    }
    EXPECT_TRUE(notices_->shown.empty()) << notices_->shown.front();
    context_.services.show_recording_preview = nullptr;  // `previews` ends with this case
  }
}

// A stopped recording's card in the real preview saves until the job has written the project's state and
// the history entry: "Saving recording…" shows, Edit and Delete wait. A Delete whose index cannot be saved
// is told as a failure and keeps the card, the recording and its entry; once the index saves it deletes.
TEST_F(RecordingControlTest, TheRecordingCardSavesUntilItsEntryIsWrittenAndADeleteNeedsTheIndex) {
  enum class Write { Wait, Pass, Fail };
  auto write = std::make_shared<std::atomic<Write>>(Write::Wait);
  const fs::path config = dir_.path() / "config";
  auto store = std::make_shared<HistoryStore>(
      config, HistoryStoreSteps{.write = [write](const fs::path& index, const std::vector<HistoryItem>& items)
                                    -> std::expected<std::optional<std::string>, platform::IoError> {
        (void)test::poll([&] { return write->load() != Write::Wait; }, 60s, 1ms);
        if (write->load() == Write::Fail)
          return std::unexpected(
              platform::IoError{platform::IoErrorKind::Other, "No space left on device", 28});
        return write_history_items(index, items);
      }});
  context_.services.history_store = [store](AppContext&) { return store; };
  context_.services.show_recording_preview = default_shell_services().show_recording_preview;
  update_settings(context_.state.settings, [](SettingsConfig& s) {
    s.recording.show_preview = true;
    s.preview.auto_dismiss = false;
  });
  script_.method("screen-recorder.stop", {.result = Json{{"duration", 2.0}}});
  ASSERT_NE(record_and_stop(), nullptr);

  // Looked for among the windows on screen: the registry forgets a preview asked for before it maps.
  CapturePreviewWindow* preview = nullptr;
  ASSERT_TRUE(test::pump_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = dynamic_cast<CapturePreviewWindow*>(w); p && p->isVisible()) preview = p;
    return preview != nullptr && !preview->cards().empty();
  }));
  const QPointer<CapturePreviewWindow> still_open(preview);
  const std::uint64_t id = preview->cards().back().id;
  const fs::path folder = recordings_ / "X.kestrova";
  auto card = [&] { return preview->find_card(id); };
  auto entries = [&] {
    auto items = read_history_items(history_json_path(config));
    return items ? items->size() : std::size_t{99};
  };
  ASSERT_TRUE(card()->saving);
  const auto buttons = card_buttons(*card(), false, false, 1);
  ASSERT_TRUE(
      std::ranges::any_of(buttons, [](const CardButtonState& b) { return b.button == CardButton::Saving; }));
  EXPECT_EQ(card_button_label(CardButton::Saving, *card()), "Saving recording…");
  preview->begin_delete(id);
  preview->open_card_in_editor(id);
  EXPECT_TRUE(card()->shown());
  EXPECT_FALSE(card()->deleting);

  write->store(Write::Pass);
  ASSERT_TRUE(test::pump_until([&] { return !card()->saving; }));
  EXPECT_TRUE(fs::exists(folder / "state.json"));
  EXPECT_EQ(entries(), 1U);

  write->store(Write::Fail);
  preview->begin_delete(id);
  ASSERT_TRUE(card()->deleting);
  ASSERT_TRUE(test::pump_until([&] { return !card()->deleting; }));
  EXPECT_TRUE(card()->shown());
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(entries(), 1U);
  EXPECT_EQ(notices_->shown, std::vector<std::string>{"Delete failed / Could not delete the recording. The "
                                                      "history could not be saved: No space left on device"});

  write->store(Write::Pass);
  preview->begin_delete(id);
  ASSERT_TRUE(test::pump_until([&] { return !still_open || card() == nullptr || !card()->shown(); }));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(entries(), 0U);
  EXPECT_EQ(notices_->shown.size(), 1U);
  if (still_open) still_open->close();
  context_.services.show_recording_preview = nullptr;
}

// A new selection while the toolbar waits moves the same X window to the new target; a selection made in
// the other mode (all-in-one or not) replaces the toolbar, and applied from outside it closes it.
TEST_F(RecordingControlTest, ReTargetingKeepsTheWaitingToolbarAndTheOtherModeReplacesIt) {
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(geometry_seen(), "332x52+794+20");
  const WId first = toolbar->winId();

  RecordingTarget window;
  window.kind = RecordingTargetKind::Window;
  window.width = 1920;
  window.height = 1080;
  window.display_id = 1;
  window.window_id = 77;
  window.label = "Notes - Editor";
  RecordingControl::open(context_, window);
  ASSERT_EQ(RecordingControl::current(context_), toolbar);
  EXPECT_EQ(toolbar->winId(), first);
  EXPECT_TRUE(test::pump_until([&] { return geometry_seen() == "408x52+756+20"; }, 10s)) << geometry_seen();

  RecordingTarget all_in_one = window;
  all_in_one.from_all_in_one = true;
  RecordingControl::open(context_, all_in_one);
  RecordingControl* replaced = RecordingControl::current(context_);
  ASSERT_NE(replaced, nullptr);
  EXPECT_NE(replaced->winId(), first);

  EXPECT_FALSE(replaced->apply_recording_target(window));
  EXPECT_EQ(RecordingControl::current(context_), nullptr);
}

// The camera preview where the user moved it (the daemon's position event): switched off and on during a
// recording it comes back there; outside a recording the default place returns.
TEST_F(RecordingControlTest, TheCameraPreviewKeepsItsPlaceOnlyWhileRecording) {
  script_.method(
      "camera-preview.show",
      {.result = Json::object(),
       .events = {{.event = "camera-preview:position-changed", .data = Json{{"x", 700}, {"y", 400}}}}});
  update_settings(context_.state.settings, [](SettingsConfig& s) {
    s.recording.camera.enabled = true;
    s.recording.camera.selected_device_id = "cam1";
  });
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  // Events reach the listeners in the order they came, on one thread: a request answered after the
  // position event was counted here finds the toolbar holding that position.
  std::atomic<int> positions{0};
  const DaemonEventSubscription position_events =
      context_.state.daemon->subscribe([&](std::string_view event, const Json&) {
        if (event == "camera-preview:position-changed") ++positions;
      });
  const auto shows = [&] {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& r : test::read_fake_daemon_log(dir_.path()))
      if (r.module == "camera-preview" && r.method == "show")
        out.emplace_back(r.params.value("x", std::int64_t{-1}), r.params.value("y", std::int64_t{-1}));
    return out;
  };
  const auto toggle = [](RecordingControl& toolbar, bool on) {
    std::optional<bool> applied;
    toolbar.set_camera_enabled(on, [&](bool done) { applied = done; });
    return test::pump_until([&] { return applied.has_value(); }) && *applied;
  };
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  RecordingTarget screen;
  screen.width = 1920;
  screen.height = 1080;
  const auto [dx, dy] = default_camera_preview_position(screen);
  ASSERT_TRUE(test::pump_until([&] { return shows().size() == 1; }));
  EXPECT_EQ(shows()[0], std::pair(std::int64_t{dx}, std::int64_t{dy}));
  ASSERT_TRUE(test::pump_until([&] { return positions == 1; }));  // the position event arrives

  // Outside a recording: off and on shows it at the default place again.
  ASSERT_TRUE(toggle(*toolbar, false));
  ASSERT_TRUE(toggle(*toolbar, true));
  ASSERT_TRUE(test::pump_until([&] { return shows().size() == 2; }));
  EXPECT_EQ(shows()[1], std::pair(std::int64_t{dx}, std::int64_t{dy}));
  ASSERT_TRUE(test::pump_until([&] { return positions == 2; }));

  // While recording: off and on keeps the moved place.
  toolbar->start_clicked();
  ASSERT_TRUE(test::pump_until([&] { return toolbar->recording(); }));
  ASSERT_TRUE(toggle(*toolbar, false));
  ASSERT_TRUE(toggle(*toolbar, true));
  ASSERT_TRUE(test::pump_until([&] { return shows().size() == 3; }));
  EXPECT_EQ(shows()[2], std::pair(std::int64_t{700}, std::int64_t{400}));
}

TEST_F(RecordingControlTest, AStoppedRecordingOpensInTheVideoEditor) {
  script_.method("screen-recorder.stop", {.result = Json{{"duration", 4.0}}});
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  context_.services.open_video_editor = default_shell_services().open_video_editor;
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  toolbar->start_clicked();
  ASSERT_TRUE(test::pump_until([&] { return toolbar->recording(); }));
  // The stand-in daemon records nothing: the video it would have written.
  const fs::path folder = recordings_ / "X.kestrova";
  fs::copy_file(test::gop_video(), folder / "recording.mov");

  toolbar->stop_recording(false);
  ASSERT_TRUE(test::pump_until([&] { return context_.windows.is_open(WindowKind::VideoEditor); }));
  auto* editor = dynamic_cast<VideoEditorWindow*>(context_.windows.get(WindowKind::VideoEditor));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->project_path(), folder);
  EXPECT_EQ(editor->display_name(), "X");
  EXPECT_TRUE(test::pump_until([&] { return editor->preview_image() != nullptr; }));
  delete editor;
}

TEST_F(RecordingControlTest, AFailedStartLeavesTheToolbarWaiting) {
  struct Case {
    const char* what;
    const char* code;
    bool folder_kept;
  };
  const Case cases[] = {{"refused by the daemon", "INVALID_PARAMS", false},
                        {"daemon unavailable", "DAEMON_UNAVAILABLE", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    notices_->shown.clear();
    for (const auto& p : projects()) fs::remove_all(p);
    script_.method("screen-recorder.start", {.error = {{c.code, "no target"}}});
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    RecordingControl* toolbar = open_screen();
    ASSERT_NE(toolbar, nullptr);
    const int refreshes = tray_refreshes_;
    toolbar->start_clicked();
    ASSERT_TRUE(test::pump_until([&] { return !notices_->shown.empty(); }));
    const fs::path folder = recordings_ / "X.kestrova";
    const std::string text = "Recording failed / screen-recorder start failed: no target";
    EXPECT_EQ(notices_->shown[0],
              c.folder_kept ? text + " Partial recording files may be available at " + folder.string() + "."
                            : text);
    EXPECT_EQ(fs::exists(folder), c.folder_kept);
    EXPECT_EQ(RecordingControl::current(context_), toolbar);
    EXPECT_FALSE(toolbar->recording());
    EXPECT_EQ(recording_state(), RecordingState::Idle);
    EXPECT_EQ(tray_refreshes_, refreshes + 1);
    EXPECT_EQ(escape_.back(), true);
  }
}

TEST_F(RecordingControlTest, AStalledDaemonLeavesTheApplicationResponsive) {
  script_.method("screen-recorder.start", {.latency_ms = 3000, .result = Json::object()});
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  toolbar->start_clicked();
  EXPECT_TRUE(toolbar->busy());
  // The click returned at once; while the daemon sleeps the event loop runs and the controls are inert.
  ASSERT_TRUE(test::pump_until([&] { return ticks >= 10; }, 2s));
  EXPECT_FALSE(toolbar->recording());
  toolbar->start_clicked();
  toolbar->close_clicked();
  EXPECT_EQ(RecordingControl::current(context_), toolbar);
  ASSERT_TRUE(test::pump_until([&] { return toolbar->recording(); }, 10s));
  EXPECT_EQ(requests("start").size(), 1U);
}

TEST_F(RecordingControlTest, TheCountdownStartsOnceItsTimeIsUp) {
  update_settings(context_.state.settings, [](SettingsConfig& s) { s.recording.start_delay = 2.5; });
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  std::vector<std::uint32_t> shown;
  const auto clicked = std::chrono::steady_clock::now();
  toolbar->start_clicked();
  // Read at once: the geometry below can take over a second on a loaded machine.
  if (auto s = toolbar->countdown_seconds()) shown.push_back(*s);
  EXPECT_EQ(geometry_seen(), "332x148+794+20");
  ASSERT_TRUE(test::pump_until(
      [&] {
        if (auto s = toolbar->countdown_seconds(); s && (shown.empty() || shown.back() != *s))
          shown.push_back(*s);
        return toolbar->recording();
      },
      10s));
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{3, 2, 1}));
  const auto starts = requests("start");
  ASSERT_EQ(starts.size(), 1U);
  const auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(starts[0].at - clicked.time_since_epoch());
  // Never early; late only by what a loaded machine adds, well short of a whole extra second.
  EXPECT_GE(after.count(), 3000);
  EXPECT_LT(after.count(), 3900);
}

// The countdown card is as wide as its digits and two lines need: nothing of them is cut, and the whole
// card is inside the window's shape on the screen.
TEST_F(RecordingControlTest, TheCountdownCardShowsItsTextsWhole) {
  update_settings(context_.state.settings, [](SettingsConfig& s) { s.recording.start_delay = 10; });
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  toolbar->start_clicked();
  auto* card = toolbar->findChild<QWidget*>("recording-countdown");
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return card->isVisible(); }));
  EXPECT_TRUE(toolbar->rect().contains(card->geometry())) << card->geometry().width();
  // Inside the rounded shape, short of its corners.
  EXPECT_TRUE((QRegion(card->geometry().adjusted(10, 10, -10, -10)) - toolbar->mask()).isEmpty());
  std::vector<QString> texts;
  for (QLabel* label : card->findChildren<QLabel*>()) {
    SCOPED_TRACE(label->text().toStdString());
    texts.push_back(label->text());
    EXPECT_TRUE(card->rect().contains(label->geometry()));
    EXPECT_GE(label->width(), label->sizeHint().width());  // the text is not cut
  }
  EXPECT_EQ(texts, (std::vector<QString>{"10", "Recording starts soon", "Press Escape to cancel"}));
  auto* cancel = card->findChild<QWidget*>("recording-countdown-cancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(card->rect().contains(cancel->geometry()));
  close_recording_control(context_);
}

TEST_F(RecordingControlTest, ACancelledCountdownNeverStarts) {
  update_settings(context_.state.settings, [](SettingsConfig& s) { s.recording.start_delay = 1; });
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  toolbar->start_clicked();
  ASSERT_TRUE(toolbar->countdown_active());
  // Escape outside the toolbar, then a new toolbar at once: the old countdown starts nothing.
  close_recording_control(context_);
  EXPECT_EQ(RecordingControl::current(context_), nullptr);
  ASSERT_NE(open_screen(), nullptr);
  test::pump_for(1500ms);  // past the old countdown's 1 s: that it starts nothing is the check
  EXPECT_TRUE(requests("start").empty());
  EXPECT_FALSE(RecordingControl::current(context_)->recording());
}

TEST_F(RecordingControlTest, RecorderErrorsEndTheRecording) {
  struct Case {
    const char* what;
    std::vector<test::FakeDaemonEvent> events;
    std::size_t min_stops, max_stops;
    std::optional<std::string> notice;  // with the folder sentence
  };
  // Two events sent together may still reach the toolbar one at a time: the closed window may then
  // have asked for a stop before the real error came, and that stop reports the error instead.
  const Case cases[] = {
      {"a real error wins over a closed window",
       {{"screen-recorder:error", Json{{"code", "TARGET_CLOSED"}, {"message", "gone"}}, 300},
        {"screen-recorder:error", Json{{"code", "CAPTURE_ERROR"}, {"message", "grab failed"}}, 300}},
       0,
       1,
       "grab failed"},
      {"an empty event", {{"screen-recorder:error", Json::object(), 300}}, 0, 0, "Recording failed"},
      {"two closed windows stop once",
       {{"screen-recorder:error", Json{{"code", "TARGET_CLOSED"}}, 300},
        {"screen-recorder:error", Json{{"code", "TARGET_CLOSED"}}, 300}},
       1,
       1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    notices_->shown.clear();
    editors_.clear();
    for (const auto& p : projects()) fs::remove_all(p);
    script_.method("screen-recorder.start", {.result = Json::object(), .events = c.events});
    script_.method("screen-recorder.stop", {.latency_ms = 200, .result = Json{{"duration", 1.0}}});
    const std::size_t stops_before = requests("stop").size();  // the log spans the cases
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    RecordingControl* toolbar = open_screen();
    ASSERT_NE(toolbar, nullptr);
    toolbar->start_clicked();
    ASSERT_TRUE(test::pump_until([&] { return RecordingControl::current(context_) == nullptr; }));
    test::pump_until([&] { return !editors_.empty() || !notices_->shown.empty(); }, 2s);
    test::pump_for(300ms);  // room for a wrong second stop: how many went is the check
    const std::size_t stops = requests("stop").size() - stops_before;
    EXPECT_GE(stops, c.min_stops);
    EXPECT_LE(stops, c.max_stops);
    EXPECT_EQ(recording_state(), RecordingState::Idle);
    const fs::path folder = recordings_ / "X.kestrova";
    if (c.notice) {
      EXPECT_EQ(notices_->shown, std::vector<std::string>{"Recording failed / " + *c.notice +
                                                          " Partial recording files may be available at " +
                                                          folder.string() + "."});
      EXPECT_TRUE(editors_.empty());
    } else {
      EXPECT_EQ(editors_, std::vector<std::string>{folder.string()});
    }
  }
}

// A stop from the tray or a hotkey, and the daemon's one report of a closed target, that come while a
// pause is on its way wait for its answer, then stop the recording into the editor.
TEST_F(RecordingControlTest, AStopThatComesDuringAnotherCallIsNotLost) {
  struct Case {
    const char* what;
    bool closed_target;  // else the tray's stop
  };
  const Case cases[] = {{"a closed target", true}, {"the tray's stop", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    editors_.clear();
    for (const auto& p : projects()) fs::remove_all(p);
    // Long enough that the pause is still unanswered when the stop comes: the test never pumps meanwhile.
    script_.method("screen-recorder.pause", {.latency_ms = 2000, .result = Json::object()});
    script_.method("screen-recorder.stop", {.result = Json{{"duration", 1.0}}});
    script_.method(
        "test.close-target",
        {.result = Json::object(),
         .events = {{"screen-recorder:error", Json{{"code", "TARGET_CLOSED"}, {"message", "gone"}}}}});
    const std::size_t stops_before = requests("stop").size();  // the log spans the cases
    const std::size_t pauses_before = requests("pause").size();
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    RecordingControl* toolbar = open_screen();
    ASSERT_NE(toolbar, nullptr);
    toolbar->start_clicked();
    ASSERT_TRUE(test::pump_until([&] { return toolbar->recording(); }));

    toolbar->findChild<QAbstractButton*>("recording-pause")->click();
    ASSERT_TRUE(toolbar->busy());
    if (c.closed_target) {
      // Heard by a listener after the toolbar's: the toolbar's own has queued the event by then.
      auto heard = std::make_shared<std::atomic<bool>>(false);
      DaemonEventSubscription ears =
          context_.state.daemon->subscribe([heard](std::string_view event, const Json&) {
            if (event == "screen-recorder:error") *heard = true;
          });
      ASSERT_TRUE(context_.state.daemon->request("test", "close-target"));
      ASSERT_TRUE(test::poll([&] { return heard->load(); }, 20s));
    } else {
      stop_from_capture_action(context_);
    }

    const fs::path folder = recordings_ / "X.kestrova";
    ASSERT_TRUE(test::pump_until([&] { return !editors_.empty(); }, 20s));
    EXPECT_EQ(editors_, std::vector<std::string>{folder.string()});
    EXPECT_EQ(requests("stop").size() - stops_before, 1U);
    EXPECT_EQ(requests("pause").size() - pauses_before, 1U);
    EXPECT_EQ(RecordingControl::current(context_), nullptr);
    EXPECT_EQ(recording_state(), RecordingState::Idle);
  }
}

TEST_F(RecordingControlTest, StopFailuresAndTheDiscard) {
  script_.method("screen-recorder.stop", {.error = {{"STOP_FAILED", "busy"}}});
  RecordingControl* toolbar = record_and_stop();
  ASSERT_NE(toolbar, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return !notices_->shown.empty(); }));
  EXPECT_EQ(
      notices_->shown[0],
      "Recording not finalized / Stop failed. The recording controls remain available so you can retry.");
  EXPECT_TRUE(toolbar->recording());
  EXPECT_EQ(recording_state(), RecordingState::Recording);

  // The retry discards: the folder goes, no editor, no history.
  context_.state.daemon->shutdown();
  script_.method("screen-recorder.stop", {.result = Json{{"duration", 2.0}}});
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  (void)exchange_recording_state(RecordingState::Recording);
  toolbar->close_clicked();
  const fs::path folder = recordings_ / "X.kestrova";
  ASSERT_TRUE(test::pump_until([&] { return !fs::exists(folder); }));
  EXPECT_EQ(RecordingControl::current(context_), nullptr);
  test::pump_for(300ms);  // room for a wrong editor: that none opens is the check
  EXPECT_TRUE(editors_.empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "config" / "history.json"));
}

TEST_F(RecordingControlTest, DeviceMenusGrowTheToolbarAndFollowTheDaemonsList) {
  const Json lists = {
      {"microphones", Json::array({{{"id", "m1"}, {"label", "Built-in"}}, {{"id", "m2"}, {"label", " "}}})},
      {"cameras", Json::array()},
      {"defaultMicrophoneId", "m1"}};
  script_.method("media-devices.list", {.result = lists});
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(geometry_seen(), "332x52+794+20");
  // The bar is rebuilt at every change: find the selector anew for each click.
  auto click = [&](const char* id) {
    auto* button = toolbar->findChild<QAbstractButton*>(id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
  };

  // The first click waits for the window to grow, opens the held (empty) list, then the daemon's.
  click("recording-microphone");
  ASSERT_TRUE(
      test::pump_until([&] { return toolbar->device_menu().is_open_with_id("recording-microphone"); }));
  EXPECT_EQ(geometry_seen(), "332x300+794+20");
  ASSERT_TRUE(test::pump_until([&] { return menu_labels(*toolbar).size() == 4; }));
  EXPECT_EQ(menu_labels(*toolbar),
            (std::vector<std::string>{"Microphone", "System Default (Built-in)", "Built-in", "m2"}));

  // An identical list rebuilds nothing; an older refresh's answer is dropped.
  const std::uint64_t opened = toolbar->device_menu().open_count();
  const std::uint64_t number = toolbar->device_list_generation();
  MediaDeviceLists same{{{"m1", "Built-in"}, {"m2", " "}}, {}, "m1", std::nullopt};
  toolbar->apply_device_list(MediaDeviceKind::Microphone, number, "recording-microphone", same);
  EXPECT_EQ(toolbar->device_menu().open_count(), opened);
  MediaDeviceLists fresh{{{"m3", "USB"}}, {}, std::nullopt, std::nullopt};
  toolbar->apply_device_list(MediaDeviceKind::Microphone, number - 1, "recording-microphone", fresh);
  EXPECT_EQ(toolbar->device_menu().open_count(), opened);
  toolbar->apply_device_list(MediaDeviceKind::Microphone, number, "recording-microphone", fresh);
  EXPECT_EQ(toolbar->device_menu().open_count(), opened + 1);
  ASSERT_TRUE(test::pump_until([&] { return menu_labels(*toolbar).size() == 3; }));
  EXPECT_EQ(menu_labels(*toolbar), (std::vector<std::string>{"Microphone", "System Default", "USB"}));

  // The other selector replaces the menu; Escape closes the menu first, the toolbar only after.
  click("recording-camera");
  ASSERT_TRUE(test::pump_until([&] { return toolbar->device_menu().is_open_with_id("recording-camera"); }));
  close_recording_control(context_);
  EXPECT_FALSE(toolbar->device_menu().is_open());
  EXPECT_EQ(geometry_seen(), "332x52+794+20");
  EXPECT_EQ(RecordingControl::current(context_), toolbar);

  // Choosing a device before recording switches the microphone on and stores the choice.
  click("recording-microphone");
  ASSERT_TRUE(test::pump_until([&] { return menu_labels(*toolbar).size() == 4; }));
  ASSERT_TRUE(toolbar->device_menu().confirm(3));
  EXPECT_TRUE(toolbar->choices().microphone);
  EXPECT_FALSE(toolbar->device_menu().is_open());
  SettingsConfig saved = settings_snapshot(context_.state.settings);
  EXPECT_EQ(saved.recording.selected_mic_id, "m2");
  EXPECT_EQ(saved.recording.selected_mic_name, "m2");
  EXPECT_TRUE(saved.recording.mic_enabled);

  close_recording_control(context_);
  EXPECT_EQ(RecordingControl::current(context_), nullptr);
}

// Without "remember choices" the all-in-one bar's switches last as long as its toolbar: the next plain
// recording (the tray's, a hotkey's) starts with the recording settings as they were.
TEST_F(RecordingControlTest, AllInOneSwitchesThatAreNotRememberedLeaveThePlainDefaults) {
  update_settings(context_.state.settings, [](SettingsConfig& s) { s.all_in_one.remember_choices = false; });
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  RecordingTarget all_in_one;
  all_in_one.width = 1920;
  all_in_one.height = 1080;
  all_in_one.display_id = 1;
  all_in_one.from_all_in_one = true;
  RecordingControl::open(context_, all_in_one);
  RecordingControl* bar = RecordingControl::current(context_);
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->choices().system_audio);
  bar->findChild<QAbstractButton*>("recording-system-audio")->click();
  EXPECT_FALSE(bar->choices().system_audio);
  close_recording_control(context_);
  ASSERT_EQ(RecordingControl::current(context_), nullptr);

  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  EXPECT_TRUE(toolbar->choices().system_audio);
  toolbar->findChild<QAbstractButton*>("recording-start")->click();
  ASSERT_TRUE(test::pump_until([&] { return toolbar->recording(); }));
  const auto starts = requests("start");
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].params["includeAudio"], true);
  EXPECT_TRUE(settings_snapshot(context_.state.settings).recording.system_audio);
}

TEST_F(RecordingControlTest, LiveSwitchesReachTheRecorderWithoutTouchingTheSettings) {
  const Json lists = {
      {"microphones", Json::array({{{"id", "m1"}, {"label", "Built-in"}}, {{"id", "m2"}, {"label", "USB"}}})},
      {"cameras", Json::array()}};
  script_.method("media-devices.list", {.result = lists});
  script_.method("screen-recorder.pause", {.error = {{"PAUSE_FAILED", "no"}}});
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  RecordingControl* toolbar = open_screen();
  ASSERT_NE(toolbar, nullptr);
  toolbar->start_clicked();
  ASSERT_TRUE(test::pump_until([&] { return toolbar->recording(); }));

  // A refused pause changes nothing.
  toolbar->toggle_pause();
  ASSERT_TRUE(test::pump_until([&] { return !toolbar->busy(); }));
  EXPECT_EQ(requests("pause").size(), 1U);
  EXPECT_EQ(recording_state(), RecordingState::Recording);

  toolbar->findChild<QAbstractButton*>("recording-microphone")->click();
  ASSERT_TRUE(test::pump_until([&] { return menu_labels(*toolbar).size() == 4; }));
  ASSERT_TRUE(toolbar->device_menu().confirm(3));
  ASSERT_TRUE(test::pump_until([&] { return !toolbar->busy() && toolbar->choices().microphone; }));
  const auto switches = requests("setMicrophone");
  ASSERT_EQ(switches.size(), 1U);
  EXPECT_EQ(switches[0].params, (Json{{"enabled", true}, {"deviceId", "m2"}}));
  EXPECT_EQ(toolbar->selected_device_id(MediaDeviceKind::Microphone), "m2");
  const SettingsConfig saved = settings_snapshot(context_.state.settings);
  EXPECT_FALSE(saved.recording.selected_mic_id.has_value());
  EXPECT_FALSE(saved.recording.mic_enabled);
}

}  // namespace
}  // namespace kestrova
