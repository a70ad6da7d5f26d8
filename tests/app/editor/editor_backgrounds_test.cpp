// Wallpaper presets, custom backgrounds, the background editor's operations and the desktop wallpaper, on
// plain documents and settings; then the sheet's widget tree under Qt's offscreen platform.

#include "app/windows/editor/editor_backgrounds.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QSlider>

#include "app/render/render_caches.h"
#include "app/windows/editor/wallpaper_sheet.h"
#include "support/image_data_url.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

namespace e = editor_event;

// Drives the wallpaper sheet's event handling and then its widgets. Fixture holds the sheet state,
// the wallpaper and the stored config; send() passes an event to apply_background_event, which
// changes them in place and returns flags for what the caller still has to do. State carries over
// from one event to the next, so their order within a test matters. The WallpaperSheetTree tests
// work from the other side: they fill the props, call show() and look widgets up by object name,
// while the user's edits come back as events in sent_.
struct Fixture {
  WallpaperSheetState sheet;
  WallpaperSettings wallpaper;
  WallpaperConfig config;
  // Preset and background ids are built from this time, so 1000 gives preset-1000. It moves only
  // when a test sets it.
  std::uint64_t now = 1000;
  bool desktop = true;
  BackgroundEventOutcome send(const EditorOptionEvent& event) {
    return apply_background_event(sheet, wallpaper, config, event, now, desktop);
  }
  // Valid only while the background editor is open, as it dereferences the optional. A save that
  // succeeds closes the editor and empties it.
  [[nodiscard]] const BackgroundEditorState& editor() const { return *sheet.background_editor; }
};

WallpaperPreset preset(std::string id, std::string name) {
  WallpaperPreset p;
  p.id = std::move(id), p.name = std::move(name);
  return p;
}

// The id goes into both the entry and its gradient, so a test can tell from the wallpaper's
// gradient which stored background was applied.
CustomBackground gradient_background(std::string id, std::vector<std::string> colors, double angle = 90) {
  return {id, GradientBackgroundData{id, std::move(colors), angle}};
}

TEST(WallpaperPresets, NamingSavingAndTheStar) {
  Fixture f;
  f.wallpaper.padding = 12, f.wallpaper.inset = 7, f.wallpaper.balance = true,
  f.wallpaper.aspect_ratio = "16:9";
  f.wallpaper.window_frame.style = "macos-dark";
  f.wallpaper.spacing = 4;
  // Blanks keep the form open and save nothing.
  f.send(e::StartPresetName{});
  // preset_name also says whether the form is open: any text, even blank, means open, and nullopt
  // means closed.
  f.sheet.preset_name = "   \t ";
  EXPECT_FALSE(f.send(e::SavePreset{}).settings_changed);
  EXPECT_TRUE(f.sheet.preset_name.has_value());
  EXPECT_TRUE(f.config.presets.empty());
  // Two saves in one millisecond get two ids; names are trimmed; inset, balance and ratio stay out.
  f.sheet.preset_name = "  Deck  ";
  EXPECT_TRUE(f.send(e::SavePreset{}).settings_changed);
  EXPECT_FALSE(f.sheet.preset_name.has_value());
  f.send(e::StartPresetName{});
  f.sheet.preset_name = "Deck 2";
  // The time is still 1000 and preset-1000 is taken, so this save counts up to preset-1001.
  f.send(e::SavePreset{});
  ASSERT_EQ(f.config.presets.size(), 2u);
  EXPECT_EQ(f.config.presets[0].id, "preset-1000");
  EXPECT_EQ(f.config.presets[1].id, "preset-1001");
  EXPECT_EQ(f.config.presets[0].name, "Deck");
  EXPECT_EQ(f.config.presets[0].padding, 12);
  EXPECT_EQ(f.config.presets[0].spacing, 4);
  EXPECT_EQ(f.config.presets[0].window_frame->style, "macos-dark");
  EXPECT_EQ(f.sheet.selected_preset_id, "preset-1001");
  // A clock that stepped back lands on a taken id too.
  f.now = 1001;
  f.send(e::StartPresetName{});
  f.sheet.preset_name = "Late";
  f.send(e::SavePreset{});
  EXPECT_EQ(f.config.presets[2].id, "preset-1002");

  // Starring twice clears; nothing selected: nothing happens.
  f.send(e::ToggleDefaultPreset{});
  EXPECT_EQ(f.config.default_preset_id, "preset-1002");
  f.send(e::ToggleDefaultPreset{});
  EXPECT_FALSE(f.config.default_preset_id.has_value());
  // An empty string stands for no selection here, whereas a missing default preset is nullopt.
  f.sheet.selected_preset_id.clear();
  EXPECT_FALSE(f.send(e::ToggleDefaultPreset{}).settings_changed);
  EXPECT_FALSE(f.send(e::DeleteSelectedPreset{}).settings_changed);
}

