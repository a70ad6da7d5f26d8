// The video editor window on Qt's offscreen platform: opening (and refusing to), the first frame of a real
// recording, the header's buttons following the history, playback to the end, and closing.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>

#include "app/config/config_dir.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/runtime/main_thread.h"
#include "app/video/music_retention.h"
#include "app/video/state_file.h"
#include "app/windows/video_editor/data_editor_dialog.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "platform/ipc/file_lock.h"
#include "support/app_context_test.h"
#include "support/media_fixtures.h"
#include "support/monitor_recording.h"
#include "support/pulse_server.h"
#include "support/qt_app.h"
#include "support/subprocess.h"

namespace kestrova {
namespace {

// Holds the video's open on the load's thread until the test lets it go.
struct OpenGate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;  // guarded by lock
  std::atomic<int> calls{0};

  void wait() {
    std::unique_lock hold(lock);
    opened.wait(hold, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard hold(lock);
      open = true;
    }
    opened.notify_all();
  }
};

class VideoEditorWindowTest : public test::AppContextTest {
 protected:
  void SetUp() override {
    test::AppContextTest::SetUp();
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

  // The widget `id` once the rows a rebuild replaced are gone.
  template <typename T>
  static T* shown(QWidget& window, const char* id) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.findChild<T*>(id);
  }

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

