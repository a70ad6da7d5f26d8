// The editor's toolbar in a real editor window on Qt's offscreen platform: its buttons in order with their
// tooltips and states, the option row of each tool, the option menus' rows, and the choices reaching the
// document and config.json; plus the tables its menus are made from.

#include "app/windows/editor/editor_toolbar.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>

#include "app/ui/color_picker_popover.h"
#include "app/windows/editor/editor_backgrounds.h"
#include "app/windows/editor/editor_option_rows.h"
#include "app/windows/editor/editor_window.h"
#include "support/app_context_test.h"
#include "support/qt_app.h"
#include "support/strip_png.h"

namespace kestrova {
namespace {

namespace sc = style_change;
namespace ev = editor_event;

// Each test gets a window of its own on a 60 × 40 picture with a single number badge, and drives
// it through option events or button clicks.
class EditorToolbarTest : public test::AppContextTest {
 protected:
  void SetUp() override {
    test::AppContextTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be checked
    // here before the context is used.
    if (HasFatalFailure()) return;
    render::DecodedImage d;
    d.width = 60, d.height = 40;
    d.data.assign(std::size_t{60} * 40 * 4, 200);
    PersistedEditorState doc;
    // The badge reads 4 on purpose: numbering that starts at 1 then has something to correct,
    // which gives the undo test its one step.
    doc.annotations = {Annotation::Number{"ann-1", 5, 5, 4, "4", "#FF3B30", "medium"}};
    window_ = EditorWindow::open(context_, "", make_editor_image(d), doc);
    ASSERT_NE(window_, nullptr);
    // Wide enough for ordinary rows; the test of the narrowest window sets its own size
    // afterwards.
    window_->resize(1400, 700);
    window_->show();
    QApplication::processEvents();
    auto* cluster = window_->findChild<QWidget*>("editor-title-cluster");
    // The lookup goes by object name and the cast then checks the type, so a missing widget and
    // one of another type both stop the test here.
    toolbar_ = dynamic_cast<EditorToolbar*>(cluster);
    ASSERT_NE(toolbar_, nullptr);
  }
  // The toolbar is a child of the window and goes with it, so it must not be deleted separately.
  // If the set-up stopped early the pointer is still null, and deleting null does nothing.
  void TearDown() override { delete window_; }

  // Gives null for an id that does not exist. The tooltip helper and most callers dereference the
  // result directly, so the id must belong to a button that is present at that moment.
  QAbstractButton* button(const char* id) const { return window_->findChild<QAbstractButton*>(id); }
  std::string tip(const char* id) const { return button(id)->toolTip().toStdString(); }
  // The option row's items by element id; dividers as "|".
  std::vector<std::string> option_row() const {
    QApplication::processEvents();  // new controls show once the loop runs
    std::vector<std::string> out;
    auto* row = window_->findChild<QWidget*>("editor-tool-options");
    // A widget's children can include its layout, which the cast drops; hidden controls are
    // skipped too, so the list is what the user would see, in child order.
    for (QObject* child : row->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w == nullptr || w->isHidden()) continue;
      const std::string id = w->objectName().toStdString();
      out.push_back(id == "editor-toolbar-divider" ? "|" : id);
    }
    return out;
  }
  // The labels are copied while the menu is open, since the entries are not read after it closes.
  // If the click opened no menu, the list comes back empty.
  std::vector<std::string> open_menu_labels(const char* trigger) {
    button(trigger)->click();
    std::vector<std::string> labels;
    if (const auto* menu = toolbar_->menus().current()) {
      for (const MenuItem& item : menu->items) labels.push_back(item.label);
    }
    toolbar_->menus().close();
    return labels;
  }

