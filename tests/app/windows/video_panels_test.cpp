// The cursor, wallpaper, first-frame and export tabs on Qt's offscreen platform: the rows each state shows,
// and what their controls write, driven through the widgets as a user would.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>

#include "app/config/settings_store.h"
#include "app/render/wallpaper_svg.h"
#include "app/runtime/main_thread.h"
#include "app/video/project/project_folder.h"
#include "app/video/project/recording_data.h"
#include "app/windows/video_editor/panels.h"
#include "editor_window_fixture.h"
#include "support/image_data_url.h"
#include "support/strip_png.h"

namespace kestrova {
namespace {

class VideoPanelsTest : public test::EditorWindowTest {
 protected:
  VideoEditorWindow* show_tab(SidebarTab tab) {
    VideoEditorWindow* window = window_ != nullptr ? window_ : open_project();
    window->resize(1300, 800);
    window->show();
    window->select_sidebar_tab(tab);
    settle();
    return window;
  }
  // Lets the rows a rebuild replaced go.
  static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  template <typename T = QWidget>
  [[nodiscard]] T* find(const char* id) const {
    return window_->side_panel()->column()->findChild<T*>(id);
  }
  void edit(const std::function<void(VideoEditorState&)>& change) {
    window_->edits().commit_edit(change);
    settle();
  }
  void click(const char* id) {
    auto* button = find<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
    settle();
  }
  void choose(const char* id, const QString& value) {
    auto* select = find<QComboBox>(id);
    ASSERT_NE(select, nullptr) << id;
    const int index = select->findData(value);
    ASSERT_GE(index, 0) << value.toStdString();
    select->setCurrentIndex(index);
    emit select->activated(index);
    settle();
  }
  // A press, a move to `value` of the slider's range [minimum, maximum], and the release.
  void drag(const char* id, double minimum, double maximum, double value) {
    QWidget* slider = find(id);
    ASSERT_NE(slider, nullptr) << id;
    const double x = 7 + (slider->width() - 14) * (value - minimum) / (maximum - minimum);
    mouse(*slider, QEvent::MouseButtonPress, 7);
    mouse(*slider, QEvent::MouseMove, x);
    mouse(*slider, QEvent::MouseButtonRelease, x);
    settle();
  }
  void write_cursor_track() {
    CursorData data;
    data.events.resize(3);
    data.meta.duration = 1.5;
    std::ofstream(dir_.path() / "track.json") << serialize_cursor_data(data).value();
  }
};

TEST(VideoPanelLabels, SmoothingSecondsAndAspectRatios) {
  const std::pair<double, const char*> smoothing[] = {{0, "Off"},       {0.01, "Low"},   {0.3, "Low"},
                                                      {0.31, "Medium"}, {0.6, "Medium"}, {0.61, "High"},
                                                      {1, "High"}};
  for (const auto& [value, label] : smoothing) EXPECT_EQ(smoothing_label(value), label) << value;
  EXPECT_EQ(seconds_label(2), "2s");
  EXPECT_EQ(seconds_label(2.5), "2.5s");

  EXPECT_EQ(aspect_ratio_value(aspect_ratio_options()[0]).dump(), R"({"name":"Free","width":0,"height":0})");
  EXPECT_EQ(aspect_ratio_value(aspect_ratio_options()[1]).dump(),
            R"({"name":"16:9","width":16.0,"height":9.0})");
  struct Case {
    std::optional<Json> stored;
    std::optional<std::size_t> selected;
  };
  const Case cases[] = {
      {std::nullopt, 0},  // unset: "Auto"
      {Json{{"name", "Free"}, {"width", 0}, {"height", 0}}, 0},
      {Json{{"width", 9}, {"height", 16}}, 2},
      {Json{{"width", 16}, {"height", "9"}}, 0},          // not a number: unset
      {Json{{"width", 5}, {"height", 4}}, std::nullopt},  // no such option
      {Json{{"width", 16.000001}, {"height", 9}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_aspect_ratio(c.stored), c.selected) << (c.stored ? c.stored->dump() : "none");
  }
}

TEST_F(VideoPanelsTest, CursorPanelFollowsItsTrackAndStyle) {
  VideoEditorWindow* window = show_tab(SidebarTab::Cursor);
  // No track file: only the offer to import or create one, whatever the style holds.
  EXPECT_NE(find("cursor-import-data"), nullptr);
  EXPECT_NE(find("cursor-edit-data"), nullptr);
  EXPECT_EQ(find("cursor-size"), nullptr);

  write_cursor_track();
  window->import_cursor_file(dir_.path() / "track.json");
  ASSERT_TRUE(test::pump_until([&] { return !window->dialog_open(); }));
  settle();
  ASSERT_NE(find("cursor-size"), nullptr);
  EXPECT_EQ(find<QLabel>("cursor-data-summary")->text(), "3 events, 1.5s duration");
  EXPECT_EQ(find<QLabel>("cursor-smoothing-value")->text(), "Medium");
  EXPECT_EQ(find<QComboBox>("cursor-color")->currentText(), "Black");

  // A drag to 112 stores 110, in one undo step, and the label follows.
  const std::size_t steps = window->edits().undo_size();
  drag("cursor-size", 50, 250, 112);
  EXPECT_EQ(window->state().cursor_style.size, 110);
  EXPECT_EQ(window->edits().undo_size(), steps + 1);
  EXPECT_EQ(find<QLabel>("cursor-size-value")->text(), "110%");

  // A colour outside the list reads "Custom"; a custom image hides the colours and keeps them.
  choose("cursor-border", "transparent");
  edit([](VideoEditorState& s) { s.cursor_style.color = "#123456"; });
  EXPECT_EQ(find<QComboBox>("cursor-color")->currentIndex(), -1);
  EXPECT_EQ(find<QComboBox>("cursor-color")->placeholderText(), "Custom");
  window->set_custom_cursor_image(
      (std::filesystem::path(window_->project_path()->string()) / "arrow.png").string());
  settle();
  EXPECT_EQ(find("cursor-color"), nullptr);
  EXPECT_NE(find("cursor-remove-custom"), nullptr);
  click("cursor-remove-custom");
  EXPECT_EQ(find<QComboBox>("cursor-border")->currentData().toString(), "transparent");
  EXPECT_FALSE(window->state().cursor_style.custom_cursor_image);

  // Motion blur and idle hiding show their sliders only while on.
  EXPECT_NE(find("cursor-blur-strength"), nullptr);
  EXPECT_EQ(find("cursor-idle-timeout"), nullptr);
  click("cursor-motion-blur");
  click("cursor-hide-on-idle");
  EXPECT_EQ(find("cursor-blur-strength"), nullptr);
  EXPECT_EQ(find<QLabel>("cursor-idle-timeout-value")->text(), "2s");

  // Off: the header switch alone; reset brings every default back.
  click("panel-toggle-Cursor Overlay");
  EXPECT_FALSE(window->state().cursor_style.enabled);
  EXPECT_EQ(find("cursor-reset"), nullptr);
  EXPECT_EQ(find("cursor-edit-data-panel"), nullptr);
  click("panel-toggle-Cursor Overlay");
  click("cursor-reset");
  EXPECT_EQ(window->state().cursor_style, CursorStyle{});
}

// The custom cursor's preview is decoded off the UI thread and arrives once it is ready; a picture whose
// header states a side no decoder takes is never decoded, and the preview stays empty.
TEST_F(VideoPanelsTest, TheCustomCursorPreviewArrivesFromTheBackground) {
  VideoEditorWindow* window = show_tab(SidebarTab::Cursor);
  write_cursor_track();
  window->import_cursor_file(dir_.path() / "track.json");
  ASSERT_TRUE(test::pump_until([&] { return !window->dialog_open(); }));
  const std::filesystem::path picture = dir_.path() / "arrow.png", strip = dir_.path() / "strip.png";
  ASSERT_TRUE(test::write_grey_png(picture, 64, 32));
  ASSERT_TRUE(test::write_grey_png(strip, 100'000'000, 1));
  const auto preview = [&] { return find<QLabel>("cursor-custom-preview"); };

  window->set_custom_cursor_image(picture.string());
  settle();
  ASSERT_NE(preview(), nullptr);
  ASSERT_TRUE(test::pump_until([&] { return preview() != nullptr && !preview()->pixmap().isNull(); }));
  EXPECT_EQ(preview()->pixmap().size(), QSize(40, 20));

  window->set_custom_cursor_image(strip.string());
  settle();
  ASSERT_NE(preview(), nullptr);
  ASSERT_TRUE(wait_for_background_jobs(std::chrono::seconds(30)));
  QCoreApplication::processEvents();
  EXPECT_TRUE(preview()->pixmap().isNull());
}

// A colour select shows the option's label and then its swatch.
TEST_F(VideoPanelsTest, AColourSelectShowsTheSwatchAfterTheLabel) {
  const PanelOption options[] = {{"#ff0000", "Red"}, {"#00ff00", "Green"}};
  std::unique_ptr<QComboBox> select(panel_select("swatches", options, "#ff0000", {}, OptionDots::Colors));
  select->resize(200, 32);
  const QImage frame = select->grab().toImage();
  // The first column, left to right, with the swatch's red in it.
  int first = -1;
  for (int x = 0; x < frame.width() && first < 0; ++x) {
    for (int y = 0; y < frame.height(); ++y) {
      const QColor c = frame.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
        first = x;
        break;
      }
    }
  }
  EXPECT_GT(first, select->fontMetrics().horizontalAdvance("Red"));
}

TEST_F(VideoPanelsTest, WallpaperPanelChoosesBackgroundsRatiosAndFrames) {
  VideoEditorWindow* window = show_tab(SidebarTab::Wallpaper);
  // Off: the tiles only, "No Wallpaper" selected.
  ASSERT_NE(find("video-wallpaper-none"), nullptr);
  EXPECT_EQ(find("video-aspect-Auto"), nullptr);
  EXPECT_NE(find("2013"), nullptr);

  // A built-in at padding 0: 50, the artwork's gradient, no image.
  edit([](VideoEditorState& s) { s.wallpaper.background_image = "/pictures/old.png"; });
  click("2000");
  const VideoWallpaperSettings& wallpaper = window->state().wallpaper;
  EXPECT_TRUE(wallpaper.enabled);
  EXPECT_EQ(wallpaper.padding, 50);
  EXPECT_FALSE(wallpaper.background_image);
  ASSERT_TRUE(wallpaper.gradient);
  EXPECT_EQ(wallpaper.gradient->dump(),
            R"({"id":")" + std::string(builtin_wallpaper_svgs()[0].id) + R"(","colors":[],"angle":0.0})");

  // "Auto" stores "Free" 0 × 0 and stays the highlighted one.
  click("video-aspect-16:9");
  click("video-aspect-Auto");
  EXPECT_EQ(wallpaper.aspect_ratio->dump(), R"({"name":"Free","width":0,"height":0})");
  EXPECT_TRUE(
      find("video-aspect-Auto")->property("styleNames").toStringList().contains("video-aspect-selected"));
  EXPECT_FALSE(
      find("video-aspect-16:9")->property("styleNames").toStringList().contains("video-aspect-selected"));

  // The device frame only on iOS recordings; on, it hides "Corners" and keeps its value.
  EXPECT_EQ(find("wallpaper-device-frame"), nullptr);
  edit([](VideoEditorState& s) {
    s.recording_type = "ios-device";
    s.wallpaper.corners = 24;
  });
  ASSERT_NE(find("wallpaper-corners"), nullptr);
  click("wallpaper-device-frame");
  EXPECT_TRUE(wallpaper.device_frame);
  EXPECT_EQ(find("wallpaper-corners"), nullptr);
  EXPECT_EQ(wallpaper.corners, 24);

  // Padding drags store whole numbers.
  drag("wallpaper-padding", 0, 300, 12.6);
  EXPECT_EQ(wallpaper.padding, std::round(wallpaper.padding));
  EXPECT_EQ(find<QLabel>("wallpaper-padding-value")->text().toDouble(), wallpaper.padding);

  click("video-wallpaper-none");
  EXPECT_FALSE(wallpaper.enabled);
  EXPECT_EQ(find("video-aspect-Auto"), nullptr);
}

// A picture background of one's own shows its picture on its tile: its data URL is decoded off the UI
// thread, and the tile paints it once it lands.
TEST_F(VideoPanelsTest, APictureBackgroundsTileShowsItsPicture) {
  update_settings(context_.state.settings, [](SettingsConfig& c) {
    c.wallpaper.custom_backgrounds = {{"mine", ImageBackgroundData{test::png_data_url(300, 200, Qt::red)}}};
  });
  show_tab(SidebarTab::Wallpaper);
  const auto red_centre = [&] {
    QWidget* tile = find("video-custom-image-0");
    if (tile == nullptr) return false;
    const QImage shown = tile->grab().toImage();
    const QColor c = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
  };
  ASSERT_NE(find("video-custom-image-0"), nullptr);
  EXPECT_TRUE(test::pump_until(red_centre));
}

TEST_F(VideoPanelsTest, RemovingTheFirstFrameShortensTheOutputAndClampsItems) {
  VideoEditorWindow* window = show_tab(SidebarTab::FirstFrame);
  ASSERT_TRUE(test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }));
  ASSERT_NE(find("first-frame-upload"), nullptr);
  window->set_first_frame_image(
      (std::filesystem::path(window_->project_path()->string()) / "card.png").string());
  settle();
  const double with_card = window->output_duration();
  edit([&](VideoEditorState& s) {
    ZoomSegment zoom;
    zoom.id = "z";
    zoom.start_time = with_card - 1;
    zoom.end_time = with_card;
    s.zoom_segments = {zoom};
  });
  ASSERT_NE(find("first-frame-replace"), nullptr);
  choose("first-frame-fit", "stretch");
  EXPECT_EQ(window->state().first_frame.fit, "stretch");