  window->select_sidebar_tab(SidebarTab::Zoom);
  EXPECT_EQ(window->state().ui.sidebar_tab, "zoom");
  EXPECT_EQ(window->edits().undo_size(), 0u);  // a tab is no edit
}

// From the export tab: the indicator shows while the job runs, the toast names the time, and the failure
// of a second export is shown in the panel with the old file kept.
TEST_F(VideoEditorWindowTest, ExportsWithProgressAndKeepsTheFileOnCancel) {
  VideoEditorWindow* window = open(project("export"));
  ASSERT_NE(window, nullptr);
  window->edits().commit_edit([](VideoEditorState& s) {
    s.export_settings.open_in_finder = false;
    s.export_settings.resolution = "original";
    s.export_settings.frame_rate = "30";
  });
  window->select_sidebar_tab(SidebarTab::Export);
  window->show();
  ASSERT_TRUE(button_enabled(*window, "export-start"));
  auto* indicator = window->findChild<QAbstractButton*>("video-export-indicator");
  ASSERT_NE(indicator, nullptr);
  EXPECT_TRUE(indicator->isHidden());

  const std::filesystem::path out = dir_.path() / "export.mp4";
  window->start_export(out);
  EXPECT_TRUE(window->exporting());
  EXPECT_FALSE(indicator->isHidden());
  // The panel's progress block takes the button's place.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->findChild<QAbstractButton*>("export-start"), nullptr);
  EXPECT_TRUE(button_enabled(*window, "export-cancel"));
  ASSERT_TRUE(test::pump_until([&] { return !window->exporting(); }, std::chrono::seconds(120)));
  EXPECT_FALSE(window->export_message()) << *window->export_message();
  EXPECT_TRUE(window->export_recently_finished());
  EXPECT_TRUE(std::filesystem::file_size(out) > 0);
  ASSERT_EQ(notifier_->shown.size(), 1u);
  EXPECT_EQ(notifier_->shown[0].rfind("Export Complete / Video exported successfully in ", 0), 0u)
      << notifier_->shown[0];

  { std::ofstream(out, std::ios::binary | std::ios::trunc) << "kept"; }
  window->start_export(out);
  window->cancel_export();
  EXPECT_TRUE(window->export_cancelling());
  ASSERT_TRUE(test::pump_until([&] { return !window->exporting(); }, std::chrono::seconds(120)));
  EXPECT_EQ(window->export_message(), "the export was cancelled");
  auto* status = window->findChild<QLabel*>("video-export-status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "the export was cancelled");
  std::ifstream kept(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  EXPECT_EQ(notifier_->shown.size(), 1u);
}

// "Show in folder after export" with no file manager to answer (no session bus, an xdg-open that fails):
// the export stays done and the user is told the folder could not be shown.
TEST_F(VideoEditorWindowTest, ShowInFolderAfterExportSaysWhenNoFileManagerAnswers) {
  const std::filesystem::path bin = dir_.path() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 4\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  struct RestorePath {
    std::string path;
    ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
  } restore{path};

  VideoEditorWindow* window = open(project("reveal"));
  ASSERT_NE(window, nullptr);
  window->edits().commit_edit([](VideoEditorState& s) {
    s.export_settings.open_in_finder = true;
    s.export_settings.resolution = "480p";
  });
  window->show();
  const std::filesystem::path out = dir_.path() / "shown.mp4";
  window->start_export(out);
  ASSERT_TRUE(test::pump_until([&] { return !window->exporting(); }, std::chrono::seconds(120)));
  ASSERT_FALSE(window->export_message()) << *window->export_message();
  const std::string said =
      fmt::format("Could not show in folder / No file manager showed {}: ", out.string());
  EXPECT_TRUE(test::pump_until(
      [&] {
        return std::ranges::any_of(notifier_->shown,
                                   [&](const std::string& s) { return s.starts_with(said); });
      },
      std::chrono::seconds(30)))
      << ::testing::PrintToString(notifier_->shown);
  EXPECT_TRUE(std::filesystem::file_size(out) > 0);
}

// With cloud storage set up and the switch on, a finished export is uploaded to a local REST server: the
// panel shows the link, Copy puts it on the clipboard and reads "Copied", Open hands it to the browser. A
// refused upload says so and shows no link.
TEST_F(VideoEditorWindowTest, AnExportsUploadGivesALinkToCopyAndOpen) {
  test::Subprocess server(
      {"/usr/bin/python3", KESTROVA_CLOUD_SCRIPTS "/cloud_servers.py", "rest", dir_.path().string()});
  const std::optional<std::string> port = server.read_line(std::chrono::seconds(30));
  ASSERT_TRUE(port.has_value());
  const auto upload_to = [&](const char* route) {
    update_settings(context_.state.settings, [&](SettingsConfig& s) {
      s.cloud.enabled = true;
      s.cloud.active_provider = "rest";
      s.cloud.rest.url = fmt::format("http://127.0.0.1:{}{}", *port, route);
      s.cloud.rest.response_url_path = "data.files[0].url";
    });
  };
  std::vector<std::string> opened;
  context_.services.open_url = [&](AppContext&, std::string url) { opened.push_back(std::move(url)); };
  upload_to("/upload");

  VideoEditorWindow* window = open(project("cloud"));
  ASSERT_NE(window, nullptr);
  window->edits().commit_edit([](VideoEditorState& s) {
    s.export_settings.open_in_finder = false;
    s.export_settings.resolution = "480p";
  });
  window->select_sidebar_tab(SidebarTab::Export);
  window->show();
  ASSERT_NE(shown<QAbstractButton>(*window, "export-upload-cloud"), nullptr);
  shown<QAbstractButton>(*window, "export-upload-cloud")->click();
  ASSERT_TRUE(window->upload_after_export());

  window->start_export(dir_.path() / "clip.mp4");
  ASSERT_TRUE(test::pump_until([&] { return !window->exporting(); }, std::chrono::seconds(120)));
  ASSERT_FALSE(window->export_message()) << *window->export_message();
  ASSERT_TRUE(test::pump_until(
      [&] { return window->cloud_upload_state() != VideoEditorWindow::CloudUpload::Uploading; },
      std::chrono::seconds(60)));
  ASSERT_EQ(window->cloud_upload_state(), VideoEditorWindow::CloudUpload::Uploaded);
  const std::string link = "https://files.example/clip.mp4";
  EXPECT_EQ(window->cloud_link(), link);
  ASSERT_NE(shown<QLabel>(*window, "export-cloud-link"), nullptr);
  EXPECT_EQ(shown<QLabel>(*window, "export-cloud-link")->text().toStdString(), link);

  ASSERT_NE(shown<QAbstractButton>(*window, "export-cloud-copy"), nullptr);
  EXPECT_EQ(shown<QAbstractButton>(*window, "export-cloud-copy")->text(), "Copy");
  shown<QAbstractButton>(*window, "export-cloud-copy")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
  EXPECT_EQ(shown<QAbstractButton>(*window, "export-cloud-copy")->text(), "Copied");
  shown<QAbstractButton>(*window, "export-cloud-open")->click();
  EXPECT_EQ(opened, std::vector<std::string>{link});

  // The server refuses the next one: the failure shows, the old link goes.
  upload_to("/fail");
  window->start_export(dir_.path() / "again.mp4");
  ASSERT_TRUE(test::pump_until([&] { return !window->exporting(); }, std::chrono::seconds(120)));
  ASSERT_TRUE(
      test::pump_until([&] { return window->cloud_upload_state() == VideoEditorWindow::CloudUpload::Failed; },
                       std::chrono::seconds(60)));
  EXPECT_FALSE(window->cloud_link());
  EXPECT_EQ(shown<QLabel>(*window, "export-cloud-link"), nullptr);
  EXPECT_EQ(shown<QAbstractButton>(*window, "export-cloud-copy"), nullptr);
  server.close_stdin();
  (void)server.wait();
}

// The popover's rename moves the folder; the editor, its saves and the history's first entry follow; a
// taken name is refused in the popover and moves nothing.
TEST_F(VideoEditorWindowTest, RenameMovesTheProjectAndWhatPointsIntoIt) {
  const std::filesystem::path demo = project("Demo");
  const std::filesystem::path recording = demo / "recording.mov";
  auto store = history_store_for(config_dir());
  for (const char* id : {"older", "newer"}) {
    ASSERT_TRUE(std::holds_alternative<HistoryAdded>(
        store->add_capture_to_history({.id = id,
                                       .timestamp = 1,
                                       .original_path = recording.string(),
                                       .type = HistoryItemKind::Video,
                                       .editor_state = std::nullopt,
                                       .duration = 4.0},
                                      10)));
  }
  VideoEditorWindow* window = open(recording);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));
  window->edits().change_without_history(
      [&](VideoEditorState& s) { s.wallpaper.background_image = (demo / "wallpaper.png").string(); });
  window->show();
  window->show_project_popover();
  auto* field = window->findChild<QLineEdit*>("video-project-name");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Demo");

  std::filesystem::create_directories(dir_.path() / "Taken.kestrova");
  window->rename_project("Taken");
  EXPECT_EQ(window->rename_error(), "a project with this name already exists");
  EXPECT_TRUE(std::filesystem::exists(recording));
  EXPECT_EQ(window->project_path(), recording);
  auto* error = window->findChild<QLabel*>("video-project-rename-error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "a project with this name already exists");
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));

  window->rename_project("  Demo  ");  // the same name: nothing
  EXPECT_TRUE(std::filesystem::exists(demo));
  window->rename_project("Demo 2");
  const std::filesystem::path moved = dir_.path() / "Demo 2.kestrova";
  EXPECT_FALSE(window->rename_error());
  EXPECT_FALSE(std::filesystem::exists(demo));
  EXPECT_EQ(window->project_path(), moved / "recording.mov");
  EXPECT_EQ(window->display_name(), "Demo 2");
  EXPECT_EQ(window->state().wallpaper.background_image, (moved / "wallpaper.png").string());
  const std::vector<HistoryItem> items = store->load_history_or_log();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].original_path, (moved / "recording.mov").string());
  EXPECT_EQ(items[1].original_path, recording.string());  // only the first match
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));
  ASSERT_TRUE(window->edits().save_state_if_changed());
  EXPECT_TRUE(std::filesystem::exists(moved / "state.json"));
  EXPECT_FALSE(std::filesystem::exists(demo / "state.json"));

  // No rename while an export runs.
  window->start_export(dir_.path() / "busy.mp4");
  window->rename_project("Demo 3");
  EXPECT_TRUE(std::filesystem::exists(moved));
  EXPECT_EQ(notifier_->shown.back(),
            "Cannot rename recording / Wait for the video export to finish before renaming the recording.");
  window->cancel_export();
  ASSERT_TRUE(test::pump_until([&] { return !window->exporting(); }, std::chrono::seconds(120)));
}

