// Where a key press lands decides whether an editor binding applies: the focus chain's widgets read as the
// bindings' contexts, checked on real widgets.
#include "app/windows/editor/editor_actions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

// Checks which contexts a focused widget counts as, and which tool an action selects. The first
// part needs real widgets, so the X server and then the application on its display are started
// before a widget is made. The second is a plain function of the action and the current tool, and
// needs no display.
TEST(FocusContexts, TheFocusChainNamesTheKitsWidgets) {
  test::XvfbServer x(640, 480);
  ASSERT_TRUE(x.ok());
  auto app = test::make_qt_app_on_display<QApplication>(x.display());
  QWidget editor;
  auto* layout = new QVBoxLayout(&editor);
  auto* canvas = new QWidget(&editor);
  auto* input = new QLineEdit(&editor);
  auto* button = new QPushButton("Save", &editor);
  auto* select = new QComboBox(&editor);
  for (QWidget* w :
       {canvas, static_cast<QWidget*>(input), static_cast<QWidget*>(button), static_cast<QWidget*>(select)})
    layout->addWidget(w);
  // It has no parent and so lies outside the editor's tree: even the editor flag must stay false.
  QWidget elsewhere;

  struct Case {
    const char* name;
    const QWidget* focus;
    FocusContexts expected;
  };
  const std::vector<Case> cases = {
      {"canvas", canvas, {.editor = true}},
      {"text input", input, {.editor = true, .input = true}},
      {"button", button, {.editor = true, .button = true}},
      {"select", select, {.editor = true, .select = true}},
      {"another window", &elsewhere, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The focused widget is passed in, so nothing has to be shown or really hold the focus.
    const FocusContexts got = focus_contexts(c.focus, &editor);
    EXPECT_EQ(got.editor, c.expected.editor);
    EXPECT_EQ(got.input, c.expected.input);
    EXPECT_EQ(got.button, c.expected.button);
    EXPECT_EQ(got.select, c.expected.select);
  }
}

TEST(ToolForAction, ToolKeysPickTheirToolAndWallpaperTogglesBack) {
  EXPECT_EQ(tool_for_action(EditorAction::ToolPen, EditorTool::Select), EditorTool::Pen);
  EXPECT_EQ(tool_for_action(EditorAction::ToolCrop, EditorTool::Pen), EditorTool::Crop);
  EXPECT_EQ(tool_for_action(EditorAction::ToolWallpaper, EditorTool::Pen), EditorTool::Wallpaper);
  EXPECT_EQ(tool_for_action(EditorAction::ToolWallpaper, EditorTool::Wallpaper), EditorTool::Select);
  // An action that picks no tool gives nullopt, which is different from returning the current
  // tool.
  EXPECT_EQ(tool_for_action(EditorAction::Undo, EditorTool::Pen), std::nullopt);
}

}  // namespace
}  // namespace kestrova