TEST(WallpaperPresets, DeleteRemovesEveryDuplicateAndTheStar) {
  Fixture f;
  // The two entries with id "a" are kept apart by "b", so a delete that stopped at the first match
  // would leave one behind.
  f.config.presets = {preset("a", "One"), preset("b", "Two"), preset("a", "One again")};
  f.config.default_preset_id = "a";
  f.wallpaper.padding = 33;
  f.sheet.selected_preset_id = "a";
  f.send(e::DeleteSelectedPreset{});
  ASSERT_EQ(f.config.presets.size(), 1u);
  EXPECT_EQ(f.config.presets[0].id, "b");
  EXPECT_FALSE(f.config.default_preset_id.has_value());
  EXPECT_TRUE(f.sheet.selected_preset_id.empty());
  EXPECT_EQ(f.wallpaper.padding, 33);  // the wallpaper is not touched
}

TEST(WallpaperPresets, ApplyKeepsWhatAPresetDoesNotHold) {
  Fixture f;
  WallpaperPreset p = preset("p", "P");
  // The preset is given neither a frame nor a spacing, and the two gaps are treated differently:
  // the frame falls back to "none", while the spacing keeps the wallpaper's 9.
  p.padding = 20, p.corners = 8, p.shadow = 40;
  f.config.presets = {p};
  f.wallpaper.window_frame.style = "macos-light", f.wallpaper.spacing = 9, f.wallpaper.inset = 3;
  f.wallpaper.noise = 50;
  EXPECT_FALSE(f.send(e::ApplyPreset{"missing"}).wallpaper_changed);
  EXPECT_TRUE(f.send(e::ApplyPreset{"p"}).wallpaper_changed);
  EXPECT_EQ(f.wallpaper.window_frame.style, "none");
  EXPECT_EQ(f.wallpaper.spacing, 9);
  EXPECT_EQ(f.wallpaper.inset, 3);
  // Noise is reset from 50 although this preset was never given any, unlike inset, which presets
  // do not hold and which therefore stays at 3.
  EXPECT_EQ(f.wallpaper.noise, 0);
  EXPECT_EQ(f.wallpaper.padding, 20);
  EXPECT_EQ(f.sheet.selected_preset_id, "p");
}