// Until the first frame the preview shows the capture's history thumbnail, in place of the spinner.
TEST_F(VideoEditorWindowTest, WhileLoadingTheHistoryThumbnailShows) {
  auto gate = std::make_shared<OpenGate>();
  VideoEditorOptions options;
  options.open_video = [gate](const std::filesystem::path& path) -> std::unique_ptr<platform::VideoDecoder> {
    ++gate->calls;
    gate->wait();
    return media_video_opener()(path);
  };
  const std::filesystem::path folder = project("thumbed");
  const std::filesystem::path thumbnail = current_thumbnail_path(config_dir(), folder.string());
  std::filesystem::create_directories(thumbnail.parent_path());
  QImage red(160, 90, QImage::Format_RGB32);
  red.fill(QColor(220, 30, 30));
  ASSERT_TRUE(red.save(QString::fromStdString(thumbnail.string()), "JPG"));
  VideoEditorWindow* window = VideoEditorWindow::open(context_, folder, std::move(options));
  ASSERT_NE(window, nullptr);
  window->resize(1000, 700);
  window->show();
  ASSERT_TRUE(test::pump_until([&] { return gate->calls.load() == 1; }));
  EXPECT_EQ(window->load_state(), ProjectLoad::Loading);
  auto* preview = window->findChild<QWidget*>("video-editor-preview");
  ASSERT_NE(preview, nullptr);
  const QColor centre = preview->grab().toImage().pixelColor(preview->width() / 2, preview->height() / 2);
  EXPECT_NEAR(centre.red(), 220, 12);
  EXPECT_NEAR(centre.green(), 30, 12);
  EXPECT_FALSE(preview->findChild<QWidget*>("video-preview-loading")->isVisible());
  gate->release();
  ASSERT_TRUE(test::pump_until([&] { return window->preview_image() != nullptr; }));
}

// The first load of a project is held at its open until a rename or an import has started and finished
// another one; when it lands at last, the window keeps the later load's session and state. After a
// rename the held load's folder has moved away, so it fails: the editor must not say so.
TEST_F(VideoEditorWindowTest, ALoadOvertakenByARenameOrAnImportIsDropped) {
  struct Case {
    const char* what;
    bool rename;  // else a subtitle import
  };
  const Case cases[] = {{"a rename", true}, {"an import", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto gate = std::make_shared<OpenGate>();
    VideoEditorOptions options;
    options.open_video =
        [gate](const std::filesystem::path& path) -> std::unique_ptr<platform::VideoDecoder> {
      if (gate->calls++ == 0) gate->wait();
      return media_video_opener()(path);
    };
    const std::filesystem::path folder = project(c.rename ? "Held" : "Imported");
    VideoEditorWindow* window = VideoEditorWindow::open(context_, folder, std::move(options));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::pump_until([&] { return gate->calls.load() == 1; }));

    if (c.rename) {
      window->rename_project("Held 2");
      ASSERT_EQ(window->project_path(), dir_.path() / "Held 2.kestrova");
    } else {
      const std::filesystem::path srt = dir_.path() / "one.srt";
      std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nOne\n";
      window->import_subtitles(srt);
    }
    ASSERT_TRUE(test::pump_until(
        [&] { return window->load_state() == ProjectLoad::Loaded && window->preview_image() != nullptr; }));
    const std::shared_ptr<PreviewSession> current = window->preview_session();

    gate->release();
    // The held load has answered once every job has ended; its answer is then among the posted events.
    ASSERT_TRUE(wait_for_background_jobs(std::chrono::seconds(60)));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window->load_state(), ProjectLoad::Loaded);
    EXPECT_EQ(window->preview_session(), current);
    EXPECT_NE(window->preview_image(), nullptr);
    delete window;
  }
}

TEST_F(VideoEditorWindowTest, ImportedSubtitlesShowInTheSubtitlesTab) {
  const std::filesystem::path folder = project("subs");
  VideoEditorWindow* window = open(folder);
  ASSERT_NE(window, nullptr);
  window->select_sidebar_tab(SidebarTab::Subtitle);
  // Without subtitles the tab offers the ways to make them; the summary comes with the first ones.
  ASSERT_TRUE(test::pump_until([&] { return window->findChild<QWidget*>("subtitle-import") != nullptr; }));
  EXPECT_EQ(window->findChild<QLabel*>("subtitle-summary"), nullptr);

  const std::filesystem::path bad = dir_.path() / "bad.srt";
  std::ofstream(bad) << "1\n00:00:00,000 --> 00:00:01,000\n";
  window->import_subtitles(bad);
  ASSERT_TRUE(test::pump_until([&] { return !window->dialog_open(); }));
  EXPECT_EQ(notifier_->shown.back(), "Import failed / The file has no subtitle segments");
  window->import_subtitles(std::nullopt);  // cancelled: nothing shown
  EXPECT_EQ(notifier_->shown.size(), 1u);

  const std::filesystem::path good = dir_.path() / "good.srt";
  std::ofstream(good)
      << "1\r\n00:00:00,000 --> 00:00:01,000\r\nOne\r\n\r\n2\r\n00:00:01,000 --> 00:00:02,000\r\nTwo\r\n";
  window->import_subtitles(good);
  ASSERT_TRUE(test::pump_until([&] { return !window->dialog_open(); }));
  EXPECT_EQ(notifier_->shown.back(), "Subtitles imported / 2 segments loaded.");
  QLabel* summary = nullptr;
  ASSERT_TRUE(test::pump_until([&] { return (summary = window->findChild<QLabel*>("subtitle-summary")); }));
  EXPECT_EQ(summary->text(), "2 segments · Generated with imported model");
}

