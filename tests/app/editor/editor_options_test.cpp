// Option events on editor documents: styles on the selection and the open text, the user's defaults, the
// gradients and wallpaper fields, badge renumbering, the tool and the zoom.

#include "app/windows/editor/editor_options.h"

#include <gtest/gtest.h>

#include "app/windows/editor/editor_gestures.h"

namespace kestrova {
namespace {

namespace sc = style_change;
namespace ev = editor_event;

// The buffer must hold width × height × 4 bytes, here 40 × 30 × 4 = 4800. Marks and wallpaper
// arrive by value and are moved into the opening state, so a test can pass temporaries; the
// persist steps are left at their defaults.
std::unique_ptr<EditorView> view_with(std::vector<Annotation> marks = {}, WallpaperSettings wallpaper = {}) {
  EditorOpenState s;
  render::DecodedImage d;
  d.width = 40, d.height = 30;
  d.data.assign(std::size_t{40} * 30 * 4, 255);
  s.image = make_editor_image(d);
  s.document.annotations = std::move(marks);
  s.document.wallpaper = std::move(wallpaper);
  return std::make_unique<EditorView>(std::move(s), EditorPersistSteps{});
}

// The arrow style is left empty and the stroke is "#FF3B30", so a later colour event to "#22c55e"
// makes a real difference.
Annotation arrow(std::string id) {
  return Annotation::Arrow{std::move(id), {0, 0, 10, 10}, "#FF3B30", 3, {}, {}};
}
// The fill starts at "#FF3B30", which the selection test reads back to prove that an unselected
// text was left alone.
Annotation text(std::string id) {
  Annotation::Text t;
  t.id = std::move(id), t.text = "hi", t.font_size = 20, t.fill = "#FF3B30";
  return t;
}
// Value and label are given separately, so a test can place a badge out of sequence, such as a
// second badge that reads 7.
Annotation badge(std::string id, double value, std::string label) {
  return Annotation::Number{std::move(id), 5, 5, value, std::move(label), "#FF3B30", "medium"};
}

// An empty gradient means the wallpaper must end with none, not that it keeps the one it had.
struct GradientCase {
  std::string id;
  double padding_before;
  std::optional<GradientOption> gradient;
  double padding_after;
};

// A pick replaces the gradient and lifts a padding of 0 to 50, while a padding already set, such
// as 12, stays. An entry without colours still counts as a pick; an unknown id clears the gradient
// and leaves the padding at 0.
TEST(EditorOptions, SelectGradientSetsTheTableEntryAndMakesRoomForIt) {
  const std::vector<GradientCase> cases{
      {"sunset", 0, GradientOption{"sunset", {"#f97316", "#db2777"}, 135}, 50},
      {"dusk", 12, GradientOption{"dusk", {"#6366f1", "#0f172a"}, 135}, 12},
      {"crimson-wave", 0, GradientOption{"crimson-wave", {}, 0}, 50},
      {"no-such-gradient", 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    WallpaperSettings w;
    w.padding = c.padding_before;
    // "ocean" is in none of the cases, so a gradient that was not replaced or cleared would show.
    w.gradient = GradientOption{"ocean", {"#0ea5e9", "#2563eb"}, 135};
    auto view = view_with({}, w);
    EXPECT_EQ(apply_option_event(*view, ev::SelectGradient{c.id}), OptionOutcome::Applied);
    EXPECT_EQ(view->wallpaper().gradient, c.gradient) << c.id;
    EXPECT_EQ(view->wallpaper().padding, c.padding_after) << c.id;
  }
  // Pins the size of the built-in table: adding or removing a gradient means changing this number
  // too.
  EXPECT_EQ(builtin_gradients().size(), 8U);
}

TEST(EditorOptions, WallpaperFieldsAreStoredUnclampedAndClearBackgroundKeepsPadding) {
  WallpaperSettings w;
  w.background_image = "data:image/png;base64,AAAA";
  w.gradient = gradient_for_id("mint");
  w.padding = 30;
  auto view = view_with({}, w);
  // A picture, a gradient and a layer are all in place first, so that the two clearing events have
  // something to remove.
  view->set_layers({ImageLayer{"layer-1-1", "data:,", 4, 4, LayerEdge::Right}});
  // The order counts: the clearing events come last, so the values read back below also prove that
  // clearing the background leaves padding, blur and noise as they were set.
  for (const EditorOptionEvent& e : std::vector<EditorOptionEvent>{
           ev::SetPadding{-5}, ev::SetCorners{900}, ev::SetShadow{150}, ev::SetAspectRatio{"16:9"},
           ev::SetWindowFrame{"macos-dark"}, ev::SetBalance{1}, ev::SetBackgroundBlur{7}, ev::SetNoise{3},
           ev::SetInset{4}, ev::SetSpacing{9}, ev::ClearBackground{}, ev::ClearLayers{}})
    EXPECT_EQ(apply_option_event(*view, e), OptionOutcome::Applied);
  const WallpaperSettings& got = view->wallpaper();
  EXPECT_EQ(got.padding, -5);
  EXPECT_EQ(got.corners, 900);
  EXPECT_EQ(got.shadow, 150);
  EXPECT_EQ(got.aspect_ratio, "16:9");
  EXPECT_EQ(got.window_frame.style, "macos-dark");
  EXPECT_TRUE(got.balance);
  EXPECT_EQ(got.background_blur, 7);
  EXPECT_EQ(got.noise, 3);
  EXPECT_EQ(got.inset, 4);
  EXPECT_EQ(got.spacing, 9);
  EXPECT_FALSE(got.gradient);
  EXPECT_FALSE(got.background_image);
  EXPECT_TRUE(view->layers().empty());
  EXPECT_EQ(view->history_size(), 1U);  // none of these is an undo step
}

// The function only reports Background for these and leaves the work to its caller. The index in
// the message tells which event failed.
TEST(EditorOptions, EventsWithStateOfTheirOwnGoToTheBackgrounds) {
  auto view = view_with();
  for (const EditorOptionEvent& e : std::vector<EditorOptionEvent>{
           ev::UseDesktopWallpaper{}, ev::ApplyPreset{"preset-1"}, ev::SavePreset{}, ev::AddStop{},
           ev::SaveBackground{}, ev::OpenBackgroundEditor{}, ev::ChooseBackgroundImage{}})
    EXPECT_EQ(apply_option_event(*view, e), OptionOutcome::Background) << e.index();
}

// A fresh view has a history of 1, its opening state, so 2 means that both arrows changed in a
// single step.
TEST(EditorOptions, StyleRestylesTheSelectionInOneStepOnlyWhenSomethingChanged) {
  auto view = view_with({arrow("ann-1"), arrow("ann-2"), text("ann-3")});
  view->selection = {"ann-1", "ann-2"};
  (void)apply_option_event(*view, sc::SetColor{"#22c55e"});
  EXPECT_EQ(view->history_size(), 2U);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(view->current_annotations()[i]->as<Annotation::Arrow>()->stroke, "#22c55e");
  EXPECT_EQ(view->current_annotations()[2]->as<Annotation::Text>()->fill, "#FF3B30");
  EXPECT_EQ(view->tool_styles().color, "#22c55e");

  // An arrow style has nothing to change on a text, so the history stays at 2, yet the default for
  // new marks is still updated.
  view->selection = {"ann-3"};
  (void)apply_option_event(*view, sc::SetArrowStyle{"curved"});
  EXPECT_EQ(view->history_size(), 2U);
  EXPECT_EQ(view->tool_styles().arrow_style, "curved");  // still the style of the next arrow
}

TEST(EditorOptions, OpenTextFollowsItsStylesAsItIsTyped) {
  auto view = view_with();
  view->set_tool(EditorTool::Text);
  // The press with the Text tool opens the inline text; without it there would be no mark in
  // progress to dereference below.
  press_canvas(*view, {5, 5}, 1, false);
  ASSERT_TRUE(view->inline_text);
  (void)apply_option_event(*view, sc::SetTextFontSize{40});
  (void)apply_option_event(*view, sc::SetStrokeWidth{8});  // not a text style: the box keeps its look
  // Text still being typed is read from the mark in progress, not from the document's annotations.
  const auto* typed = view->in_progress->as<Annotation::Text>();
  EXPECT_EQ(typed->font_size, 40);
  EXPECT_EQ(view->tool_styles().stroke_width, 8);
}

TEST(EditorOptions, NumberStyleRenumbersBadgesInOneStepOnlyWhenWrong) {
  auto view = view_with({badge("ann-1", 1, "1"), arrow("ann-2"), badge("ann-3", 7, "7")});
  (void)apply_option_event(*view, sc::SetNumberStyle{"roman"});
  ASSERT_EQ(view->history_size(), 2U);
  const auto& marks = view->current_annotations();
  EXPECT_EQ(marks[0]->as<Annotation::Number>()->display_value, "I");
  EXPECT_EQ(marks[2]->as<Annotation::Number>()->display_value, "II");
  EXPECT_EQ(marks[2]->as<Annotation::Number>()->value, 2);

  (void)apply_option_event(*view, sc::SetNumberStyle{"roman"});
  EXPECT_EQ(view->history_size(), 2U);
  (void)apply_option_event(*view, sc::SetNumberStartValue{3});
  EXPECT_EQ(view->history_size(), 3U);
  EXPECT_EQ(view->current_annotations()[0]->as<Annotation::Number>()->display_value, "III");
}

// Selecting the tool that is already current goes back to Select, so the same event sent twice
// turns the wallpaper tool on and off.
TEST(EditorOptions, ToolAndZoom) {
  auto view = view_with();
  (void)apply_option_event(*view, ev::SelectTool{EditorTool::Wallpaper});
  EXPECT_EQ(view->tool(), EditorTool::Wallpaper);
  (void)apply_option_event(*view, ev::SelectTool{EditorTool::Wallpaper});
  EXPECT_EQ(view->tool(), EditorTool::Select);

  view->set_tool(EditorTool::Crop);
  // Leaving the crop tool must drop a crop that was not applied.
  view->pending_crop = CropRect{1, 1, 5, 5};
  (void)apply_option_event(*view, ev::SelectTool{EditorTool::Pen});
  EXPECT_FALSE(view->pending_crop);

  // Zoom has an outcome of its own and, unlike the wallpaper fields, is limited: 10 ends at 4 and
  // 0.1 at 0.25.
  EXPECT_EQ(apply_option_event(*view, ev::SetZoom{10}), OptionOutcome::Zoomed);
  EXPECT_EQ(view->zoom(), 4.0F);
  (void)apply_option_event(*view, ev::SetZoom{0.1F});
  EXPECT_EQ(view->zoom(), 0.25F);
}

TEST(EditorOptions, DefaultsKeepTheLastToolWhileTheWallpaperToolIsOn) {
  EditorPreferences styles;
  styles.color = "#3b82f6";
  styles.redact_style = "blur";
  EditorPreferences settings;
  settings.last_tool = "arrow";
  // The styles are copied whatever the tool, but the wallpaper tool is not remembered as the last
  // one, so "arrow" stays until a drawing tool such as the pen replaces it.
  write_tool_styles(settings, styles, EditorTool::Wallpaper);
  EXPECT_EQ(settings.last_tool, "arrow");
  EXPECT_EQ(settings.color, "#3b82f6");
  EXPECT_EQ(settings.redact_style, "blur");
  write_tool_styles(settings, styles, EditorTool::Pen);
  EXPECT_EQ(settings.last_tool, "pen");
}

}  // namespace
}  // namespace kestrova