TEST(BackgroundEditor, StopsPaletteAndAngle) {
  Fixture f;
  f.send(e::OpenBackgroundEditor{});
  ASSERT_TRUE(f.sheet.background_editor);
  EXPECT_EQ(f.editor().colors, (std::vector<std::string>{"#f97316", "#ec4899"}));
  EXPECT_EQ(f.editor().angle, 135);
  EXPECT_FALSE(f.editor().is_image);
  // Without an editing id, a save adds a new background instead of replacing a stored one.
  EXPECT_FALSE(f.editor().editing_id);
  // Removal at two is refused; added stops skip colours already used.
  f.send(e::RemoveStop{0});
  EXPECT_EQ(f.editor().colors.size(), 2u);
  // From two stops, the first three additions reach the limit of five and the fourth is already
  // refused.
  for (int i = 0; i < 4; ++i) f.send(e::AddStop{});
  EXPECT_EQ(f.editor().colors,
            (std::vector<std::string>{"#f97316", "#ec4899", "#ef4444", "#f59e0b", "#84cc16"}));
  // There is one text field per stop, so this list has to grow and shrink in step with the
  // colours.
  EXPECT_EQ(f.editor().color_inputs.size(), 5u);
  EXPECT_EQ(f.editor().color_inputs[4].text, "#84cc16");
  f.send(e::AddStop{});  // a sixth is refused
  EXPECT_EQ(f.editor().colors.size(), 5u);

  // The angle is rounded to whole degrees and kept within 0 to 360: 44.5 is stored as 45, 400 as
  // 360 and -10 as 0. NaN has its own row because it compares false with both limits, so a plain
  // clamp would let it through.
  struct AngleCase {
    double in, stored;
  };
  for (const AngleCase c : {AngleCase{400, 360},
                            {-10, 0},
                            {44.5, 45},
                            {-0.4, 0},
                            {359.6, 360},
                            {std::numeric_limits<double>::quiet_NaN(), 0}}) {
    SCOPED_TRACE(c.in);
    f.send(e::SetBackgroundAngle{c.in});
    EXPECT_EQ(f.editor().angle, c.stored);
  }
  // The palette toggles per stop, and a pick rewrites that stop's field and closes it.
  f.send(e::ToggleStopSelection{1});
  f.send(e::ToggleStopSelection{1});
  EXPECT_FALSE(f.editor().selected_stop);
  f.send(e::ToggleStopSelection{1});
  // Choosing stop 2 while stop 1 is selected moves the selection, since at most one stop is
  // selected at a time.
  f.send(e::ToggleStopSelection{2});
  EXPECT_EQ(f.editor().selected_stop, 2u);
  // Noted before the pick, to show that text rewritten by the program gives the field a new serial
  // while the stop keeps its place.
  const std::uint64_t serial = f.editor().color_inputs[2].serial;
  f.send(e::SetSelectedStopColor{"#123456"});
  EXPECT_EQ(f.editor().colors[2], "#123456");
  EXPECT_EQ(f.editor().color_inputs[2].text, "#123456");
  EXPECT_NE(f.editor().color_inputs[2].serial, serial);
  EXPECT_FALSE(f.editor().selected_stop);
  // Typed text changes the stop, not its field.
  f.send(e::StopText{0, "not a colour"});
  EXPECT_EQ(f.editor().colors[0], "not a colour");
  // With five stops the last valid index is 4, so 9 has to be ignored before it is used to reach
  // into the list.
  f.send(e::StopText{9, "#fff"});  // out of range: nothing
}