// A paused editor that went to the back let its decoder go; back in front, it reads the decoder on to
// where play starts again, so that pressing play finds the stream ready.
TEST_F(VideoEditorWindowTest, BackInFrontWhilePausedTheDecoderIsReadyForPlay) {
  VideoEditorWindow* window = open(project("front"));
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));
  window->show();
  window->activateWindow();
  ASSERT_TRUE(test::pump_until([&] { return window->isActiveWindow() && window->preview_image(); }));
  window->seek(2.0);
  const platform::VideoDecoder& decoder = *window->preview_session()->main_decoder;
  ASSERT_TRUE(test::pump_until([&] { return decoder.counters().frames_converted >= 2; }));

  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(test::pump_until([&] { return !window->isActiveWindow(); }));
  // The release runs as a background job: the decoder is let go once no job runs.
  ASSERT_TRUE(test::pump_until([] { return wait_for_background_jobs(std::chrono::milliseconds(0)); }));
  const std::uint64_t seeks = decoder.counters().seeks;
  window->activateWindow();
  ASSERT_TRUE(test::pump_until([&] { return decoder.counters().seeks == seeks + 1; }))
      << "the decoder was not read on again";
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

// Playback composes its frames ahead of their ticks: none shows before its tick comes, a seek drops those
// made for the old place (no frame before the new place shows after it), and a pause shows the playhead's
// frame. The clock read here starts before the window's, so it never runs behind it.
TEST_F(VideoEditorWindowTest, FramesComposedAheadShowOnTheirTicksOnly) {
  VideoEditorWindow* window = open(project("ahead"));
  window->show();
  ASSERT_TRUE(test::pump_until([&] { return window->frames_shown() >= 1; }));
  struct Shown {
    double time, position;  // the frame's time; where the clock stood when it was seen
  };
  std::vector<Shown> seen;
  auto start = std::chrono::steady_clock::now();
  double from = 0;
  // Watches for at least `span` and, on a loaded machine, on until `frames_wanted` frames showed.
  const auto watch = [&](std::chrono::milliseconds span, std::size_t frames_wanted) {
    std::uint64_t frames = window->frames_shown();
    const auto until = std::chrono::steady_clock::now() + span;
    test::pump_until([&] {
      if (window->frames_shown() != frames) {
        frames = window->frames_shown();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        seen.push_back({window->preview_image_time(), from + elapsed.count()});
      }
      return std::chrono::steady_clock::now() >= until && seen.size() >= frames_wanted;
    });
  };
  window->toggle_playback();
  watch(std::chrono::milliseconds(800), 3);
  ASSERT_TRUE(window->playing());
  EXPECT_GE(seen.size(), 3u) << "playback showed no frames";
  for (const Shown& s : seen) EXPECT_LE(s.time, s.position + 1e-6) << "a frame showed before its tick";

  seen.clear();
  start = std::chrono::steady_clock::now();
  from = 1.5;
  window->seek(from);
  watch(std::chrono::milliseconds(800), 3);
  EXPECT_GE(seen.size(), 3u) << "playback stopped showing frames after the seek";
  for (const Shown& s : seen) {
    EXPECT_GE(s.time, from) << "a frame made ahead of the old place showed after the seek";
    EXPECT_LE(s.time, s.position + 1e-6) << "a frame showed before its tick";
  }

  window->toggle_playback();
  ASSERT_FALSE(window->playing());
  EXPECT_TRUE(test::pump_until([&] { return window->preview_image_time() == window->playhead(); }));
  watch(std::chrono::milliseconds(200), 0);  // and no frame made ahead shows after it
  EXPECT_DOUBLE_EQ(window->preview_image_time(), window->playhead());
}