  click("first-frame-remove");
  EXPECT_FALSE(window->state().first_frame.enabled);
  EXPECT_FALSE(window->state().first_frame.image_data);
  EXPECT_NEAR(with_card - window->output_duration(), 1.0 / 30, 1e-9);
  ASSERT_EQ(window->state().zoom_segments.size(), 1u);
  EXPECT_NEAR(window->state().zoom_segments[0].end_time, window->output_duration(), 1e-9);
  EXPECT_NE(find("first-frame-upload"), nullptr);
}

TEST_F(VideoPanelsTest, ExportPanelOffersEachFormatsChoices) {
  VideoEditorWindow* window = show_tab(SidebarTab::Export);
  const auto offered = [&](const char* id) {
    QStringList values;
    for (int i = 0; i < find<QComboBox>(id)->count(); ++i)
      values << find<QComboBox>(id)->itemData(i).toString();
    return values;
  };
  const ExportSettings& settings = window->state().export_settings;
  choose("export-resolution", "1080p");
  choose("export-format", "gif");
  EXPECT_EQ(std::tie(settings.resolution, settings.quality_preset, settings.frame_rate),
            std::tie("720p", "web", "20"));
  EXPECT_EQ(offered("export-resolution"), (QStringList{"1080p", "720p", "480p"}));
  EXPECT_FALSE(offered("export-frame-rate").contains("60"));
  EXPECT_EQ(find<QAbstractButton>("export-start")->text(), "Export GIF");
  choose("export-format", "mp4");
  EXPECT_EQ(std::tie(settings.resolution, settings.quality_preset, settings.frame_rate),
            std::tie("4k", "studio", "30"));
  EXPECT_EQ(offered("export-resolution").front(), "original");

  // The same choice again saves nothing and adds no undo step.
  const std::uint64_t revision = window->edits().state_revision();
  const std::size_t steps = window->edits().undo_size();
  choose("export-quality", "studio");
  EXPECT_EQ(window->edits().state_revision(), revision);
  choose("export-quality", "web");
  EXPECT_GT(window->edits().state_revision(), revision);
  EXPECT_EQ(window->edits().undo_size(), steps);

  // Without cloud storage the upload switch stays off.
  click("export-upload-cloud");
  EXPECT_FALSE(window->upload_after_export());
  EXPECT_FALSE(find<QAbstractButton>("export-upload-cloud")->isChecked());
}

}  // namespace
}  // namespace kestrova
