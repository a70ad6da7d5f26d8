// The video editor window on Qt's offscreen platform: opening (and refusing to), the first frame of a real
// recording, the header's buttons following the history, playback to the end, and closing.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/video/project/state_file.h"
#include "app/windows/video_editor/data_editor_dialog.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/media_fixtures.h"
#include "support/notice_log.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

class VideoEditorWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = test::make_qt_app<QApplication>().release(); }
  void SetUp() override {
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    auto settings = load_settings();
    ASSERT_TRUE(settings.has_value());
    context_.app = app_;
    context_.state.settings = *settings;
    context_.notifier = notifier_;
    context_.window_sizes = std::make_shared<WindowSizeStore>(dir_.path() / "config" / "window-state.json");
  }
  void TearDown() override {
    auto* open = dynamic_cast<VideoEditorWindow*>(context_.windows.get(WindowKind::VideoEditor));
    if (open == nullptr) return;
    // The load's job would go on past the test, loading the media module while the process ends.
    EXPECT_TRUE(test::pump_until([&] { return open->load_state() != ProjectLoad::Loading; }));
    delete open;
  }
  // "name.kestrova" holding the 4-second test recording.
  std::filesystem::path project(const std::string& name) {
    const std::filesystem::path folder = dir_.path() / (name + ".kestrova");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(test::gop_video(), folder / "recording.mov");
    return folder;
  }
  VideoEditorWindow* open(std::optional<std::filesystem::path> path) {
    VideoEditorOptions options;
    options.delete_recording = [this](AppContext&, bool confirmed, std::string project) {
      deletions_.emplace_back(confirmed, std::move(project));
    };
    return VideoEditorWindow::open(context_, std::move(path), std::move(options));
  }
  static bool button_enabled(QWidget& window, const char* id) {
    auto* button = window.findChild<QAbstractButton*>(id);
    return button != nullptr && button->isEnabled();
  }

  static inline QApplication* app_ = nullptr;
  test::TempDir dir_;
  AppContext context_;
  std::shared_ptr<test::NoticeLog> notifier_ = std::make_shared<test::NoticeLog>();
  std::vector<std::pair<bool, std::string>> deletions_;
};

TEST_F(VideoEditorWindowTest, WithoutARecording) {
  VideoEditorWindow* window = open(std::nullopt);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->display_name(), "Untitled");
  EXPECT_EQ(window->findChild<QLabel*>("video-title")->text(), "Untitled");
  EXPECT_EQ(window->load_state(), ProjectLoad::Idle);
  EXPECT_FALSE(window->preview_image());
  EXPECT_FALSE(button_enabled(*window, "video-undo"));
  EXPECT_FALSE(button_enabled(*window, "video-redo"));
  EXPECT_EQ(window->timeline_zoom(), 100);
  EXPECT_EQ(window->timeline_height(), 132);
}

TEST_F(VideoEditorWindowTest, ShowsTheFirstFrameAndKeepsItsRecording) {
  const std::filesystem::path first = project("first");
  VideoEditorWindow* window = open(first);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->display_name(), "first");
  ASSERT_TRUE(test::pump_until([&] { return window->preview_image() != nullptr; }));
  EXPECT_EQ(window->load_state(), ProjectLoad::Loaded);
  EXPECT_NEAR(window->output_duration(), 4.0, 0.05);

  // A second open focuses the editor that is open; its recording stays.
  EXPECT_EQ(open(project("second")), window);
  EXPECT_EQ(window->project_path(), first);
}

TEST_F(VideoEditorWindowTest, HeaderButtonsFollowTheHistory) {
  VideoEditorWindow* window = open(project("edits"));
  ASSERT_NE(window, nullptr);
  window->edits().commit_edit([](VideoEditorState& s) { s.cursor_style.size = 150; });
  EXPECT_TRUE(button_enabled(*window, "video-undo"));
  EXPECT_FALSE(button_enabled(*window, "video-redo"));
  window->undo();
  EXPECT_FALSE(button_enabled(*window, "video-undo"));
  EXPECT_TRUE(button_enabled(*window, "video-redo"));

  window->select_sidebar_tab(1);
  EXPECT_EQ(window->state().ui.sidebar_tab, "zoom");
  EXPECT_EQ(window->edits().undo_size(), 0u);  // a tab is no edit
}