// The real decoder behind a gate: once closed, every frame request waits until it opens again or the
// request is cancelled.
class GatedDecoder : public platform::VideoDecoder {
 public:
  GatedDecoder(std::unique_ptr<platform::VideoDecoder> inner, std::shared_ptr<std::atomic<bool>> closed)
      : inner_(std::move(inner)), closed_(std::move(closed)) {}
  const platform::VideoStreamInfo& info() const override { return inner_->info(); }
  std::optional<platform::DecodedVideoFrame> request_frame(double seconds, const CancelToken* first,
                                                           const CancelToken* second) override {
    const auto cancelled = [&] { return (first && first->closed()) || (second && second->closed()); };
    while (*closed_ && !cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return inner_->request_frame(seconds, first, second);
  }
  bool start_stream(double seconds, CancelToken cancel) override {
    return inner_->start_stream(seconds, std::move(cancel));
  }
  void clear_frames() override { inner_->clear_frames(); }
  platform::VideoDecoderCounters counters() const override { return inner_->counters(); }

 private:
  std::unique_ptr<platform::VideoDecoder> inner_;
  std::shared_ptr<std::atomic<bool>> closed_;
};

// Paused at rest, the frame of play's first tick is composed beforehand: play shows it on that tick
// however long the frames after it take (here none is decoded at all).
TEST_F(VideoEditorWindowTest, PlayStartsWithItsFirstTickFrameInHand) {
  auto gate_closed = std::make_shared<std::atomic<bool>>(false);
  VideoEditorOptions options;
  options.open_video =
      [gate_closed](const std::filesystem::path& path) -> std::unique_ptr<platform::VideoDecoder> {
    std::unique_ptr<platform::VideoDecoder> inner = media_video_opener()(path);
    if (!inner) return nullptr;
    return std::make_unique<GatedDecoder>(std::move(inner), gate_closed);
  };
  VideoEditorWindow* window = VideoEditorWindow::open(context_, project("primed"), std::move(options));
  window->show();
  window->activateWindow();
  ASSERT_TRUE(test::pump_until([&] { return window->isActiveWindow() && window->preview_image(); }));
  window->seek(1.0);
  ASSERT_TRUE(test::pump_until([&] { return window->frames_ahead() >= 1; }))
      << "play's first frame was not made";
  ASSERT_DOUBLE_EQ(window->preview_image_time(), 1.0);

  *gate_closed = true;
  window->toggle_playback();
  const std::uint64_t shown = window->frames_shown();
  test::pump_until([&] { return window->frames_shown() != shown; }, std::chrono::seconds(2));
  EXPECT_GT(window->preview_image_time(), 1.0) << "nothing showed after play";
  EXPECT_LT(window->preview_image_time(), 1.05) << "the first frame shown is not the first tick's";
  *gate_closed = false;
  window->toggle_playback();
}

// The sound plays with the picture through a private sound server: a microphone track silent for its first
// two seconds and a tone after them is heard from where the playhead is, a seek back into the silence is
// heard at once, and with scrub audio on a paused seek sounds a short snippet only.
TEST_F(VideoEditorWindowTest, PlaysItsSoundInStepWithThePlayhead) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  for (const auto& [key, value] : pulse.env()) ::setenv(key.c_str(), value->c_str(), 1);
  const std::filesystem::path folder = project("sound");
  ASSERT_TRUE(
      test::run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=if(gte(t\\,2)\\,0.25*sin(2*PI*440*t)\\,0):s=48000:d=4",
                        "-ac", "2", "-c:a", "aac", (folder / "mic.m4a").string()}));
  VideoEditorWindow* window = open(folder);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return window->preview_audio().has_players(); }));
  EXPECT_TRUE(window->scrub_audio_available());

  // Loud samples heard over `seconds` of the monitor from now, while the window runs.
  int phase = 0;
  const auto listen = [&](double seconds, const std::function<void()>& act) {
    const std::filesystem::path dir = dir_.path() / ("monitor-" + std::to_string(phase++));
    std::filesystem::create_directories(dir);
    test::MonitorRecording monitor(pulse, dir, 48'000);
    act();
    const double until = monitor.recorded_seconds() + seconds;
    EXPECT_TRUE(test::pump_until([&] { return monitor.recorded_seconds() >= until; }));
    const auto heard = monitor.stop();
    return std::ranges::count_if(heard, [](std::int16_t v) { return std::abs(int{v}) > 2000; });
  };
  EXPECT_GT(listen(0.5,
                   [&] {
                     window->seek(2.5);
                     window->toggle_playback();
                   }),
            4'800);  // well over 0.1 s of the tone
  // The silent part: what the server held of the tone went with the seek (the monitor starts after it).
  window->seek(0.0);
  EXPECT_EQ(listen(0.5, [] {}), 0);
  window->toggle_playback();
  ASSERT_FALSE(window->playing());
  EXPECT_EQ(listen(0.4, [&] { window->seek(3.0); }), 0);  // paused, scrub audio off

  window->set_scrub_audio(true);
  EXPECT_TRUE(window->state().ui.scrub_audio_enabled);
  EXPECT_EQ(window->edits().undo_size(), 0u);
  const auto snippet = listen(0.8, [&] { window->seek(3.2); });
  EXPECT_GT(snippet, 0);
  EXPECT_LT(snippet, 48'000 / 2);  // a snippet, not the rest of the track
  delete window;
  ::unsetenv("PULSE_SERVER");
}

// The audio tab's "Play demo" on a private sound server: clicks at the preview's cadence (one every 160 ms)
// that end by themselves after about 5 s, when the button reads "Play demo" again; a second press stops
// them after the click that sounds.
TEST_F(VideoEditorWindowTest, TheAudioTabsKeyboardDemoPlaysOnTheSoundServer) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  for (const auto& [key, value] : pulse.env()) ::setenv(key.c_str(), value->c_str(), 1);
  const std::filesystem::path folder = project("keys");
  std::ofstream(folder / "keys.json") << "[]";
  VideoEditorWindow* window = open(folder);
  ASSERT_NE(window, nullptr);
  window->edits().commit_edit([](VideoEditorState& s) { s.audio_style.keyboard_sound_enabled = true; });
  window->select_sidebar_tab(SidebarTab::Audio);
  window->show();
  const auto demo = [&] { return shown<QAbstractButton>(*window, "audio-keyboard-demo"); };
  ASSERT_NE(demo(), nullptr);
  EXPECT_EQ(demo()->text(), "Play demo");
  constexpr int kRate = 44100;
  std::filesystem::create_directories(dir_.path() / "whole");
  std::filesystem::create_directories(dir_.path() / "stopped");

  test::MonitorRecording whole(pulse, dir_.path() / "whole", kRate);
  demo()->click();
  EXPECT_EQ(demo()->text(), "Stop demo");
  ASSERT_TRUE(test::pump_until([&] { return demo()->text() == "Play demo"; }, std::chrono::seconds(20)));
  const double ended = whole.recorded_seconds() + 1.0;
  EXPECT_TRUE(test::pump_until([&] { return whole.recorded_seconds() >= ended; }));
  const std::vector<test::Onset> clicks = test::click_onsets(whole.stop(), kRate);
  ASSERT_GE(clicks.size(), 25u) << "clicks heard";  // about 5 s at one click every 160 ms
  // The pace is the typical gap: on a loaded machine one click can come late and the next on time, so a
  // single gap says little. No two clicks run together, and none is lost for long.
  std::vector<double> gaps;
  for (std::size_t i = 1; i < clicks.size(); ++i) gaps.push_back(clicks[i].at - clicks[i - 1].at);
  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  const double typical = sorted[sorted.size() / 2];
  EXPECT_GT(typical, 0.14);
  EXPECT_LT(typical, 0.18);
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(gaps[i], 0.08);
    EXPECT_LT(gaps[i], 0.80);  // room for a loaded machine
  }
  EXPECT_LT(clicks.back().at - clicks.front().at, 5.6);

  test::MonitorRecording stopped(pulse, dir_.path() / "stopped", kRate);
  demo()->click();
  const double playing = stopped.recorded_seconds() + 1.0;
  EXPECT_TRUE(test::pump_until([&] { return stopped.recorded_seconds() >= playing; }));
  demo()->click();
  const double stop_at = stopped.recorded_seconds();
  EXPECT_EQ(demo()->text(), "Play demo");
  EXPECT_FALSE(window->keyboard_preview_running());
  const double after = stop_at + 1.0;
  EXPECT_TRUE(test::pump_until([&] { return stopped.recorded_seconds() >= after; }));
  const std::vector<test::Onset> before_stop = test::click_onsets(stopped.stop(), kRate);
  ASSERT_FALSE(before_stop.empty());
  EXPECT_LE(before_stop.back().at, stop_at + 0.16 + 0.1);  // at most the click that was sounding
  delete window;
  ::unsetenv("PULSE_SERVER");
}

