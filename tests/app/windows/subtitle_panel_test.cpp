// The subtitles tab on a real project (Qt's offscreen platform): its two faces, generation through the
// window with a scripted double of the speech-to-text program, and the model select against the status.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "app/video/project/project_folder.h"
#include "app/windows/video_editor/side_panel.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "common/json/json.h"
#include "support/app_context_test.h"
#include "support/media_fixtures.h"
#include "support/process_info.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Builds a small project in a temporary folder, opens it on the subtitles tab and follows a
// transcription from the button through the window to the status, the notification and the panel's
// new look. open() comes first and sets window_ and project_, which the lookups and tests share.
// The external program is replaced by scripts that are steered through environment variables and
// files in the same folder. Runs are asynchronous, so the tests pump the event loop until the
// window reports the end and only then read results.
class SubtitlePanelTest : public test::AppContextTest {
 protected:
  void TearDown() override {
    // Tests that delete the window themselves leave null here. Otherwise the waits need a live
    // window, and a load or run that does not settle fails the test instead of going unnoticed.
    if (window_ == nullptr) return;
    EXPECT_TRUE(test::pump_until([&] { return window_->load_state() != ProjectLoad::Loading; }));
    EXPECT_TRUE(test::pump_until([&] { return !window_->transcribing(); }));
    delete window_;
  }
  // `program` none: the program is looked for as the application does.
  void open(bool mic,
            const std::optional<fs::path>& program = fs::path(KESTROVA_VIDEO_SCRIPTS "/whisper_double.py")) {
    project_ = dir_.path() / "subs.kestrova";
    fs::create_directories(project_);
    fs::copy_file(test::gop_video(), project_ / "recording.mov");
    if (mic) {
      // A one second tone is enough to count as a microphone track; without this file the panel
      // does not offer generation.
      ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2", "-ar",
                                    "48000", "-c:a", "aac", (project_ / "mic.m4a").string()}));
    }
    fs::create_directories(dir_.path() / "models");
    // Placeholder contents will do, because the scripts stand in for the program. With these files
    // in place a run starts without a download, which could not succeed from the host address
    // given below.
    std::ofstream(dir_.path() / "models" / "ggml-base.bin") << "model";
    std::ofstream(dir_.path() / "models" / "ggml-small.bin") << "model";
    ::setenv("WHISPER_DOUBLE_SCRIPT", (dir_.path() / "script.json").c_str(), 1);
    ::setenv("WHISPER_DOUBLE_LOG", (dir_.path() / "argv.log").c_str(), 1);
    ::unsetenv("WHISPER_DOUBLE_KEEP");
    VideoEditorOptions options;
    options.transcription = {.decode = {},
                             .program = program,
                             .models_dir = dir_.path() / "models",
                             .model_host = "http://127.0.0.1:1",  // never the real host
                             .ca_file = {}};
    window_ = VideoEditorWindow::open(context_, project_, std::move(options));
    // ASSERT macros need a function that returns void, so open() hands the window over through
    // window_.
    ASSERT_NE(window_, nullptr);
    window_->select_sidebar_tab(SidebarTab::Subtitle);
  }
  // Sets what the double does on its next run, so it must be called before generation starts.
  void script(const Json& behaviour) { std::ofstream(dir_.path() / "script.json") << behaviour.dump(); }
  // The double logs one line per start, so lines are runs. A log that does not exist yet reads as
  // zero.
  std::size_t program_runs() const {
    std::ifstream log(dir_.path() / "argv.log");
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);) ++n;
    return n;
  }
  template <typename T = QWidget>
  T* find(const char* id) const {
    // Searches the whole side panel and returns the first match as it is now, or null; unlike
    // button() it does not wait.
    return window_->side_panel()->findChild<T*>(id);
  }
  // The live (not yet deleted) button with this id, once the panel shows it.
  QAbstractButton* button(const char* id) const {
    QAbstractButton* found = nullptr;
    test::pump_until([&] {
      for (QAbstractButton* b : window_->side_panel()->findChildren<QAbstractButton*>(id)) {
        // A button inside a hidden row does not carry the hidden flag itself, so its parent is
        // checked too. If several match, the last one wins; if none shows in time, the result is
        // null.
        if (!b->isHidden() && b->parentWidget() && !b->parentWidget()->isHidden()) found = b;
      }
      return found != nullptr;
    });
    return found;
  }
  // Reads the panel at this moment without waiting, so call button() first when the panel is about
  // to change. Several widgets may share an id, and one visible match is enough.
  bool shows(const char* id) const {
    for (QWidget* w : window_->side_panel()->findChildren<QWidget*>(id)) {
      if (w->isVisibleTo(window_->side_panel())) return true;
    }
    return false;
  }

  fs::path project_;
  VideoEditorWindow* window_ = nullptr;
};