TEST(CustomBackgrounds, SaveUpdateApplyDelete) {
  Fixture f;
  f.config.custom_backgrounds = {gradient_background("custom-1", {"#000", "#fff"})};
  // A new gradient: its id is raised past a taken one, it is stored and applied (padding 0 → 50).
  f.now = 1;
  f.send(e::OpenBackgroundEditor{});
  // Gradient and picture exclude each other in the wallpaper, so a picture is set first to show
  // that the save clears it.
  f.wallpaper.background_image = "data:image/png;base64,AAAA";
  auto out = f.send(e::SaveBackground{});
  EXPECT_TRUE(out.settings_changed && out.wallpaper_changed);
  ASSERT_EQ(f.config.custom_backgrounds.size(), 2u);
  EXPECT_EQ(f.config.custom_backgrounds[1].id, "custom-2");
  ASSERT_TRUE(f.wallpaper.gradient);
  EXPECT_EQ(f.wallpaper.gradient->id, "custom-2");
  EXPECT_FALSE(f.wallpaper.background_image);
  EXPECT_EQ(f.wallpaper.padding, 50);
  EXPECT_FALSE(f.sheet.background_editor);

  // Update keeps the id and the position; padding 12 stays.
  f.wallpaper.padding = 12;
  f.send(e::OpenBackgroundEditor{"custom-1"});
  EXPECT_EQ(f.editor().editing_id, "custom-1");
  EXPECT_EQ(f.editor().colors, (std::vector<std::string>{"#000", "#fff"}));
  f.send(e::SetBackgroundAngle{10});
  f.send(e::SaveBackground{});
  ASSERT_EQ(f.config.custom_backgrounds.size(), 2u);
  EXPECT_EQ(f.config.custom_backgrounds[0].id, "custom-1");
  EXPECT_EQ(std::get<GradientBackgroundData>(f.config.custom_backgrounds[0].data).angle, 10);
  EXPECT_EQ(f.wallpaper.padding, 12);

  // A picture without data keeps the editor open with what it held.
  f.send(e::OpenBackgroundEditor{});
  f.send(e::SetBackgroundKind{"image"});
  out = f.send(e::SaveBackground{});
  EXPECT_FALSE(out.settings_changed);
  ASSERT_TRUE(f.sheet.background_editor);
  EXPECT_TRUE(f.editor().is_image);
  // While a pick runs, Save waits; a pick for an earlier opening is dropped.
  const std::uint64_t old_generation = f.sheet.background_generation;
  EXPECT_TRUE(f.send(e::ChooseBackgroundImage{}).choose_picture);
  // A pick is already running, so no second one is started.
  EXPECT_FALSE(f.send(e::ChooseBackgroundImage{}).choose_picture);
  EXPECT_FALSE(f.send(e::SaveBackground{}).settings_changed);
  f.send(e::OpenBackgroundEditor{});
  f.send(e::SetBackgroundKind{"image"});
  picture_chosen(f.sheet, old_generation, "data:image/png;base64,late", std::nullopt);
  EXPECT_FALSE(f.editor().image_data);
  // The flag must be down even though the late picture was dropped. If it stayed up, the next pick
  // and the save below would be refused.
  EXPECT_FALSE(f.sheet.choosing_background);
  f.send(e::ChooseBackgroundImage{});
  picture_chosen(f.sheet, f.sheet.background_generation, "data:image/png;base64,pic", std::nullopt);
  EXPECT_EQ(f.editor().image_data, "data:image/png;base64,pic");
  f.send(e::SaveBackground{});
  ASSERT_EQ(f.config.custom_backgrounds.size(), 3u);
  EXPECT_EQ(f.wallpaper.background_image, "data:image/png;base64,pic");
  EXPECT_FALSE(f.wallpaper.gradient);

  // Applying a gradient background replaces the picture, and the other way round.
  f.send(e::ApplyCustomBackground{"custom-1"});
  EXPECT_EQ(f.wallpaper.gradient->id, "custom-1");
  EXPECT_FALSE(f.wallpaper.background_image);
  EXPECT_FALSE(f.send(e::ApplyCustomBackground{"unknown"}).wallpaper_changed);

  // Deleting another background leaves the shown one; deleting the shown one clears it.
  f.send(e::DeleteCustomBackground{"custom-2"});
  EXPECT_TRUE(f.wallpaper.gradient);
  f.send(e::DeleteCustomBackground{"custom-1"});
  EXPECT_FALSE(f.wallpaper.gradient);
  EXPECT_FALSE(f.wallpaper.background_image);
  // Three backgrounds were stored and two are deleted, which leaves the picture saved above.
  EXPECT_EQ(f.config.custom_backgrounds.size(), 1u);
}

TEST(CustomBackgrounds, OpeningAPictureAsksForItsPreview) {
  Fixture f;
  f.config.custom_backgrounds = {{"pic", ImageBackgroundData{"data:image/png;base64,xyz"}}};
  const auto out = f.send(e::OpenBackgroundEditor{"pic"});
  EXPECT_TRUE(f.editor().is_image);
  EXPECT_EQ(f.editor().image_data, "data:image/png;base64,xyz");
  // A stored picture has no stops, so the gradient side holds the two default colours.
  EXPECT_EQ(f.editor().colors, (std::vector<std::string>{"#f97316", "#ec4899"}));
  // The event handler does not decode the picture itself; it returns the data for the caller to
  // decode.
  EXPECT_EQ(out.decode_preview, "data:image/png;base64,xyz");
}