// A restored window's new size is remembered, a maximised one's is not; minimised, the preview asks for
// nothing and restoring asks for one frame.
TEST_F(VideoEditorWindowTest, ObservesItsSizeAndVisibility) {
  VideoEditorWindow* window = open(project("observed"));
  ASSERT_TRUE(test::pump_until([&] { return window->frames_shown() == 1; }));
  window->show();
  window->resize(1300, 800);
  const auto stored = [&] { return context_.window_sizes->window_size_for("video-editor"); };
  ASSERT_TRUE(test::pump_until([&] { return stored() == WindowSize{1300, 800}; }));
  window->showMaximized();
  ASSERT_TRUE(test::pump_until([&] { return window->width() != 1300; }));
  window->showNormal();
  ASSERT_TRUE(test::pump_until([&] { return window->width() == 1300; }));
  EXPECT_EQ(stored(), (WindowSize{1300, 800}));  // the maximised size was never stored

  const std::uint64_t shown = window->frames_shown();
  window->showMinimized();
  window->seek(2.0);
  test::pump_for(std::chrono::milliseconds(300));  // room for a wrong frame: none while minimised
  EXPECT_EQ(window->frames_shown(), shown);
  window->showNormal();
  ASSERT_TRUE(test::pump_until([&] { return window->frames_shown() == shown + 1; }));
  test::pump_for(std::chrono::milliseconds(300));  // room for a wrong second frame: one is the check
  EXPECT_EQ(window->frames_shown(), shown + 1);
}

// Minimised with no sound to play, playback wakes once, at the end of the timeline; restored mid-play, it
// shows frames again at once rather than sleeping on to the end.
TEST_F(VideoEditorWindowTest, HiddenSilentPlaybackTicksOnlyAtTheEnd) {
  VideoEditorWindow* window = open(project("silent"));
  ASSERT_TRUE(test::pump_until([&] { return window->frames_shown() == 1; }));
  window->show();
  window->showMinimized();
  window->seek(2.5);
  window->toggle_playback();
  ASSERT_FALSE(window->preview_audio().has_players());
  ASSERT_TRUE(test::pump_until([&] { return !window->playing(); }));
  EXPECT_EQ(window->playback_ticks(), 1u);
  EXPECT_DOUBLE_EQ(window->playhead(), window->output_duration());

  window->seek(0);
  window->toggle_playback();
  test::pump_for(std::chrono::milliseconds(300));  // room for a wrong tick: none before the end is the check
  EXPECT_EQ(window->playback_ticks(), 1u);
  const std::uint64_t shown = window->frames_shown();
  window->showNormal();
  EXPECT_TRUE(test::pump_until([&] { return window->frames_shown() >= shown + 2 || !window->playing(); }));
  EXPECT_GE(window->frames_shown(), shown + 2);
}

// The control bar follows the window: the speed group only for a selected clip, its buttons stopping at
// 0.5 and 4; a speed change moves the zoom items after the clip; Scrub Audio off without sound.
TEST_F(VideoEditorWindowTest, ControlBarFollowsTheSelection) {
  VideoEditorWindow* window = open(project("bar"));
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));
  window->edits().commit_edit([](VideoEditorState& s) {
    Segment a = Segment::full(2), b = Segment::full(4);
    a.id = "a";
    b.id = "b";
    b.original_start = 2;
    s.segments = {a, b};
    ZoomSegment zoom;
    zoom.id = "z";
    zoom.start_time = 2.5;
    zoom.end_time = 3.5;
    s.zoom_segments = {zoom};
  });
  auto* group = window->findChild<QWidget*>("timeline-speed")->parentWidget();
  const auto label = [&] { return window->findChild<QLabel*>("timeline-speed")->text(); };
  EXPECT_TRUE(group->isHidden());
  window->select_timeline_item("z");  // a zoom item is no clip
  EXPECT_TRUE(group->isHidden());

  window->select_timeline_item("a");
  EXPECT_FALSE(group->isHidden());
  EXPECT_EQ(label(), "1x");
  window->step_segment_speed(1);
  EXPECT_EQ(label(), "1.25x");
  // Clip a is 2 s at 1, 1.6 s at 1.25: the zoom item after it moves 0.4 s earlier.
  EXPECT_NEAR(window->state().zoom_segments.at(0).start_time, 2.1, 1e-9);
  for (int i = 0; i < 8; ++i) window->step_segment_speed(1);
  EXPECT_EQ(label(), "4x");
  EXPECT_FALSE(button_enabled(*window, "timeline-speed-up"));
  EXPECT_TRUE(button_enabled(*window, "timeline-speed-down"));
  for (int i = 0; i < 8; ++i) window->step_segment_speed(-1);
  EXPECT_EQ(label(), "0.5x");
  EXPECT_FALSE(button_enabled(*window, "timeline-speed-down"));

  // No system sound in the video and no microphone track: nothing to scrub.
  EXPECT_FALSE(button_enabled(*window, "timeline-scrub-audio"));
}

