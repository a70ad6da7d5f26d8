// The video editor's file pickers on Qt's offscreen platform: what each image completion stores, one editor
// dialog at a time (and no closing meanwhile), the pointer data import that never replaces good data
// with a bad file, and music added from files ffmpeg made, decoded by the media module.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

#include "app/runtime/main_thread.h"
#include "app/video/project/project_folder.h"
#include "app/video/project/recording_data.h"
#include "app/windows/video_editor/music_import.h"
#include "app/windows/video_editor/side_panel.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/app_context_test.h"
#include "support/media_fixtures.h"
#include "support/qt_app.h"
#include "support/strip_png.h"

namespace kestrova {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pointer track of `events` moves over `seconds`.
std::string cursor_json(int events, double seconds) {
  CursorData data;
  data.recording_area = {1920, 1080};
  for (int i = 0; i < events; ++i) {
    CursorEvent event;
    event.timestamp = i * 100.0;
    event.x = event.y = 0.5;
    event.type = "move";
    data.events.push_back(event);
  }
  data.meta.duration = seconds;
  return serialize_cursor_data(data).value();
}

// Files no reader may wait on or take whole: a FIFO without a writer, a link to /dev/zero, a folder and
// a sparse file of 300 MiB (above every cap), each named `stem` plus its kind.
std::vector<std::pair<std::string, std::filesystem::path>> hostile_files(const std::filesystem::path& folder,
                                                                         const std::string& stem) {
  const std::filesystem::path fifo = folder / (stem + "-fifo"), zero = folder / (stem + "-zero"),
                              directory = folder / (stem + "-folder"), huge = folder / (stem + "-huge");
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", zero);
  std::filesystem::create_directory(directory);
  std::ofstream(huge, std::ios::binary) << "{";
  std::filesystem::resize_file(huge, std::uintmax_t{300} << 20);
  return {{"fifo", fifo}, {"link to /dev/zero", zero}, {"folder", directory}, {"huge", huge}};
}

class VideoEditorPickersTest : public test::AppContextTest {
 protected:
  void TearDown() override {
    if (window_ == nullptr) return;
    EXPECT_TRUE(test::pump_until([&] { return window_->load_state() != ProjectLoad::Loading; }));
    delete window_;
  }
  VideoEditorWindow* open_project() {
    folder_ = dir_.path() / "pick.kestrova";
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(test::gop_video(), folder_ / "recording.mov");
    window_ = VideoEditorWindow::open(context_, folder_);
    return window_;
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // `seconds` of a tone, in the format `format` (ffmpeg's name) whatever the file's name says.
  std::filesystem::path tone(const std::string& name, const char* format) {
    const std::filesystem::path path = dir_.path() / name;
    EXPECT_TRUE(test::run_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2", "-f", format, path.string()}));
    return path;
  }
  // The file the dialog answered, as if the user typed it into the name field and pressed Open.
  void answer(QFileDialog* dialog, const std::filesystem::path& file) {
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QFile::decodeName(QByteArray::fromStdString(file.string())));
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  }
  [[nodiscard]] QFileDialog* only_dialog() const {
    const auto open = window_->findChildren<QFileDialog*>();
    return open.size() == 1 && open.first()->isVisible() ? open.first() : nullptr;
  }

  std::filesystem::path folder_;
  VideoEditorWindow* window_ = nullptr;
};

TEST_F(VideoEditorPickersTest, ImageCompletionsStoreThePathWhereItLies) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  const std::filesystem::path image = write("shot.png", "not read here");
  using Target = VideoEditorWindow::PickedImage;
  struct Case {
    const char* name;
    std::function<void(VideoEditorState&)> before;
    Target target;
    std::function<void(VideoEditorState&)> expected_change;  // none: the state stays
  };
  const std::string text = image.string();
  const Case cases[] = {
      {"background at padding 0",
       [](VideoEditorState& s) {
         s.wallpaper.padding = 0;
         s.wallpaper.gradient = Json{{"id", "sunset"}};
       },
       Target::Wallpaper,
       [&](VideoEditorState& s) {
         s.wallpaper.enabled = true;
         s.wallpaper.gradient.reset();
         s.wallpaper.background_image = text;
         s.wallpaper.padding = 50;
       }},
      {"background keeps padding 12", [](VideoEditorState& s) { s.wallpaper.padding = 12; },
       Target::Wallpaper,
       [&](VideoEditorState& s) {
         s.wallpaper.enabled = true;
         s.wallpaper.gradient.reset();
         s.wallpaper.background_image = text;
         s.wallpaper.padding = 12;
       }},
      {"first frame",
       {},
       Target::FirstFrame,
       [&](VideoEditorState& s) { s.first_frame = {.enabled = true, .image_data = text, .fit = "cover"}; }},
      {"the same first frame again",
       [&](VideoEditorState& s) { s.first_frame = {.enabled = true, .image_data = text, .fit = "cover"}; },
       Target::FirstFrame,
       {}},
      {"custom cursor",
       {},
       Target::CustomCursor,
       [&](VideoEditorState& s) { s.cursor_style.custom_cursor_image = text; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->edits().replace_state({});
    if (c.before) window->edits().commit_edit(c.before);
    const VideoEditorState start = window->state();
    const std::size_t undo = window->edits().undo_size();

    window->image_picked(c.target, std::nullopt);  // cancelled
    EXPECT_EQ(window->state(), start);

    window->image_picked(c.target, image);
    VideoEditorState expected = start;
    if (c.expected_change) c.expected_change(expected);
    EXPECT_EQ(window->state(), expected);
    EXPECT_EQ(window->edits().undo_size(), undo + (c.expected_change ? 1 : 0));
    EXPECT_FALSE(window->dialog_open());
  }

  // A name that is not UTF-8 would be stored as another name: refused, nothing changes.
  window->edits().replace_state({});
  const std::filesystem::path odd = write(std::string("bad\xff\xfe.png"), "x");
  window->image_picked(Target::Wallpaper, odd);
  EXPECT_EQ(window->state(), VideoEditorState{});
  EXPECT_EQ(notifier_->shown.back(),
            "Import failed / The file's name is not valid UTF-8 text and cannot be stored.");

  // A picture whose header states a side no decoder takes is refused from the header, for every target.
  const std::filesystem::path strip = dir_.path() / "strip.png";
  ASSERT_TRUE(test::write_grey_png(strip, 1, 100'000'000));
  for (const Target target : {Target::Wallpaper, Target::FirstFrame, Target::CustomCursor}) {
    window->image_picked(target, strip);
    EXPECT_EQ(window->state(), VideoEditorState{});
    EXPECT_EQ(notifier_->shown.back(),
              "Import failed / " + strip.string() +
                  ": the image is 1 × 100000000 pixels, and no side may be longer than 1048576");
  }
}

TEST_F(VideoEditorPickersTest, OneDialogAtATimeAndNoClosingMeanwhile) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  window->show();
  window->pick_cursor_data();
  ASSERT_TRUE(test::pump_until([&] { return only_dialog() != nullptr; }));
  EXPECT_EQ(only_dialog()->windowTitle(), "Import Cursor Data");
  EXPECT_TRUE(window->dialog_open());

  // Every other picker does nothing, and the window stays.
  window->pick_wallpaper_image();
  window->pick_first_frame_image();
  window->pick_custom_cursor();
  window->pick_cursor_data();
  QCoreApplication::processEvents();
  EXPECT_EQ(window->findChildren<QFileDialog*>().size(), 1);
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());