TEST(DesktopWallpaper, UseAppliesAKnownValueAndAsksOtherwise) {
  Fixture f;
  f.desktop = false;
  EXPECT_FALSE(f.send(e::UseDesktopWallpaper{}).fetch_desktop_wallpaper);
  f.desktop = true;
  // The desktop is supported but its wallpaper is not known yet, so the outcome asks the caller to
  // fetch it. Once the value is in the sheet state, the same event applies it at once.
  EXPECT_TRUE(f.send(e::UseDesktopWallpaper{}).fetch_desktop_wallpaper);
  f.sheet.desktop_wallpaper_value = "/home/u/wall.jpg";
  f.wallpaper.gradient = GradientOption{"sunset", {"#f97316", "#db2777"}, 135};
  const auto out = f.send(e::UseDesktopWallpaper{});
  EXPECT_FALSE(out.fetch_desktop_wallpaper);
  EXPECT_EQ(f.wallpaper.background_image, "/home/u/wall.jpg");
  EXPECT_FALSE(f.wallpaper.gradient);
  EXPECT_EQ(f.wallpaper.padding, 50);
  // In use unless a picture background holds the same image.
  EXPECT_TRUE(desktop_wallpaper_in_use(f.wallpaper, f.config));
  // The same image now also exists as a custom background, which takes precedence, so that two
  // tiles are not shown as selected for one picture.
  f.config.custom_backgrounds = {{"c", ImageBackgroundData{"/home/u/wall.jpg"}}};
  EXPECT_FALSE(desktop_wallpaper_in_use(f.wallpaper, f.config));
}

TEST(DesktopWallpaper, ThumbnailsFitTwiceTheTile) {
  render::RenderCaches caches;
  // The longer side is brought down to 100 and the other follows: 4000x1000 becomes 100x25. A
  // 50x30 picture already fits and is not enlarged. For 101x1 the height works out at about 0.99
  // and must stay at 1, since an image with a side of 0 is null in Qt.
  struct Case {
    int w, h, tw, th;
  };
  for (const Case c :
       {Case{4000, 1000, 100, 25}, {50, 30, 50, 30}, {1000, 4000, 25, 100}, {101, 1, 100, 1}}) {
    SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
    const auto thumb = decode_wallpaper_image(caches, test::png_data_url(c.w, c.h, Qt::red), kSheetTileSize);
    ASSERT_TRUE(thumb && thumb->image);
    EXPECT_EQ(thumb->image->width(), c.tw);
    EXPECT_EQ(thumb->image->height(), c.th);
  }
  // The URL is well formed but holds no picture. The result is then empty, so a caller has to test
  // it before reaching for the image.
  EXPECT_FALSE(decode_wallpaper_image(caches, "data:image/png;base64,AAAA", kSheetTileSize));
}

// ---- the sheet's widget tree ----

class WallpaperSheetTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = test::make_qt_app<QApplication>().release(); }
  // Builds the sheet on first use and returns the same one afterwards, so repeated show() calls
  // re-render one widget tree. That is what lets a test check whether a widget survived.
  WallpaperSheet& sheet() {
    if (!sheet_) {
      sheet_ = std::make_unique<WallpaperSheet>(
          caches_, [this](const EditorOptionEvent& ev) { sent_.push_back(ev); }, nullptr);
      sheet_->resize(320, 900);
      sheet_->slide_in();
    }
    return *sheet_;
  }
  void show() { sheet().show_props(props_); }
  template <class T>
  T* find(const char* id) {
    // Gives null when no widget has that name, which the tests use to check that a part of the
    // sheet is absent.
    return sheet().findChild<T*>(id);
  }
  // A missing label gives a marker text instead of a null dereference, so the failed comparison
  // says what went wrong.
  QString label(const char* id) {
    auto* l = find<QLabel>(id);
    return l ? l->text() : QString("<none>");
  }

  static QApplication* app_;
  std::shared_ptr<render::RenderCaches> caches_ = std::make_shared<render::RenderCaches>();
  std::vector<EditorOptionEvent> sent_;
  WallpaperSheetState state_;
  // The state is held by pointer, so tests edit state_ in place; wallpaper and config live in the
  // props and are changed there. Either way show() must be called before the widgets are read.
  WallpaperSheetProps props_{
      .state = &state_, .wallpaper = {}, .config = {}, .spacing_enabled = false, .desktop_supported = true};
  // Declared last so that it is destroyed first, while the caches, the event list and the state it
  // was given still exist.
  std::unique_ptr<WallpaperSheet> sheet_;
};
QApplication* WallpaperSheetTree::app_ = nullptr;