// Makes pieces that start 500 apart and last 400, so neighbours never touch: piece 2 runs from
// 1000 to 1400 and reads "s2".
Json transcript(int count) {
  Json entries = Json::array();
  for (int i = 0; i < count; ++i)
    entries.push_back(
        {{"offsets", {{"from", i * 500}, {"to", i * 500 + 400}}}, {"text", fmt::format("s{}", i)}});
  return {{"transcription", entries}};
}

TEST_F(SubtitlePanelTest, WithoutMicrophoneOnlyManualWays) {
  open(false);
  // Waits for the panel to be ready; the shows() checks that follow look only once.
  ASSERT_TRUE(button("subtitle-import"));
  EXPECT_FALSE(shows("subtitle-model"));
  EXPECT_FALSE(shows("subtitle-generate"));
  EXPECT_TRUE(shows("subtitle-create"));

  const fs::path srt = dir_.path() / "in.srt";
  // One cue with Windows line ends, so the import has to cope with them. The summary keeps the
  // plural for a single segment: "1 segments".
  std::ofstream(srt) << "1\r\n00:00:00,000 --> 00:00:01,000\r\nHello\r\n\r\n";
  window_->import_subtitles(srt);
  ASSERT_TRUE(test::pump_until([&] { return !window_->dialog_open(); }));
  QAbstractButton* remove = button("subtitle-delete");
  ASSERT_TRUE(remove);
  // Without a microphone there is no Regenerate beside it and the button has its long text; with
  // one it reads just "Delete".
  EXPECT_EQ(remove->text(), "Delete Subtitles");
  EXPECT_FALSE(shows("subtitle-regenerate"));
  EXPECT_EQ(find<QLabel>("subtitle-summary")->text().toStdString(),
            "1 segments · Generated with imported model");

  remove->click();
  // The file must be gone as soon as the click returns, before any events are processed.
  EXPECT_FALSE(fs::exists(subtitle_data_path(project_)));
  EXPECT_TRUE(button("subtitle-import"));
  EXPECT_EQ(window_->subtitle_segment_count(), 0u);
}

TEST_F(SubtitlePanelTest, GenerateTwiceIsOneRun) {
  open(true);
  script({{"progress", {"progress = 50%"}}, {"transcript", transcript(12)}});
  QAbstractButton* generate = button("subtitle-generate");
  ASSERT_TRUE(generate);
  generate->click();
  EXPECT_TRUE(window_->transcribing());
  // Clicked again before the event loop runs, then asked for once more through the window. Both
  // must be ignored while the first run is going.
  generate->click();
  window_->generate_subtitles();
  ASSERT_TRUE(test::pump_until([&] { return !window_->transcribing(); }, std::chrono::seconds(60)));
  // Counted in the double's own log, so a second start would show even if its result were dropped.
  EXPECT_EQ(program_runs(), 1u);
  // A finished run leaves the default status, with no kind, percentage or message left over.
  EXPECT_EQ(window_->transcription_status(), TranscriptionStatus{});
  EXPECT_EQ(window_->subtitle_segment_count(), 12u);
  ASSERT_FALSE(notifier_->shown.empty());
  EXPECT_EQ(notifier_->shown.back(), "Subtitles ready / 12 segments transcribed.");
  // The panel turns to styling the new subtitles, with Regenerate beside Delete.
  ASSERT_TRUE(button("subtitle-regenerate"));
  EXPECT_EQ(button("subtitle-delete")->text(), "Delete");
}