  // Choosing a file runs the import once and frees the guard.
  const std::filesystem::path track = write("track.json", cursor_json(3, 1.5));
  QFileDialog* dialog = only_dialog();
  // Typed as a user would, into the dialog's name field.
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(QFile::decodeName(QByteArray::fromStdString(track.string())));
  static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  ASSERT_TRUE(test::pump_until([&] { return !window->dialog_open(); }));
  ASSERT_FALSE(notifier_->shown.empty());
  EXPECT_EQ(notifier_->shown.back(), "Cursor data imported / The cursor track was replaced.");
  EXPECT_EQ(file_bytes(cursor_data_path(folder_)), file_bytes(track));

  // The image dialog: its title and one "Images" filter; a cancel changes nothing.
  window->pick_wallpaper_image();
  ASSERT_TRUE(test::pump_until([&] { return only_dialog() != nullptr; }));
  EXPECT_EQ(only_dialog()->windowTitle(), "Choose background image");
  EXPECT_EQ(only_dialog()->nameFilters(),
            QStringList{"Images (*.png *.jpg *.jpeg *.jfif *.svg *.webp *.gif *.bmp)"});
  static_cast<QDialog*>(only_dialog())->done(QDialog::Rejected);
  ASSERT_TRUE(test::pump_until([&] { return !window->dialog_open(); }));
  EXPECT_EQ(window->state().wallpaper, VideoWallpaperSettings{});
}

TEST_F(VideoEditorPickersTest, CursorImportRefusesWhatIsNotAPointerTrack) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  const std::string recorded = cursor_json(2, 0.5);
  std::ofstream(cursor_data_path(folder_), std::ios::binary) << recorded;
  // Read in the background: the outcome is there once the guard is free.
  const auto import = [&](const std::optional<std::filesystem::path>& file) {
    window->import_cursor_file(file);
    ASSERT_TRUE(test::pump_until([&] { return !window->dialog_open(); }));
  };
  import(std::nullopt);  // cancelled: nothing said
  EXPECT_TRUE(notifier_->shown.empty());