TEST_F(WallpaperSheetTree, PresetsBlockAndCaptions) {
  show();
  EXPECT_EQ(label("wallpaper-preset-caption"), "No presets saved yet. Use the Save button to create one.");
  EXPECT_EQ(find<QComboBox>("wallpaper-preset"), nullptr);
  props_.config.presets = {preset("a", "Plain"), preset("b", "Deck")};
  props_.config.default_preset_id = "b";
  state_.selected_preset_id = "b";
  show();
  // Looked up only after the second show(), because the sheet has no preset list while there are
  // no presets.
  auto* select = find<QComboBox>("wallpaper-preset");
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->itemText(1), "Deck (default)");
  EXPECT_EQ(select->currentIndex(), 1);
  EXPECT_EQ(label("wallpaper-preset-caption"), "Polish on the capture preview copies with \"Deck\".");
  EXPECT_EQ(find<QWidget>("wallpaper-preset-star")->toolTip(), "Stop using this preset for Polish");
  // A star naming no preset falls back.
  props_.config.default_preset_id = "gone";
  show();
  EXPECT_EQ(label("wallpaper-preset-caption"), "Star a preset to enable Polish on the capture preview.");
}

TEST_F(WallpaperSheetTree, FormSlidersAndTiles) {
  // An empty name still counts as an open form, so the summary is shown while its save button is
  // disabled.
  state_.preset_name = "";
  props_.wallpaper.padding = 12.5;
  // Converting NaN to an integer is undefined in C++, so the sheet has to catch it before
  // rounding; it is shown as 0. The padding of 12.5 rounds up to 13.
  props_.wallpaper.corners = std::numeric_limits<double>::quiet_NaN();
  show();
  EXPECT_EQ(label("wallpaper-preset-summary"), "Padding: 13, Corners: 0, Shadow: 0");
  EXPECT_FALSE(find<QWidget>("wallpaper-preset-save-button")->isEnabled());
  EXPECT_EQ(label("wallpaper-padding-value"), "13");
  EXPECT_EQ(label("wallpaper-corners-value"), "0");
  EXPECT_FALSE(find<QSlider>("wallpaper-spacing")->isEnabled());
  EXPECT_EQ(label("wallpaper-spacing-caption"), "Drop another image to enable spacing");
  EXPECT_EQ(find<QSlider>("wallpaper-blur"), nullptr);  // no background: no blur or noise
  EXPECT_EQ(find<QWidget>("frame-none")->toolTip(), "None frame");

  // Desktop wallpaper applied, also stored as a picture background: the custom tile is the selected one.
  const std::string url = test::png_data_url(8, 8, Qt::blue);
  state_.desktop_preview =
      SheetPicture{SheetPicture::Status::Ready, decode_wallpaper_image(*caches_, url, 49.6)};
  state_.desktop_wallpaper_value = url;
  props_.wallpaper.background_image = url;
  show();
  EXPECT_EQ(find<QWidget>("wallpaper-desktop")->toolTip(), "Desktop Wallpaper (active) (selected)");
  ASSERT_NE(find<QSlider>("wallpaper-blur"), nullptr);
  props_.config.custom_backgrounds = {{"pic", ImageBackgroundData{url}}};
  // Thumbnails are stored under the background's id, so this key has to match the entry above.
  state_.thumbnails["pic"] = *state_.desktop_preview;
  show();
  EXPECT_EQ(find<QWidget>("wallpaper-desktop")->toolTip(), "Use Desktop Wallpaper");
  EXPECT_EQ(find<QWidget>("custom-image-0")->toolTip(), "Background (selected)");
  ASSERT_NE(find<QWidget>("wallpaper-custom-edit"), nullptr);

  // A slider drag sends unclamped values in hundredths and keeps its widget through the re-render.
  QSlider* padding = find<QSlider>("wallpaper-padding");
  padding->setValue(4025);
  ASSERT_FALSE(sent_.empty());
  EXPECT_DOUBLE_EQ(std::get<e::SetPadding>(sent_.back()).value, 40.25);
  // The slider only sends an event. The test plays the owner here and writes the new value into
  // the props before the next render.
  props_.wallpaper.padding = 40.25;
  show();
  // The pointer itself is compared: a slider replaced in the middle of a drag would lose the
  // mouse.
  EXPECT_EQ(find<QSlider>("wallpaper-padding"), padding);
  EXPECT_EQ(label("wallpaper-padding-value"), "40");
  // The keys step by whole units and tens of them.
  padding->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_DOUBLE_EQ(std::get<e::SetPadding>(sent_.back()).value, 41.25);
  // Starts from the slider's own 41.25, as the props were not updated in between. A page is 1000
  // units, so 10 is taken off.
  padding->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_DOUBLE_EQ(std::get<e::SetPadding>(sent_.back()).value, 31.25);

  // The balance switch flips to on.
  auto* balance = find<QAbstractButton>("wallpaper-balance");
  ASSERT_NE(balance, nullptr);
  EXPECT_FALSE(balance->isChecked());
  balance->click();
  EXPECT_EQ(std::get<e::SetBalance>(sent_.back()).value, 1);
}