  EditorWindow* window_ = nullptr;
  EditorToolbar* toolbar_ = nullptr;
};

TEST_F(EditorToolbarTest, ButtonsInOrderWithTheirTooltipsFromTheSettings) {
  std::vector<std::string> ids;
  // Only direct children are walked, so buttons nested deeper in the toolbar do not count towards
  // the expected order.
  for (QObject* child : toolbar_->children()) {
    if (auto* b = qobject_cast<QAbstractButton*>(child)) ids.push_back(b->objectName().toStdString());
  }
  const std::vector<std::string> expected{"pen",         "highlight",   "rectangle",    "circle",    "line",
                                          "arrow",       "text",        "number",       "redact",    "select",
                                          "crop",        "wallpaper",   "tool-capture", "undo",      "redo",
                                          "action-copy", "action-save", "action-cloud", "action-pin"};
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(tip("pen"), "Pen (P)");
  EXPECT_EQ(tip("undo"), "Undo (Ctrl+Z)");
  EXPECT_EQ(tip("redo"), "Redo (Ctrl+Shift+Z)");
  EXPECT_EQ(tip("action-cloud"), "Upload to Cloud (Ctrl+Shift+U)");
  EXPECT_EQ(tip("tool-capture"), "Capture & Attach (hold Ctrl for edge picker)");
  EXPECT_EQ(tip("action-pin"), "Pin Screenshot");

  // A key saved as "b" is shown as "B", and an empty shortcut drops the brackets altogether. Undo
  // is not touched and must keep its own text.
  update_settings(context_.state.settings, [](SettingsConfig& c) {
    c.shortcuts.editor.pen = "b";
    c.shortcuts.editor.line = "";
    c.shortcuts.editor_actions.upload_to_cloud = "";
  });
  window_->handle_option_event(ev::SetZoom{1});  // any change renders the toolbar again
  EXPECT_EQ(tip("pen"), "Pen (B)");
  EXPECT_EQ(tip("line"), "Line");
  EXPECT_EQ(tip("action-cloud"), "Upload to Cloud");
  EXPECT_EQ(tip("undo"), "Undo (Ctrl+Z)");
}

TEST_F(EditorToolbarTest, UndoAndRedoFollowTheHistory) {
  EXPECT_FALSE(button("undo")->isEnabled());
  EXPECT_FALSE(button("redo")->isEnabled());
  window_->handle_option_event(sc::SetNumberStartValue{1});  // the badge reads 4: renumbered, one step
  EXPECT_TRUE(button("undo")->isEnabled());
  EXPECT_FALSE(button("redo")->isEnabled());
  // This takes back the only step, so the history is at its start: nothing is left to undo and one
  // step is there to redo.
  button("undo")->click();
  EXPECT_FALSE(button("undo")->isEnabled());
  EXPECT_TRUE(button("redo")->isEnabled());
}

// The toolbar's Copy and Ctrl+C with no mark selected are one command: the button is busy while it runs,
// then ready again.
TEST_F(EditorToolbarTest, CopyShowsItsBusyStateThenTheCheck) {
  // Both ways run through the same checks, and the second can start only because the first round
  // waited for the button to be enabled again.
  const std::vector<std::pair<const char*, std::function<void()>>> ways{
      {"the toolbar", [&] { button("action-copy")->click(); }},
      {"Ctrl+C", [&] { window_->run_action(EditorAction::CopyAnnotation); }},
  };
  for (const auto& [name, copy] : ways) {
    SCOPED_TRACE(name);
    copy();
    // No events are processed between the command and these checks, so the busy state has to be
    // set before the command returns rather than on a later turn of the loop.
    EXPECT_EQ(tip("action-copy"), "Copying… (Ctrl+C)");
    EXPECT_FALSE(button("action-copy")->isEnabled());
    auto* spinner = window_->findChild<QWidget*>("copy-spinner");
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    // The copy finishes while the event loop runs, so the test pumps it until the button can be
    // pressed again and only then reads the idle tooltip.
    ASSERT_TRUE(test::pump_until([&] { return button("action-copy")->isEnabled(); }));
    EXPECT_EQ(tip("action-copy"), "Copy (Ctrl+C)");
    EXPECT_FALSE(spinner->isVisible());
  }
}

TEST_F(EditorToolbarTest, OptionRowPerTool) {
  const std::string color = "editor-color-picker-color-control";
  // Every row ends in the colour control. Tools without options of their own show it alone, and
  // the highlighter and redact rows have no divider before it.
  const std::vector<std::pair<EditorTool, std::vector<std::string>>> cases{
      {EditorTool::Select, {color}},
      {EditorTool::Crop, {color}},
      {EditorTool::Wallpaper, {color}},
      {EditorTool::Pen, {"tool-option-thickness", "|", color}},
      {EditorTool::Highlight, {"tool-option-highlight", color}},
      {EditorTool::Rectangle, {"tool-option-thickness", "|", "tool-option-shape", "|", color}},
      {EditorTool::Arrow, {"tool-option-thickness", "|", "tool-option-arrow", "|", color}},
      {EditorTool::Text, {"tool-option-text-button", "|", color}},
      {EditorTool::Number, {"tool-option-number-button", "|", color}},
      {EditorTool::Redact, {"tool-option-redact-button", color}},
  };
  for (const auto& [tool, row] : cases) {
    window_->handle_option_event(ev::SelectTool{tool});
    EXPECT_EQ(option_row(), row) << editor_tool_info(tool).key;
    EXPECT_EQ(window_->view().tool(), tool);
    // Choosing the current tool again would switch it off, so each round goes back to Select and
    // the next event is sure to turn its tool on.
    window_->handle_option_event(ev::SelectTool{EditorTool::Select});
  }
}

TEST_F(EditorToolbarTest, OptionMenusShowTheToolsChoices) {
  window_->handle_option_event(ev::SelectTool{EditorTool::Redact});
  // Blackout has no strength to set, so its menu must not offer an intensity row; blur must, with
  // the current value in the label.
  window_->handle_option_event(sc::SetRedactStyle{"blackout"});
  const auto blackout = open_menu_labels("tool-option-redact-button");
  EXPECT_EQ(
      std::count_if(blackout.begin(), blackout.end(), [](auto& l) { return l.starts_with("Intensity"); }), 0);
  window_->handle_option_event(sc::SetRedactStyle{"blur"});
  const auto blur = open_menu_labels("tool-option-redact-button");
  EXPECT_NE(std::find(blur.begin(), blur.end(), "Intensity: 5"), blur.end());

  window_->handle_option_event(ev::SelectTool{EditorTool::Text});
  window_->handle_option_event(sc::SetTextFontSize{13});
  const auto text = open_menu_labels("tool-option-text-button");
  EXPECT_NE(std::find(text.begin(), text.end(), "Size: 13"), text.end());  // no entry, the raw value

  // A pick closes the menu and restyles: the thickness row "8px" sends 8.
  window_->handle_option_event(ev::SelectTool{EditorTool::Pen});
  button("tool-option-thickness")->click();
  ASSERT_NE(toolbar_->menus().current(), nullptr);
  // Rows count from 0, so 2 is the third thickness, the same index that selected_thickness gives
  // for 8.
  EXPECT_TRUE(toolbar_->menus().confirm(2));
  EXPECT_FALSE(toolbar_->menus().is_open());
  EXPECT_EQ(window_->view().tool_styles().stroke_width, 8);
}

// The colour control and its swatches drawn over white: the highlighter's five at its opacity, the pen's
// twelve opaque.
TEST_F(EditorToolbarTest, TheColourControlShowsTheHighlighterAtItsOpacity) {
  // Only the widget and its children are drawn, without the window background, so whatever is
  // translucent blends with the white fill and not with the theme. The image has the widget's own
  // size, so the point is in widget coordinates.
  const auto over_white = [](QWidget& w, QPoint at) {
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(at);
  };
  // The expected result of painting a colour over white. Blue "#0000ff" at 0.4 gives red and green
  // 0 × 0.4 + 255 × 0.6 = 153 and blue 255, so (153, 153, 255); at 1.0 the colour is unchanged.
  const auto blended = [](const QColor& c, double alpha) {
    const auto mix = [alpha](int v) { return static_cast<int>(std::lround(v * alpha + 255 * (1 - alpha))); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
  };
  // Allows 3 steps on each channel, enough for rounding in the painter but far less than the gap
  // between an opaque and a translucent swatch such as blue.
  const auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
  };
  // The span does not own the swatches, so the tables behind it must outlive the loop.
  struct Case {
    EditorTool tool;
    std::span<const std::string_view> swatches;
    double alpha;
  };
  // Both tools get the same blue through their separate colour events, so only the opacity can
  // make the two controls differ. The pen is current at the end, so the loop's first event really
  // switches to the highlighter instead of toggling it off.
  window_->handle_option_event(ev::SelectTool{EditorTool::Highlight});
  window_->handle_option_event(sc::SetHighlightOpacity{0.4});
  window_->handle_option_event(sc::SetHighlightColor{"#0000ff"});
  window_->handle_option_event(ev::SelectTool{EditorTool::Pen});
  window_->handle_option_event(sc::SetColor{"#0000ff"});
  for (const Case& c : {Case{EditorTool::Highlight, highlighter_swatches(), 0.4},
                        Case{EditorTool::Pen, drawing_swatches(), 1.0}}) {
    SCOPED_TRACE(std::string(editor_tool_info(c.tool).key));
    window_->handle_option_event(ev::SelectTool{c.tool});
    QApplication::processEvents();
    auto* control = window_->findChild<ColorControl*>("editor-color-picker-color-control");
    ASSERT_NE(control, nullptr);
    // The point lies 12 px in from the left edge at half height and has to fall on the control's
    // colour sample; moving the sample means moving the point.
    EXPECT_TRUE(
        near(over_white(*control, QPoint(12, control->height() / 2)), blended(QColor(0, 0, 255), c.alpha)));
    control->click();
    ASSERT_TRUE(control->is_open());
    // The pattern is anchored at both ends, so only names that end in the number are taken, and
    // the count below compares like with like.
    const auto tiles =
        control->popover()->findChildren<QAbstractButton*>(QRegularExpression("^color-swatch-\\d+$"));
    ASSERT_EQ(tiles.size(), static_cast<qsizetype>(c.swatches.size()));
    for (QAbstractButton* tile : tiles) {
      // The place in the table comes from the tile's name, so the check does not depend on the
      // order in which the children are found.
      const auto index = tile->objectName().mid(std::strlen("color-swatch-")).toUInt();
      // A string view need not end in a zero byte, so its length is passed along with its data.
      const QColor expected =
          blended(QColor(QString::fromUtf8(c.swatches[index].data(),
                                           static_cast<qsizetype>(c.swatches[index].size()))),
                  c.alpha);
      EXPECT_TRUE(near(over_white(*tile, tile->rect().center()), expected)) << c.swatches[index];
    }
    // The popover is closed before the next round, so that the click there opens the new one.
    control->popover()->close();
    QApplication::processEvents();
  }
}

// At the narrowest window the widest option row (the arrow's, with its longest style) fits beside the
// window controls: nothing is squeezed under its content's width or pushed past the window's edge.
TEST_F(EditorToolbarTest, TheWidestOptionRowFitsTheNarrowestWindow) {
  window_->resize(950, 650);
  window_->handle_option_event(ev::SelectTool{EditorTool::Arrow});
  // Every style is tried, as the row's width changes with the label and the longest one need not
  // be known here.
  for (const KeyLabel& style : arrow_styles()) {
    SCOPED_TRACE(std::string(style.key));
    window_->handle_option_event(sc::SetArrowStyle{std::string(style.key)});
    QApplication::processEvents();
    auto* controls = window_->findChild<QWidget*>("window-controls");
    ASSERT_NE(controls, nullptr);
    // Content that needs more room could push the window wider and let the other checks pass, so
    // the width itself is checked first.
    EXPECT_EQ(window_->width(), 950);
    // Both edges are mapped to window coordinates before they are compared. The toolbar's end is
    // one past its last pixel, so touching the controls is allowed and overlapping them is not.
    const QPoint cluster_end = toolbar_->mapTo(window_, QPoint(toolbar_->width(), 0));
    EXPECT_LE(cluster_end.x(), controls->mapTo(window_, QPoint(0, 0)).x());
    // A toolbar narrower than its size hint would mean that its content was squeezed.
    EXPECT_GE(toolbar_->width(), toolbar_->sizeHint().width());
    EXPECT_EQ(controls->mapTo(window_, QPoint(controls->width(), 0)).x(), 950);
  }
}

TEST_F(EditorToolbarTest, StylesReachConfigAfterTheWritersDelay) {
  window_->handle_option_event(ev::SelectTool{EditorTool::Arrow});
  window_->handle_option_event(sc::SetColor{"#22c55e"});
  // The wallpaper tool is current when the file is written, yet the file must still name the arrow
  // as the last tool.
  window_->handle_option_event(ev::SelectTool{EditorTool::Wallpaper});
  const auto config = dir_.path() / "config" / "config.json";
  // The file is read afresh on each poll. While it does not exist the result is an empty string,
  // so the wait simply goes on.
  const auto read = [&] {
    std::ifstream in(config);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  ASSERT_TRUE(test::pump_until([&] { return read().find("#22c55e") != std::string::npos; }));
  // The search text includes the space after the colon, so it also relies on how the writer
  // formats its JSON.
  EXPECT_NE(read().find("\"lastTool\": \"arrow\""), std::string::npos) << read();
}

TEST(EditorOptionRows, ChoicesAndTheirFallbacks) {
  // A stored width matches a row only within a small tolerance: 8.004 still counts as 8, while
  // 8.02 selects no row. The trigger's bar still gets a height for widths that match none.
  EXPECT_EQ(selected_thickness(8.004), 2U);
  EXPECT_EQ(selected_thickness(8.02), std::nullopt);
  EXPECT_EQ(thickness_trigger_bar(8.02), 4);
  EXPECT_EQ(thickness_trigger_bar(21), 10);
  EXPECT_EQ(selected_opacity(0.4), 2U);
  // 0.45 lies between the choices, and no nearest row is ticked for it.
  EXPECT_EQ(selected_opacity(0.45), std::nullopt);
  EXPECT_EQ(opacity_label(0.4), "40%");
  // An unknown style falls back to the standard arrow's icon, so the trigger is not left without
  // one.
  EXPECT_EQ(arrow_style_icon_path("sideways"), arrow_style_icon_path("standard"));
  // 13 is not one of the listed sizes, so the value itself is shown; "large" is listed and shows
  // its label.
  EXPECT_EQ(value_select_text(text_size_entries(), number_text(13)), "13");
  EXPECT_EQ(value_select_text(number_size_entries(), "large"), "Large");
  EXPECT_EQ(number_text(2.5), "2.5");
  EXPECT_EQ(highlighter_swatches().size(), 5U);
  EXPECT_EQ(drawing_swatches().size(), 12U);
  // A space follows each label, the last one too, which is why the expected strings end in a
  // space.
  const auto labels = [](const std::vector<ValueEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += e.label + " ";
    return out;
  };
  EXPECT_EQ(labels(number_start_entries("roman")), "I II III IV V VI VII VIII IX X ");
  EXPECT_EQ(labels(number_start_entries("alpha-upper")), "A B C D E F G H I J ");
}

// A row's key is its index in decimal. Anything else, or an index past the end, must draw nothing
// and run nothing.
TEST(EditorOptionRows, MenuRowsByKey) {
  // Stays at -1 until an entry's action runs, so one check can cover a whole series of selections
  // that should do nothing.
  int picked = -1;
  // The three entries differ in what they leave out: the first has no sample to draw, the second
  // has everything and the third has no action.
  const std::vector<OptionEntry> entries{
      {"Plain", {}, [&] { picked = 0; }},
      {"Pictured", [](QPainter&, const QRectF&, const QColor&) {}, [&] { picked = 1; }},
      {"Inert", {}, {}},
  };
  using K = OptionRowContent::Kind;
  // The flag decides whether an entry with a sample also shows its label; an entry without a
  // sample shows its label even when the flag is off.
  EXPECT_EQ(option_row_content(entries, false, "0"), (OptionRowContent{K::Label, "Plain"}));
  EXPECT_EQ(option_row_content(entries, false, "1"), (OptionRowContent{K::Sample, ""}));
  EXPECT_EQ(option_row_content(entries, true, "1"), (OptionRowContent{K::Sample, "Pictured"}));
  // One key past the last index, then a letter, a sign, a digit followed by a letter, and nothing
  // at all: a parser that stopped at the first bad character would wrongly take "1x" for row 1.
  for (const char* key : {"3", "x", "-1", "1x", ""}) {
    EXPECT_EQ(option_row_content(entries, true, key).kind, K::Empty) << key;
    select_option_row(entries, key);
  }
  select_option_row(entries, std::nullopt);
  // The index is valid, but this entry's action is empty and must be skipped rather than called.
  select_option_row(entries, "2");
  EXPECT_EQ(picked, -1);
  select_option_row(entries, "1");
  EXPECT_EQ(picked, 1);
}

TEST(EditorOptionRows, ChoiceRowsPerTool) {
  using V = ToolChoiceRow::Visual;
  const std::vector<std::pair<ToolChoiceRow, ToolChoiceRow>> cases{
      {tool_choice_row(EditorTool::Redact, redaction_choices(), "blur"),
       {"tool-choice-redact-blur", "Blur", 400, V::Icon, "droplets"}},
      {tool_choice_row(EditorTool::Redact, redaction_choices(), "smudge"),
       {"tool-choice-redact-smudge", "", 400, V::Icon, "square"}},
      {tool_choice_row(EditorTool::Text, font_choices(), "fraktur"),
       {"tool-choice-text-fraktur", "", 500, V::Font, "fraktur"}},
      {tool_choice_row(EditorTool::Number, number_style_choices(), "roman"),
       {"tool-choice-number-roman", "I, II, III, IV", 400, V::Badge, "I"}},
      {tool_choice_row(EditorTool::Number, number_style_choices(), "alpha-upper"),
       {"tool-choice-number-alpha-upper", "A, B, C, D", 400, V::Badge, "A"}},
      {tool_choice_row(EditorTool::Number, number_style_choices(), "alpha-lower"),
       {"tool-choice-number-alpha-lower", "a, b, c, d", 400, V::Badge, "a"}},
      {tool_choice_row(EditorTool::Number, number_style_choices(), "dots"),
       {"tool-choice-number-dots", "", 400, V::Badge, "1"}},
      {tool_choice_row(EditorTool::Pen, font_choices(), "mono"),
       {"tool-choice-pen-mono", "Mono", 400, V::None, ""}},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want) << want.id;
}

// A background picture that is no readable picture file (a FIFO without a writer, a link to /dev/zero, a
// folder) or whose header states a side no decoder takes (1 × 100,000,000) is read off the UI thread, refused
// at once and told; the editor keeps its picture-less form.
TEST_F(EditorToolbarTest, ABackgroundPictureThatIsNoFileIsRefusedAndTold) {
  const std::filesystem::path fifo = dir_.path() / "pipe.png", zero = dir_.path() / "zero.png",
                              folder = dir_.path() / "folder.png", strip = dir_.path() / "strip.png";
  // Opening a FIFO for reading blocks until a writer comes, and /dev/zero has no end, so a loader
  // that simply opened and read these files would hang rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", zero);
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(test::write_grey_png(strip, 1, 100'000'000));
  // The background editor has to be open first, as its state is where a chosen picture would land
  // and where the last checks look.
  handle_background_event(*window_, ev::OpenBackgroundEditor{});
  for (const std::filesystem::path& file : {fifo, zero, folder, strip}) {
    SCOPED_TRACE(file.filename().string());
    // Counted before the dialog opens, so the wait below cannot be satisfied by the notice from
    // the round before.
    const std::size_t shown = notifier_->shown.size();
    handle_background_event(*window_, ev::ChooseBackgroundImage{});
    QFileDialog* dialog = nullptr;
    // A dialog from an earlier round may still be among the window's children, so only a visible
    // one is accepted.
    ASSERT_TRUE(test::pump_until([&] {
      for (QFileDialog* open : window_->findChildren<QFileDialog*>())
        if (open->isVisible()) dialog = open;
      return dialog != nullptr;
    }));
    // This is the object name of the line edit inside Qt's own file dialog; a native dialog would
    // not have it.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QFile::decodeName(QByteArray::fromStdString(file.string())));
    // The call goes through the base class because QFileDialog does not make done() public; being
    // virtual, it still runs the dialog's own version. Accepting in the usual way would step into
    // the folder instead of returning it.
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    // Both conditions are needed: the notice shows that the refusal was told, and the cleared flag
    // shows that the choice is over and the next round may start another.
    ASSERT_TRUE(test::pump_until(
        [&] { return notifier_->shown.size() > shown && !window_->sheet_state().choosing_background; }));
    EXPECT_TRUE(notifier_->shown.back().starts_with("Import failed / " + file.string()))
        << notifier_->shown.back();
    // Of the four, only the strip has a header that can be read, so only its notice can give the
    // size.
    if (file == strip) {
      EXPECT_NE(notifier_->shown.back().find(": the image is 1 × 100000000 pixels"), std::string::npos);
    }
    // The refusal must leave the background editor open, and without a picture, ready for the next
    // file.
    ASSERT_TRUE(window_->sheet_state().background_editor.has_value());
    EXPECT_FALSE(window_->sheet_state().background_editor->image_data.has_value());
  }
}

}  // namespace
}  // namespace kestrova