  struct Case {
    const char* name;
    std::filesystem::path file;
  };
  const Case bad[] = {
      {"text", write("notes.json", "hello")},
      {"wrong shape", write("shape.json", R"({"events": 5})")},
      {"empty", write("empty.json", "")},
      {"missing", dir_.path() / "gone.json"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    const std::size_t shown = notifier_->shown.size();
    import(c.file);
    ASSERT_EQ(notifier_->shown.size(), shown + 1);
    EXPECT_TRUE(notifier_->shown.back().starts_with("Import failed / ")) << notifier_->shown.back();
    EXPECT_GT(notifier_->shown.back().size(), std::string("Import failed / ").size());
    EXPECT_EQ(file_bytes(cursor_data_path(folder_)), recorded);
  }

  // A good track replaces the file whole, and the summary follows it.
  import(write("good.json", cursor_json(120, 12.5)));
  EXPECT_EQ(notifier_->shown.back(), "Cursor data imported / The cursor track was replaced.");
  EXPECT_EQ(window->cursor_summary(), "120 events, 12.5s duration");
  EXPECT_EQ(load_cursor_data(cursor_data_path(folder_))->events.size(), 120u);

  // A destination that cannot be replaced: the failure is told and the old data stay.
  EXPECT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
  std::filesystem::remove(cursor_data_path(folder_));
  std::filesystem::create_directories(cursor_data_path(folder_) / "kept");
  import(write("again.json", cursor_json(3, 1)));
  EXPECT_TRUE(notifier_->shown.back().starts_with("Import failed / ")) << notifier_->shown.back();
  EXPECT_TRUE(std::filesystem::is_directory(cursor_data_path(folder_) / "kept"));
}

// Every picker handed what is no sane file comes back at once: the window's loop goes on turning while the
// file is dealt with, the refusal arrives as a notice, and nothing of the project changes.
TEST_F(VideoEditorPickersTest, PickedFilesThatAreNoSaneFilesAreRefusedWhileTheWindowAnswers) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
  const std::string recorded = cursor_json(2, 0.5);
  std::ofstream(cursor_data_path(folder_), std::ios::binary) << recorded;
  const std::string subtitles = R"({"segments":[{"start":0,"end":1,"text":"old"}],"meta":{}})";
  std::ofstream(subtitle_data_path(folder_), std::ios::binary) << subtitles;
  const VideoEditorState state = window->state();

  struct Picker {
    const char* name;
    std::function<void(const std::filesystem::path&)> pick;
    const char* title;
    bool huge;  // a huge file is refused unread (music is copied, as long as it is)
  };
  const Picker pickers[] = {
      {"subtitles", [&](const auto& file) { window->import_subtitles(file); }, "Import failed / ", true},
      {"cursor data", [&](const auto& file) { window->import_cursor_file(file); }, "Import failed / ", true},
      {"music", [&](const auto& file) { window->add_music(0, file); }, "Could not add music / ", false},
      {"background",
       [&](const auto& file) { window->image_picked(VideoEditorWindow::PickedImage::Wallpaper, file); },
       "Import failed / ", true},
      {"first frame",
       [&](const auto& file) { window->image_picked(VideoEditorWindow::PickedImage::FirstFrame, file); },
       "Import failed / ", true},
  };
  for (const Picker& picker : pickers) {
    for (const auto& [kind, file] : hostile_files(dir_.path(), picker.name)) {
      SCOPED_TRACE(fmt::format("{}: {}", picker.name, kind));
      if (kind == "huge" && !picker.huge) continue;
      const std::size_t shown = notifier_->shown.size();
      picker.pick(file);
      bool answered = false;
      post_to_main_thread([&answered] { answered = true; });
      ASSERT_TRUE(test::pump_until(
          [&] { return answered && notifier_->shown.size() > shown && !window->dialog_open(); },
          std::chrono::seconds(60)));
      EXPECT_EQ(notifier_->shown.size(), shown + 1);
      EXPECT_TRUE(notifier_->shown.back().starts_with(picker.title)) << notifier_->shown.back();
    }
  }
  EXPECT_EQ(file_bytes(cursor_data_path(folder_)), recorded);
  EXPECT_EQ(file_bytes(subtitle_data_path(folder_)), subtitles);
  EXPECT_EQ(window->state(), state);
  EXPECT_TRUE(!std::filesystem::exists(folder_ / "music") || std::filesystem::is_empty(folder_ / "music"));
}

