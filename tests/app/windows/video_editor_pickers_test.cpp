// The video editor's file pickers on Qt's offscreen platform: what each image completion stores, one editor
// dialog at a time (and no closing meanwhile), and the pointer data import that never replaces good data
// with a bad file.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

#include "app/video/project/project_folder.h"
#include "app/video/project/recording_data.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/app_context_test.h"
#include "support/media_fixtures.h"
#include "support/qt_app.h"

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
  window->import_cursor_file(std::nullopt);  // cancelled: nothing said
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
    window->import_cursor_file(c.file);
    ASSERT_EQ(notifier_->shown.size(), shown + 1);
    EXPECT_TRUE(notifier_->shown.back().starts_with("Import failed / ")) << notifier_->shown.back();
    EXPECT_GT(notifier_->shown.back().size(), std::string("Import failed / ").size());
    EXPECT_EQ(file_bytes(cursor_data_path(folder_)), recorded);
  }

  // A good track replaces the file whole, and the summary follows it.
  window->import_cursor_file(write("good.json", cursor_json(120, 12.5)));
  EXPECT_EQ(notifier_->shown.back(), "Cursor data imported / The cursor track was replaced.");
  EXPECT_EQ(window->cursor_summary(), "120 events, 12.5s duration");
  EXPECT_EQ(load_cursor_data(cursor_data_path(folder_))->events.size(), 120u);

  // A destination that cannot be replaced: the failure is told and the old data stay.
  EXPECT_TRUE(test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; }));
  std::filesystem::remove(cursor_data_path(folder_));
  std::filesystem::create_directories(cursor_data_path(folder_) / "kept");
  window->import_cursor_file(write("again.json", cursor_json(3, 1)));
  EXPECT_TRUE(notifier_->shown.back().starts_with("Import failed / ")) << notifier_->shown.back();
  EXPECT_TRUE(std::filesystem::is_directory(cursor_data_path(folder_) / "kept"));
}

}  // namespace
}  // namespace kestrova