TEST_F(VideoEditorWindowTest, PlaysToTheEndAndStartsAgainFromZero) {
  VideoEditorWindow* window = open(project("play"));
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));
  window->seek(3.8);
  window->toggle_playback();
  ASSERT_TRUE(window->playing());
  ASSERT_TRUE(test::pump_until([&] { return !window->playing(); }));
  EXPECT_DOUBLE_EQ(window->playhead(), window->output_duration());
  window->toggle_playback();  // at the end: from the start
  EXPECT_LT(window->playhead(), 0.5);
  window->toggle_playback();
  EXPECT_FALSE(window->playing());
}

TEST_F(VideoEditorWindowTest, RefusedWhileItsMusicIsCleanedUp) {
  const std::filesystem::path folder = project("busy");
  const std::filesystem::path sessions = folder / ".kestrova-music-sessions";
  std::filesystem::create_directories(sessions);
  std::ofstream(sessions / (".collecting-" + std::to_string(::getpid()) + "-1")) << "{}";
  EXPECT_EQ(open(folder), nullptr);
  EXPECT_FALSE(context_.windows.is_open(WindowKind::VideoEditor));
  ASSERT_EQ(notifier_->shown.size(), 1u);
  EXPECT_TRUE(
      notifier_->shown[0].starts_with("Could not open recording / The recording's music files are in use: "))
      << notifier_->shown[0];
}

TEST_F(VideoEditorWindowTest, ANewProjectIsZoomedOnceFromItsPointerTrack) {
  update_settings(context_.state.settings, [](SettingsConfig& s) { s.recording.auto_zoom = true; });
  const std::filesystem::path folder = project("zoomed");
  std::ofstream(folder / "cursor.json")
      << R"({"events":[{"timestamp":1.0,"x":0.3,"y":0.4,"type":"down"},)"
         R"({"timestamp":1.05,"x":0.3,"y":0.4,"type":"up"}],"meta":{"duration":4}})";
  VideoEditorWindow* window = open(folder);
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(window->state().zoom_segments.empty());
  EXPECT_EQ(window->state().ui.sidebar_tab, "zoom");
  EXPECT_TRUE(window->state().ui.sidebar_open);
  const std::size_t planned = window->state().zoom_segments.size();
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));

  // Closing saves the new project; the items are the user's now and are not planned again.
  window->edits().commit_edit([](VideoEditorState& s) { s.zoom_segments.pop_back(); });
  ASSERT_TRUE(window->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(std::filesystem::exists(folder / "state.json"));
  VideoEditorWindow* again = open(folder);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->state().zoom_segments.size(), planned - 1);
}

TEST_F(VideoEditorWindowTest, ClosingWithUnsavedEditsThatCannotBeSavedIsRefused) {
  const std::filesystem::path folder = project("locked");
  VideoEditorWindow* window = open(folder);
  ASSERT_NE(window, nullptr);
  window->edits().commit_edit([](VideoEditorState& s) { s.cursor_style.size = 42; });
  // A folder where "state.json" belongs: the save fails whoever runs the test.
  std::filesystem::create_directory(folder / "state.json");
  EXPECT_FALSE(window->close());
  EXPECT_FALSE(window->close());
  std::vector<QMessageBox*> boxes;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) boxes.push_back(box);
  }
  ASSERT_EQ(boxes.size(), 1u);  // one box while it shows
  EXPECT_EQ(boxes[0]->windowTitle(), "Could not close video editor");
  boxes[0]->accept();
  std::filesystem::remove(folder / "state.json");
  EXPECT_TRUE(window->close());
  EXPECT_EQ(load_editor_state(folder).state.cursor_style.size, 42);
}