// A project whose records or video are no sane files opens without waiting on them: a state that cannot
// be read refuses the project (its next autosave would replace it), pointer and subtitle data read as
// absent, sound that is no file is left out, and a video that is no file refuses the project too.
TEST_F(VideoEditorPickersTest, ProjectFilesThatAreNoSaneFilesNeverHoldTheOpening) {
  struct Case {
    const char* file;
    const char* refusal;  // none: the project opens without the file's data
  };
  const Case cases[] = {
      {"state.json", "Could not open recording / The editor state could not be read: "},
      {"cursor.json", nullptr},
      {"subtitle.json", nullptr},
      {"mic.m4a", nullptr},  // decoded in the background, which must not wait on it either
      {"recording.mov", "Could not open recording / "},
  };
  int made = 0;
  for (const Case& c : cases) {
    for (const auto& [kind, hostile] : hostile_files(dir_.path(), c.file)) {
      SCOPED_TRACE(fmt::format("{}: {}", c.file, kind));
      if (std::string_view(c.file) == "recording.mov" && kind != "fifo") continue;  // big videos are fine
      const std::filesystem::path project = dir_.path() / fmt::format("p{}.kestrova", made++);
      std::filesystem::create_directories(project);
      if (std::string_view(c.file) != "recording.mov")
        std::filesystem::copy_file(test::gop_video(), project / "recording.mov");
      std::filesystem::rename(hostile, project / c.file);
      const std::size_t shown = notifier_->shown.size();
      VideoEditorWindow* window = VideoEditorWindow::open(context_, project);
      if (c.refusal) {
        EXPECT_EQ(window, nullptr);
        ASSERT_EQ(notifier_->shown.size(), shown + 1);
        EXPECT_TRUE(notifier_->shown.back().starts_with(c.refusal)) << notifier_->shown.back();
        continue;
      }
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(window->cursor_summary(), "Edit or replace cursor movement data");
      EXPECT_EQ(window->subtitle_segment_count(), 0u);
      EXPECT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
      delete window;
    }
  }
}

TEST(MusicTrackIds, SlugOfTheNameThenTheFirstFreeSuffix) {
  const std::pair<const char*, const char*> slugs[] = {
      {"song.mp3", "music-song-mp3"},
      {"Song (1).mp3", "music-song--1--mp3"},
      {"beat", "music-beat"},
      {"\xC3\x9C"
       "ber Caf\xC3\xA9.WAV",
       "music-\xC3\x9C"
       "ber-caf\xC3\xA9-wav"},  // other letters keep case
      {"\xF0\x9F\x8E\xB5.ogg", "music---ogg"},
  };
  for (const auto& [name, slug] : slugs) EXPECT_EQ(music_track_base_id(name), slug) << name;

  std::vector<MusicTrack> tracks(2);
  tracks[0].id = "music-song-mp3";
  tracks[1].id = "piece-2";
  tracks[1].group_id = "music-song-mp3-1";  // a group key counts like an id
  const MusicTrack track = new_music_track(tracks, {.file_name = "song.mp3", .duration = 2.5}, 1.5);
  EXPECT_EQ(track.id, "music-song-mp3-2");
  EXPECT_EQ(track.group_id, track.id);
  EXPECT_EQ(track.name, "song");
  EXPECT_EQ(track.file_name, "song.mp3");
  EXPECT_EQ(track.source, "music");
  EXPECT_DOUBLE_EQ(track.volume, 0.8);
  EXPECT_TRUE(track.enabled);
  EXPECT_DOUBLE_EQ(track.start_time, 1.5);
  EXPECT_DOUBLE_EQ(track.end_time, 4.0);
  EXPECT_DOUBLE_EQ(track.original_duration, 2.5);
  EXPECT_DOUBLE_EQ(track.speed, 1);
  EXPECT_EQ(new_music_track({}, {.file_name = "beat (1)", .duration = 1}, 0).name, "beat (1)");
}