// Without a speech-to-text program (none ships on Debian) the button says so at once: no model is
// fetched first, so offline the cause is not hidden behind a download error.
TEST_F(SubtitlePanelTest, WithoutTheProgramItSaysSoBeforeAnyDownload) {
  struct Case {
    const char* name;
    std::optional<fs::path> program;
  };
  // With no program named, the lookup has to come up empty, which is why the environment variable
  // that could point to one is cleared in each round. The second case names a path that does not
  // exist.
  const Case cases[] = {{"looked for", std::nullopt},
                        {"named but missing", fs::path("/nonexistent/whisper")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("KESTROVA_WHISPER_PATH");
    notifier_->shown.clear();
    open(true, c.program);
    // Must come after open(), which creates the folder. With no model on disk a run would have to
    // fetch one, and the folder's absence at the end shows that nothing was tried.
    fs::remove_all(dir_.path() / "models");
    QAbstractButton* generate = button("subtitle-generate");
    ASSERT_TRUE(generate);
    generate->click();
    // Checked without pumping events: the notice has to come from the click itself.
    ASSERT_EQ(notifier_->shown.size(), 1u);
    EXPECT_EQ(notifier_->shown.back(),
              "Whisper not installed / The transcription engine is not bundled with this build.");
    EXPECT_EQ(window_->transcription_status(), TranscriptionStatus{});
    EXPECT_FALSE(window_->transcribing());
    EXPECT_EQ(button("subtitle-generate")->text(), "Generate Subtitles");
    // Gives queued work a chance to run, so a late second notice would be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(notifier_->shown.size(), 1u);
    EXPECT_FALSE(fs::exists(dir_.path() / "models"));
    delete window_;
    window_ = nullptr;
    // The next round's open() copies the recording into the same place, and copy_file fails if the
    // target exists.
    fs::remove_all(project_);
  }
}

TEST_F(SubtitlePanelTest, ModelChoiceFollowsTheStatus) {
  open(true);
  script({{"fail", "no speech model"}});
  window_->generate_subtitles();
  ASSERT_TRUE(test::pump_until([&] { return !window_->transcribing(); }, std::chrono::seconds(60)));
  EXPECT_EQ(window_->transcription_status().kind, TranscriptionStatus::Kind::Failed);
  // The program's own message is kept and prefixed; the notification repeats the same text after
  // its title.
  EXPECT_EQ(window_->transcription_status().message, "Whisper failed: no speech model");
  EXPECT_EQ(notifier_->shown.back(), "Transcription failed / Whisper failed: no speech model");
  EXPECT_TRUE(shows("subtitle-failure"));
  EXPECT_EQ(button("subtitle-generate")->text(), "Generate Subtitles");

  // Choosing a model drops the failure.
  auto* model = find<QComboBox>("subtitle-model");
  ASSERT_TRUE(model);
  model->setCurrentIndex(1);
  // setCurrentIndex from code does not send activated, so the signal of a user's choice is emitted
  // by hand. Index 1 is "small".
  emit model->activated(1);
  EXPECT_EQ(window_->transcription_model(), "small");
  EXPECT_EQ(window_->transcription_status(), TranscriptionStatus{});
  EXPECT_FALSE(shows("subtitle-failure"));

  // While a run reports, the choice is ignored and the button shows the progress.
  window_->apply_transcription_message(
      {.kind = TranscriptionUpdate::Kind::Generating, .percent = 40, .error = std::nullopt, .segments = 0});
  // The progress message above was fed in directly and no program is running. While it stands,
  // "medium" is refused and "small" stays.
  window_->set_transcription_model("medium");
  EXPECT_EQ(window_->transcription_model(), "small");
  EXPECT_EQ(button("subtitle-generate-busy")->text(), "Generating (40%)");
  EXPECT_EQ(transcription_button_label(
                {.kind = TranscriptionStatus::Kind::DownloadingModel, .percent = 7, .message = {}}),
            "Downloading model (7%)");
  // Ends the pretended run, so that the wait in TearDown sees no transcription under way.
  window_->apply_transcription_message(
      {.kind = TranscriptionUpdate::Kind::Finished, .percent = 0, .error = "stopped", .segments = 0});
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// A program that never ends is ended with its run, whichever way the run ends: cancelled, the window
// closed, or the application quitting. Nothing of it runs on and its private folder goes; a cancel is
// no failure.
TEST_F(SubtitlePanelTest, AHangingProgramEndsWithTheRunTheWindowOrTheQuit) {
  const fs::path pids = dir_.path() / "pids";
  ::setenv("WHISPER_MISBEHAVE_PIDS", pids.c_str(), 1);
  ::setenv("WHISPER_MISBEHAVE", "hang", 1);
  // True once no listed process is running and no private folder is left in the project. It reads
  // the project folder, so that folder may only be removed after this has been waited for. A
  // missing list counts as no processes.
  const auto nothing_left = [&] {
    std::ifstream listed(pids);
    for (std::string pid; std::getline(listed, pid);)
      if (test::still_running(pid)) return false;
    for (const auto& entry : fs::directory_iterator(project_))
      if (entry.path().filename().string().starts_with("kestrova-transcribe-")) return false;
    return true;
  };
  const char* ends[] = {"cancel", "close", "quit"};
  for (const char* end : ends) {
    SCOPED_TRACE(end);
    // Drops the process ids of the previous round, so each round judges only its own program.
    fs::remove(pids);
    open(true, KESTROVA_VIDEO_SCRIPTS "/whisper_misbehaves.sh");
    window_->generate_subtitles();
    // The program has said it runs ("progress = 10%").
    ASSERT_TRUE(test::pump_until([&] { return window_->transcription_status().percent == 23; },
                                 std::chrono::seconds(60)));
    const std::string end_name = end;
    if (end_name == "cancel") {
      // While a run is going the same place holds a busy button, and clicking it cancels.
      QAbstractButton* busy = button("subtitle-generate-busy");
      ASSERT_TRUE(busy);
      EXPECT_EQ(busy->text(), "Generating (23%)");
      busy->click();
      ASSERT_TRUE(test::pump_until([&] { return !window_->transcribing(); }, std::chrono::seconds(60)));
      // Back to the default status and not to Failed, which is how a cancel differs from an error.
      EXPECT_EQ(window_->transcription_status(), TranscriptionStatus{});
    } else if (end_name == "close") {
      // Deleted on purpose while the run is still going; the window's end has to stop the program.
      delete window_;
      window_ = nullptr;
    } else {
      // The loop's end may take the window with it.
      QPointer<VideoEditorWindow> kept(window_);
      // quit() has no effect before the loop runs, so it is queued to be called from inside
      // exec().
      QTimer::singleShot(0, [] { QCoreApplication::quit(); });
      QCoreApplication::exec();
      window_ = kept.data();
    }
    EXPECT_TRUE(test::pump_until(nothing_left, std::chrono::seconds(60)));
    // The streamed text is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(notifier_->shown.empty()) << notifier_->shown.front();
    // After a cancel, and perhaps after a quit, the window is still there; it must settle and go
    // before the next round opens its own.
    if (window_ != nullptr) {
      EXPECT_TRUE(test::pump_until([&] { return !window_->transcribing(); }, std::chrono::seconds(60)));
      EXPECT_TRUE(test::pump_until([&] { return window_->load_state() != ProjectLoad::Loading; }));
      delete window_;
      window_ = nullptr;
    }
    fs::remove_all(project_);
  }
}

}  // namespace
}  // namespace kestrova