TEST_F(VideoEditorWindowTest, ResetLeavesOneClipAndNoHistory) {
  VideoEditorWindow* window = open(project("reset"));
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));
  window->edits().commit_edit([](VideoEditorState& s) {
    Segment a = Segment::full(1), b = Segment::full(3);
    a.id = "a";
    b.id = "b";
    b.original_start = 2;
    s.segments = {a, b};
    MusicTrack music;
    music.id = "m";
    music.end_time = 2;
    music.original_duration = 2;
    s.music_tracks.push_back(music);
    s.cursor_style.size = 150;
  });
  window->undo();
  window->redo();
  ASSERT_EQ(window->edits().undo_size(), 1u);

  window->confirm_reset();
  auto* question = window->confirmation();
  ASSERT_NE(question, nullptr);
  window->confirm_reset();  // one question at a time
  EXPECT_EQ(window->confirmation(), question);
  auto* confirm = question->findChild<QAbstractButton*>("video-editor-confirmation-confirm");
  ASSERT_NE(confirm, nullptr);
  confirm->click();
  EXPECT_EQ(window->confirmation(), nullptr);
  const VideoEditorState& s = window->state();
  ASSERT_EQ(s.segments.size(), 1u);
  EXPECT_EQ(s.segments[0], Segment::full(*s.source_duration));
  EXPECT_TRUE(s.music_tracks.empty());
  EXPECT_EQ(s.cursor_style.size, VideoEditorState{}.cursor_style.size);
  EXPECT_EQ(window->edits().undo_size(), 0u);
  EXPECT_EQ(window->edits().redo_size(), 0u);
  EXPECT_TRUE(window->edits().camera_segments_edited());
}

TEST_F(VideoEditorWindowTest, DeleteAsksAndHandsTheAnswerOn) {
  VideoEditorWindow* untitled = open(std::nullopt);
  untitled->confirm_delete();  // nothing to delete
  EXPECT_EQ(untitled->confirmation(), nullptr);
  delete untitled;

  const std::filesystem::path folder = project("doomed");
  VideoEditorWindow* window = open(folder);
  window->confirm_delete();
  ASSERT_NE(window->confirmation(), nullptr);
  window->confirmation()->findChild<QAbstractButton*>("video-editor-confirmation-cancel")->click();
  window->confirm_delete();
  window->confirmation()->findChild<QAbstractButton*>("video-editor-confirmation-confirm")->click();
  EXPECT_EQ(deletions_,
            (std::vector<std::pair<bool, std::string>>{{false, folder.string()}, {true, folder.string()}}));
}

TEST_F(VideoEditorWindowTest, DataEditorSavesOnlyCheckedData) {
  const std::filesystem::path folder = project("data");
  VideoEditorWindow* window = open(folder);
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));
  const std::filesystem::path file = folder / "subtitle.json";
  ASSERT_FALSE(std::filesystem::exists(file));

  // No file yet: the starter document, which saves as it is.
  window->open_data_editor(DataEditorKind::Subtitles);
  ASSERT_NE(window->data_editor(), nullptr);
  EXPECT_NE(window->data_editor()->text().find("\"segments\""), std::string::npos);
  window->save_data_editor();
  EXPECT_EQ(window->data_editor(), nullptr);
  ASSERT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
  std::ifstream in(file);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // An empty list is refused and nothing is written; the editor's keys rest while it is open.
  window->open_data_editor(DataEditorKind::Subtitles);
  ASSERT_NE(window->data_editor(), nullptr);
  EXPECT_EQ(window->data_editor()->text(), saved);
  window->data_editor()->set_text(
      R"({"segments": [], "meta": {"generatedAt": "x", "language": "en", "model": "m"}})");
  window->save_data_editor();
  ASSERT_NE(window->data_editor(), nullptr);
  EXPECT_EQ(window->data_editor()->error(), "Invalid subtitle data: no segments");
  std::ifstream again(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), saved);
  const double playhead = window->playhead();
  EXPECT_FALSE(window->handle_key_down({.key = "right"}));
  EXPECT_EQ(window->playhead(), playhead);

  window->data_editor()->set_text("{}");
  window->open_data_editor(DataEditorKind::Cursor);
  window->data_editor()->set_text(R"({"recordingArea": {"width": 1, "height": 1}})");
  window->save_data_editor();
  EXPECT_EQ(window->data_editor()->error().rfind("Invalid cursor data: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder / "cursor.json"));
  window->close_data_editor();
  EXPECT_EQ(window->data_editor(), nullptr);
}

}  // namespace
}  // namespace kestrova