// Hovering the timeline shows that time without moving the playhead; play starts from it.
TEST_F(VideoEditorWindowTest, HoverShowsItsTimeAndPlayStartsThere) {
  VideoEditorWindow* window = open(project("hover"));
  ASSERT_TRUE(test::pump_until([&] { return window->frames_shown() == 1; }));
  window->set_hover_time(9.0);
  EXPECT_DOUBLE_EQ(*window->hover_time(), window->output_duration());  // clamped
  ASSERT_TRUE(test::pump_until([&] { return window->frames_shown() == 2; }));
  EXPECT_EQ(window->playhead(), 0);
  window->set_hover_time(2.0);
  window->toggle_playback();
  EXPECT_FALSE(window->hover_time());
  EXPECT_DOUBLE_EQ(window->playhead(), 2.0);
  window->set_hover_time(1.0);  // ignored while playing
  EXPECT_FALSE(window->hover_time());
  window->toggle_playback();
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

// Music taken off the timeline stays while the editor is open and goes once it has closed. An editor whose
// last save failed leaves its session behind, and that keeps every later collection of this process away.
TEST_F(VideoEditorWindowTest, MusicTakenOffTheTimelineGoesWhenTheEditorCloses) {
  auto session_files = [](const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder / ".kestrova-music-sessions")) {
      if (entry.path().filename().string().starts_with("session-")) found.push_back(entry.path());
    }
    return found;
  };
  // An editor on a new project with "song.mp3" put on the timeline and taken off again, saved.
  auto open_with_dropped_song = [&](const std::string& name) -> VideoEditorWindow* {
    const std::filesystem::path folder = project(name);
    std::filesystem::create_directories(folder / "music");
    std::ofstream(folder / "music" / "song.mp3") << "ID3";
    VideoEditorWindow* window = open(folder);
    if (window == nullptr) return nullptr;
    EXPECT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
    window->edits().commit_edit([](VideoEditorState& s) {
      MusicTrack song;
      song.id = "song";
      song.file_name = "song.mp3";
      song.end_time = 2;
      song.original_duration = 2;
      s.music_tracks.push_back(song);
    });
    window->edits().commit_edit([](VideoEditorState& s) { s.music_tracks.clear(); });
    EXPECT_TRUE(window->edits().save_state_if_changed());
    return window;
  };

  VideoEditorWindow* window = open_with_dropped_song("closing");
  ASSERT_NE(window, nullptr);
  const std::filesystem::path closing = dir_.path() / "closing.kestrova";
  EXPECT_TRUE(std::filesystem::exists(closing / "music" / "song.mp3"));  // kept while the editor is open
  QPointer<VideoEditorWindow> alive(window);
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(test::pump_until([&] { return alive.isNull(); }));
  ASSERT_TRUE(wait_for_background_jobs(std::chrono::seconds(60)));
  EXPECT_FALSE(std::filesystem::exists(closing / "music" / "song.mp3"));
  EXPECT_TRUE(session_files(closing).empty());

  window = open_with_dropped_song("unsaved");
  ASSERT_NE(window, nullptr);
  const std::filesystem::path unsaved = dir_.path() / "unsaved.kestrova";
  const std::string saved_state = [&] {
    std::ifstream in(unsaved / "state.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  window->edits().commit_edit([](VideoEditorState& s) { s.cursor_style.size = 42; });
  std::filesystem::remove(unsaved / "state.json");
  std::filesystem::create_directory(unsaved / "state.json");  // the last save fails whoever runs the test
  delete window;
  ASSERT_TRUE(wait_for_background_jobs(std::chrono::seconds(60)));
  std::filesystem::remove(unsaved / "state.json");
  std::ofstream(unsaved / "state.json") << saved_state;
  ASSERT_EQ(session_files(unsaved).size(), 1u);
  collect_unreferenced_music(unsaved, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(unsaved / "music" / "song.mp3"));
  // It was the session that kept it.
  std::filesystem::remove(session_files(unsaved).front());
  collect_unreferenced_music(unsaved, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(unsaved / "music" / "song.mp3"));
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
  // Closed here, the window is gone from the registry before the fixture's end waits for its load, and a
  // load landing in the next test would reach this test's context.
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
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

// Two copies of the application on one project: the second opens it read-only and says so, so neither
// replaces the other's saves; the lock goes with the window that held it.
TEST_F(VideoEditorWindowTest, AProjectEditedElsewhereOpensReadOnly) {
  const std::filesystem::path folder = project("shared");
  const std::filesystem::path lock_file = folder / kEditorLockName;
  {
    auto other = platform::try_lock_file(lock_file);  // as another process holds it
    ASSERT_TRUE(other);
    VideoEditorWindow* window = open(folder);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
    ASSERT_EQ(notifier_->shown.size(), 1u);
    EXPECT_EQ(notifier_->shown[0],
              "Opened read-only / shared is open in another Kestrova window. Changes made here will not be "
              "saved.");
    const bool had_state = std::filesystem::exists(folder / "state.json");
    window->edits().commit_edit([](VideoEditorState& s) { s.cursor_style.size = 42; });
    // Past the autosave's delay: nothing was written.
    test::pump_for(EditCycle::kAutosaveDelay * 3);
    EXPECT_EQ(std::filesystem::exists(folder / "state.json"), had_state);
    ASSERT_TRUE(window->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(load_editor_state(folder).state.cursor_style.size, 42);
  }
  // Free again: this window takes the lock, saves, and lets go of it when it closes.
  VideoEditorWindow* window = open(folder);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
  auto refused = platform::try_lock_file(lock_file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, platform::FileLockError::HeldElsewhere);
  window->edits().commit_edit([](VideoEditorState& s) { s.cursor_style.size = 42; });
  ASSERT_TRUE(window->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(load_editor_state(folder).state.cursor_style.size, 42);
  EXPECT_TRUE(platform::try_lock_file(lock_file));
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
  // The question belongs to the editor: kept above it, not centred on the primary display.
  ASSERT_NE(window->confirmation()->windowHandle(), nullptr);
  EXPECT_EQ(window->confirmation()->windowHandle()->transientParent(), window->windowHandle());
  window->confirmation()->findChild<QAbstractButton*>("video-editor-confirmation-cancel")->click();
  window->confirm_delete();
  window->confirmation()->findChild<QAbstractButton*>("video-editor-confirmation-confirm")->click();
  EXPECT_EQ(deletions_,
            (std::vector<std::pair<bool, std::string>>{{false, folder.string()}, {true, folder.string()}}));
}

// "Delete Video" with the real deletion: while an export reads the recording the button is refused with a
// notice, and a question asked before the export began (or before a rename) deletes nothing when answered.
// Once the export is over the same button deletes the project and closes the editor.
TEST_F(VideoEditorWindowTest, DeleteVideoWaitsForTheExportAndTheSameRecording) {
  const std::filesystem::path folder = project("busy");
  VideoEditorWindow* window = VideoEditorWindow::open(context_, folder);
  ASSERT_NE(window, nullptr);
  window->edits().commit_edit([](VideoEditorState& s) { s.export_settings.open_in_finder = false; });
  window->show();
  auto* remove = window->findChild<QAbstractButton*>("video-delete");
  ASSERT_NE(remove, nullptr);
  auto answer_delete = [&] {
    ASSERT_NE(window->confirmation(), nullptr);
    window->confirmation()->findChild<QAbstractButton*>("video-editor-confirmation-confirm")->click();
  };
  // The export over, and whatever the answer started on the pool done.
  auto settle = [&] {
    if (window->exporting()) window->cancel_export();
    ASSERT_TRUE(test::pump_until([&] { return !window->exporting(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(wait_for_background_jobs(std::chrono::seconds(60)));
    QCoreApplication::processEvents();
  };

  remove->click();  // asked while idle, answered while exporting
  window->start_export(dir_.path() / "busy.mp4");
  ASSERT_NO_FATAL_FAILURE(answer_delete());
  remove->click();  // asked while exporting
  EXPECT_EQ(window->confirmation(), nullptr);
  ASSERT_FALSE(notifier_->shown.empty());
  EXPECT_EQ(notifier_->shown.back(),
            "Cannot delete recording / Wait for the video export to finish before deleting the recording.");
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_TRUE(std::filesystem::exists(folder / "recording.mov"));
  EXPECT_EQ(context_.windows.get(WindowKind::VideoEditor), window);

  remove->click();  // asked, then the recording moved
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
  window->rename_project("moved");
  const std::filesystem::path moved = dir_.path() / "moved.kestrova";
  ASSERT_TRUE(std::filesystem::exists(moved));
  ASSERT_NO_FATAL_FAILURE(answer_delete());
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_TRUE(std::filesystem::exists(moved / "recording.mov"));
  EXPECT_EQ(context_.windows.get(WindowKind::VideoEditor), window);

  QPointer<VideoEditorWindow> open_window(window);
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
  remove->click();
  ASSERT_NO_FATAL_FAILURE(answer_delete());
  ASSERT_TRUE(test::pump_until([&] { return open_window.isNull(); }));
  EXPECT_FALSE(std::filesystem::exists(moved));
  EXPECT_EQ(context_.windows.get(WindowKind::VideoEditor), nullptr);
}

// A delete whose history index cannot be saved deletes nothing: the store keeps the entry and the project,
// so the editor stays open and says the recording was not deleted.
TEST_F(VideoEditorWindowTest, DeleteVideoWhoseIndexCannotBeSavedKeepsTheEditor) {
  const std::filesystem::path folder = project("kept");
  const std::filesystem::path config = dir_.path() / "config";
  ASSERT_TRUE(write_history_items(history_json_path(config),
                                  {{"v", 1, folder.string(), HistoryItemKind::Video, std::nullopt, 4.0}}));
  auto store = std::make_shared<HistoryStore>(
      config, HistoryStoreSteps{.write = [](const std::filesystem::path&, const std::vector<HistoryItem>&)
                                    -> std::expected<std::optional<std::string>, platform::IoError> {
        return std::unexpected(
            platform::IoError{platform::IoErrorKind::Other, "No space left on device", 28});
      }});
  context_.services.history_store = [store](AppContext&) { return store; };
  VideoEditorWindow* window = VideoEditorWindow::open(context_, folder);
  ASSERT_NE(window, nullptr);
  window->show();
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
  window->findChild<QAbstractButton*>("video-delete")->click();
  ASSERT_NE(window->confirmation(), nullptr);
  window->confirmation()->findChild<QAbstractButton*>("video-editor-confirmation-confirm")->click();
  ASSERT_TRUE(test::pump_until([&] { return !notifier_->shown.empty(); }));
  EXPECT_EQ(notifier_->shown, std::vector<std::string>{"Delete failed / The recording could not be deleted. "
                                                       "The history could not be saved: No space left on "
                                                       "device"});
  EXPECT_EQ(context_.windows.get(WindowKind::VideoEditor), window);
  EXPECT_TRUE(std::filesystem::exists(folder / "recording.mov"));
  auto items = read_history_items(history_json_path(config));
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 1U);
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