TEST_F(WallpaperSheetTree, SlidesOutOverThreeHundredMilliseconds) {
  EXPECT_DOUBLE_EQ(wallpaper_sheet_offset(false, 0), -320);
  EXPECT_DOUBLE_EQ(wallpaper_sheet_offset(false, 300), 0);
  EXPECT_NEAR(wallpaper_sheet_offset(true, 150), -160, 0.5);
  // Past 300 ms the offset is held at its end value, so a late frame cannot push the sheet further
  // than its 320 px width.
  EXPECT_DOUBLE_EQ(wallpaper_sheet_offset(true, 1000), -320);
  show();
  bool closed = false;
  QElapsedTimer clock;
  // Started before the slide, so the elapsed time read at the end cannot be shorter than the slide
  // itself.
  clock.start();
  sheet().slide_out([&] { closed = true; });
  // Still on screen while it slides (the clock, not the event count, ends it).
  EXPECT_FALSE(closed);
  EXPECT_FALSE(sheet().isHidden());
  EXPECT_TRUE(sheet().sliding());
  // The five seconds are only an upper limit for a slow machine; the lower bound is checked on the
  // next line.
  EXPECT_TRUE(test::pump_until([&] { return closed; }, std::chrono::seconds(5)));
  EXPECT_GE(clock.elapsed(), 300);
  EXPECT_TRUE(sheet().isHidden());
}

TEST_F(WallpaperSheetTree, BackgroundEditorView) {
  Fixture f;
  f.send(e::OpenBackgroundEditor{});
  // This is a copy, so later events sent to the fixture reach the sheet only after the state is
  // copied again and shown.
  state_ = f.sheet;
  show();
  EXPECT_NE(find<QWidget>("wallpaper-editor-add-color"), nullptr);
  // At two stops, the minimum, no remove button is offered, in line with the refused RemoveStop
  // event.
  EXPECT_EQ(find<QWidget>("wallpaper-editor-remove-0"), nullptr);
  EXPECT_EQ(find<QWidget>("wallpaper-editor-save")->accessibleName(), "");
  // Three additions bring the two stops to the limit of five, so the add button goes and remove
  // buttons up to index 4 appear.
  for (int i = 0; i < 3; ++i) f.send(e::AddStop{});
  f.send(e::SetBackgroundAngle{44.5});
  state_ = f.sheet;
  show();
  EXPECT_EQ(find<QWidget>("wallpaper-editor-add-color"), nullptr);
  EXPECT_NE(find<QWidget>("wallpaper-editor-remove-4"), nullptr);
  EXPECT_EQ(label("wallpaper-editor-angle-value"), QString::fromUtf8("45°"));
  f.send(e::SetBackgroundKind{"image"});
  state_ = f.sheet;
  show();
  // A picture background without data cannot be saved, so the button is disabled in the same case
  // in which SaveBackground refuses.
  EXPECT_FALSE(find<QWidget>("wallpaper-editor-save")->isEnabled());
  EXPECT_EQ(find<QWidget>("wallpaper-editor-change-image"), nullptr);
  // Written straight into the sheet's copy, skipping the pick. The presence of data is enough to
  // enable Save; it need not decode as a picture.
  state_.background_editor->image_data = "data:image/png;base64,x";
  show();
  EXPECT_TRUE(find<QWidget>("wallpaper-editor-save")->isEnabled());
  EXPECT_NE(find<QWidget>("wallpaper-editor-change-image"), nullptr);
}

}  // namespace
}  // namespace kestrova