// Each added file is copied under a name no file and no retention record holds, as one undo step, and
// the new track is selected; a file that is no sound leaves nothing behind.
TEST_F(VideoEditorPickersTest, AddedMusicIsCopiedUnderAFreeName) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  const std::filesystem::path music = folder_ / "music";
  const std::filesystem::path song = tone("song.mp3", "mp3"), beat = tone("beat", "wav");
  const auto add = [&](const std::filesystem::path& file, double start) {
    window->add_music(start, file);
    EXPECT_TRUE(window->dialog_open());  // held until the copy is decoded
    EXPECT_TRUE(test::pump_until([&] { return !window->dialog_open(); }, std::chrono::seconds(60)));
  };
  struct Case {
    std::filesystem::path file;
    double start;
    const char* stored;
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {song, 1.5, "song.mp3", "music-song-mp3", "song"},
      {song, 0, "song (1).mp3", "music-song--1--mp3", "song (1)"},
      {beat, 0.25, "beat", "music-beat", "beat"},
      {beat, 0, "beat (1)", "music-beat--1-", "beat (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::size_t undo = window->edits().undo_size();
    add(c.file, c.start);
    ASSERT_FALSE(window->state().music_tracks.empty());
    const MusicTrack& track = window->state().music_tracks.back();
    EXPECT_EQ(track.file_name, c.stored);
    EXPECT_EQ(track.id, c.id);
    EXPECT_EQ(track.group_id, c.id);
    EXPECT_EQ(track.name, c.name);
    EXPECT_DOUBLE_EQ(track.start_time, c.start);
    EXPECT_NEAR(track.original_duration, 1.0, 0.06);
    EXPECT_DOUBLE_EQ(track.end_time, c.start + track.original_duration);
    EXPECT_EQ(window->selected_item_id(), c.id);
    EXPECT_EQ(window->edits().undo_size(), undo + 1);
    EXPECT_EQ(file_bytes(music / c.stored), file_bytes(c.file));
  }
  EXPECT_TRUE(notifier_->shown.empty());

  // Taken off the timeline and gone from the folder, song.mp3 is still noted for retention: not reused.
  window->remove_music_track("music-song-mp3");
  std::filesystem::remove(music / "song.mp3");
  add(song, 0);
  EXPECT_EQ(window->state().music_tracks.back().file_name, "song (2).mp3");
  EXPECT_FALSE(std::filesystem::exists(music / "song.mp3"));

  // Not sound: told, nothing added, no copy left.
  const VideoEditorState before = window->state();
  const std::size_t undo = window->edits().undo_size();
  add(write("notes.mp3", "these are not the notes you are looking for"), 0);
  EXPECT_EQ(notifier_->shown.back(), "Could not add music / Could not determine audio duration");
  EXPECT_EQ(window->state(), before);
  EXPECT_EQ(window->edits().undo_size(), undo);
  EXPECT_FALSE(std::filesystem::exists(music / "notes.mp3"));
  add(dir_.path() / "gone.mp3", 0);
  EXPECT_TRUE(notifier_->shown.back().starts_with("Could not add music / could not open the file: "))
      << notifier_->shown.back();

  window->add_music(0, std::nullopt);  // cancelled
  EXPECT_FALSE(window->dialog_open());
  EXPECT_EQ(window->state(), before);
}

// "Add music" in the audio tab: the dialog's title and filter, and the track starts where the playhead
// was when the dialog opened.
TEST_F(VideoEditorPickersTest, TheAddButtonAddsAtThePlayheadOfTheDialogsOpening) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  window->resize(1300, 800);
  window->show();
  window->select_sidebar_tab(SidebarTab::Audio);
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));
  const std::filesystem::path song = tone("song.mp3", "mp3");
  window->seek(1.0);
  const double opened_at = window->playhead();
  auto* add = window->side_panel()->column()->findChild<QAbstractButton*>("audio-add-music");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->text(), "Add music");
  add->click();
  ASSERT_TRUE(test::pump_until([&] { return only_dialog() != nullptr; }));
  EXPECT_EQ(only_dialog()->windowTitle(), "Add Music");
  EXPECT_EQ(only_dialog()->nameFilters(), QStringList{"Audio Files (*.mp3 *.m4a *.wav *.aac *.ogg)"});
  window->pick_music();  // a second dialog: nothing
  QCoreApplication::processEvents();
  EXPECT_EQ(window->findChildren<QFileDialog*>().size(), 1);
  window->seek(2.5);
  answer(only_dialog(), song);
  ASSERT_TRUE(
      test::pump_until([&] { return !window->state().music_tracks.empty(); }, std::chrono::seconds(60)));
  EXPECT_DOUBLE_EQ(window->state().music_tracks.back().start_time, opened_at);
  EXPECT_FALSE(window->dialog_open());
}

}  // namespace
}  // namespace kestrova
