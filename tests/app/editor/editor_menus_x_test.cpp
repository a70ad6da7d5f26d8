// The editor toolbar's option menus on a private X server with openbox, driven with the real pointer and
// keyboard (xdotool) as a user would: each picked row restyles the selected mark, moves the menu's tick and
// reaches config.json as the new default, whether it was clicked or reached by the arrow keys and Return.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QScreen>

#include "app/runtime/main_thread.h"
#include "app/theme/theme.h"
#include "app/ui/menu_view.h"
#include "app/windows/editor/editor_toolbar.h"
#include "app/windows/editor/editor_view.h"
#include "app/windows/editor/editor_window.h"
#include "app/windows/editor/inline_text_input.h"
#include "common/json/json.h"
#include "support/app_on_x.h"
#include "support/editor_layers.h"
#include "support/screen_pixels.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
namespace sc = style_change;
using namespace std::chrono_literals;
using test::pump_until;

enum class Input { Pointer, Keys };

// One choice in one menu: the rows to take from the top menu down (a child menu's row last), the value
// the tool starts from, and what the choice must have changed.
struct MenuCase {
  const char* name;
  EditorTool tool;
  const char* trigger;  // the menu's trigger id
  std::vector<std::size_t> rows;
  EditorOptionEvent start;
  const char* mark;        // the selected mark's id
  const char* config_key;  // under "editor" in config.json
  Json expected;
  std::function<bool(const Annotation&)> restyled;
};

std::vector<MenuCase> menu_cases() {
  return {
      {"thickness 13px",
       EditorTool::Rectangle,
       "tool-option-thickness",
       {3},
       sc::SetStrokeWidth{3},
       "ann-rect",
       "strokeWidth",
       13,
       [](const Annotation& a) { return a.as<Annotation::Rectangle>()->stroke_width == 13; }},
      {"arrow Curved",
       EditorTool::Arrow,
       "tool-option-arrow",
       {1},
       sc::SetArrowStyle{"standard"},
       "ann-arrow",
       "arrowStyle",
       "curved",
       [](const Annotation& a) { return a.as<Annotation::Arrow>()->arrow_style == "curved"; }},
      {"shape Filled",
       EditorTool::Rectangle,
       "tool-option-shape",
       {1},
       sc::SetShapeFillMode{"outline"},
       "ann-rect",
       "shapeFillMode",
       "filled",
       [](const Annotation& a) { return a.as<Annotation::Rectangle>()->fill == "#FF3B30"; }},
      // Text options: a header, the three fonts, a separator, "Size: …" with its child list, "Background".
      {"font Mono",
       EditorTool::Text,
       "tool-option-text-button",
       {2},
       sc::SetTextFontFamily{"sans"},
       "ann-text",
       "textFontFamily",
       "mono",
       [](const Annotation& a) { return a.as<Annotation::Text>()->font_family == "mono"; }},
      {"size 32",
       EditorTool::Text,
       "tool-option-text-button",
       {5, 4},
       sc::SetTextFontSize{20},
       "ann-text",
       "textFontSize",
       32,
       [](const Annotation& a) { return a.as<Annotation::Text>()->font_size == 32; }},
      {"background on",
       EditorTool::Text,
       "tool-option-text-button",
       {6},
       sc::SetTextBackground{false},
       "ann-text",
       "textBackground",
       true,
       [](const Annotation& a) { return a.as<Annotation::Text>()->background_color.has_value(); }},
  };
}

class EditorMenusOnX : public test::AppOnXTest {
 protected:
  void SetUp() override {
    test::AppOnXTest::SetUp();
    if (HasFatalFailure()) return;
    render::DecodedImage image;
    image.width = 400, image.height = 300;
    image.data.assign(std::size_t{400} * 300 * 4, 200);
    PersistedEditorState doc;
    Annotation::Text text;
    text.id = "ann-text", text.x = 40, text.y = 200, text.text = "Hello", text.font_size = 20;
    text.fill = "#FF3B30";
    doc.annotations = {
        Annotation::Rectangle{"ann-rect", 20, 20, 120, 80, "#FF3B30", 3, std::nullopt},
        Annotation::Arrow{"ann-arrow", {200, 40, 360, 120}, "#FF3B30", 3, "standard", std::nullopt},
        text,
    };
    ASSERT_NO_FATAL_FAILURE(open_window(image, doc));
  }
  // Opens the editor on `image` and waits until it is active and where Qt thinks it is (the manager may
  // move a new window after mapping it).
  void open_window(const render::DecodedImage& image, const PersistedEditorState& doc) {
    window_ = EditorWindow::open(context_, "", make_editor_image(image), doc);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(pump_until(
        [&] {
          return window_->isActiveWindow() &&
                 test::window_rect(x_.env(), std::to_string(window_->winId())) == window_->geometry();
        },
        20s));
    toolbar_ = dynamic_cast<EditorToolbar*>(window_->findChild<QWidget*>("editor-title-cluster"));
    ASSERT_NE(toolbar_, nullptr);
  }
  void TearDown() override {
    delete window_;
    EXPECT_TRUE(wait_for_background_jobs(60s));
    test::AppOnXTest::TearDown();
  }

  // A left click at `at` of `widget`, with the real pointer.
  bool click(QWidget& widget, QPoint at) {
    const QPoint p = widget.mapToGlobal(at);
    return xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
  }
  // A control by its id, once it is shown where its layout puts it (a new option row lays out later).
  bool click(const char* id) {
    auto* widget = window_->findChild<QWidget*>(id);
    if (widget == nullptr) return false;
    const bool placed = pump_until([&] {
      const QPoint before = widget->mapToGlobal(QPoint());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      return widget->isVisible() && widget->mapToGlobal(QPoint()) == before;
    });
    return placed && click(*widget, widget->rect().center());
  }
  // The tool's toolbar button clicked, unless the tool is current already.
  void choose_tool(EditorTool tool) {
    if (window_->view().tool() == tool) return;
    ASSERT_TRUE(click(std::string(editor_tool_info(tool).key).c_str()));
    ASSERT_TRUE(pump_until([&] { return window_->view().tool() == tool; }));
  }
  // The shown menu of this level (the top one, or its child), once it is on screen.
  MenuView* shown_menu(const char* name) {
    MenuView* found = nullptr;
    pump_until([&] {
      for (auto* w : window_->findChildren<QWidget*>(name)) {
        if (auto* menu = dynamic_cast<MenuView*>(w); menu != nullptr && menu->isVisible()) found = menu;
      }
      return found != nullptr;
    });
    return found;
  }
  // The value under `key` of the "editor" section of config.json; null while it is not there.
  Json config_value(const char* key) {
    std::ifstream in(config_dir() / "config.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json(text.str());
    if (!parsed || !parsed->value.contains("editor")) return nullptr;
    return parsed->value["editor"].value(key, Json());
  }
  const Annotation* mark(const char* id) {
    for (const auto& a : window_->view().current_annotations()) {
      if (a->id() == id) return a.get();
    }
    return nullptr;
  }
  // Takes the case's rows in the open menu, by clicking them or by Down, Right and Return.
  void pick(const MenuCase& c, Input input) {
    MenuView* menu = shown_menu("menu");
    ASSERT_NE(menu, nullptr);
    for (std::size_t level = 0; level < c.rows.size(); ++level) {
      const std::size_t row = c.rows[level];
      const bool last = level + 1 == c.rows.size();
      if (input == Input::Pointer) {
        ASSERT_TRUE(click(*menu, menu->row_rect(row).center()));
      } else {
        // The top menu opens with no row lit, a child menu with its first row lit.
        std::size_t steps = level == 0 ? 1 : 0;
        for (std::size_t i = 0; i < row; ++i) {
          const MenuItem& item = menu->items()[i];
          steps += item.kind == MenuItem::Kind::Item && !item.disabled ? 1 : 0;
        }
        for (std::size_t i = 0; i < steps; ++i) ASSERT_TRUE(xdotool({"key", "Down"}));
        ASSERT_TRUE(xdotool({"key", last ? "Return" : "Right"}));
      }
      if (!last) {
        menu = shown_menu("submenu");
        ASSERT_NE(menu, nullptr);
      }
    }
  }
  // The row the rows lead to in the toolbar's open menu.
  const MenuItem* row_of(const std::vector<std::size_t>& rows) {
    const auto* open = toolbar_->menus().current();
    if (open == nullptr) return nullptr;
    const std::vector<MenuItem>* items = &open->items;
    const MenuItem* item = nullptr;
    for (const std::size_t row : rows) {
      if (row >= items->size()) return nullptr;
      item = &(*items)[row];
      items = &item->submenu;
    }
    return item;
  }

  EditorWindow* window_ = nullptr;
  EditorToolbar* toolbar_ = nullptr;
};

TEST_F(EditorMenusOnX, EveryPickedRowRestylesTheSelectionTicksAndBecomesTheDefault) {
  for (const Input input : {Input::Pointer, Input::Keys}) {
    for (const MenuCase& c : menu_cases()) {
      SCOPED_TRACE(testing::Message() << c.name << (input == Input::Pointer ? " by pointer" : " by keys"));
      ASSERT_NO_FATAL_FAILURE(choose_tool(c.tool));
      window_->view().selection = {c.mark};
      window_->handle_option_event(c.start);
      ASSERT_NE(mark(c.mark), nullptr);
      ASSERT_FALSE(c.restyled(*mark(c.mark)));
      ASSERT_TRUE(pump_until([&] { return config_value(c.config_key) != c.expected; }, 20s));

      ASSERT_TRUE(click(c.trigger));
      ASSERT_NO_FATAL_FAILURE(pick(c, input));
      EXPECT_TRUE(pump_until([&] { return !toolbar_->menus().is_visible(); }));
      EXPECT_TRUE(pump_until([&] { return c.restyled(*mark(c.mark)); }));
      EXPECT_TRUE(window_->view().can_undo());
      EXPECT_TRUE(pump_until([&] { return config_value(c.config_key) == c.expected; }, 20s))
          << config_value(c.config_key).dump();

      // Opened again, the menu ticks the picked row; Escape closes it.
      ASSERT_TRUE(click(c.trigger));
      ASSERT_NE(shown_menu("menu"), nullptr);
      const MenuItem* picked = row_of(c.rows);
      ASSERT_NE(picked, nullptr);
      EXPECT_TRUE(picked->trailing_check || picked->trailing_switch.value_or(false));
      ASSERT_TRUE(xdotool({"key", "Escape"}));
      ASSERT_TRUE(pump_until([&] { return !toolbar_->menus().is_visible(); }));
    }
  }
}

// A press outside the open menu only closes it; the press on its trigger closes it too (and opens nothing).
TEST_F(EditorMenusOnX, APressOutsideClosesTheMenuAndActsNoFurther) {
  ASSERT_NO_FATAL_FAILURE(choose_tool(EditorTool::Rectangle));
  const double width = window_->view().tool_styles().stroke_width;
  for (const char* elsewhere : {"tool-option-shape", "tool-option-thickness"}) {
    SCOPED_TRACE(elsewhere);
    ASSERT_TRUE(click("tool-option-thickness"));
    ASSERT_NE(shown_menu("menu"), nullptr);
    ASSERT_TRUE(click(elsewhere));
    EXPECT_TRUE(pump_until([&] { return !toolbar_->menus().is_visible(); }));
  }
  EXPECT_EQ(window_->view().tool_styles().stroke_width, width);
}

// The text sizes read in the chosen font, at 16 px: the list follows a change of font.
TEST_F(EditorMenusOnX, TheTextSizesShowInTheChosenFont) {
  ASSERT_NO_FATAL_FAILURE(choose_tool(EditorTool::Text));
  for (const char* family : {"mono", "serif"}) {
    SCOPED_TRACE(family);
    window_->handle_option_event(sc::SetTextFontFamily{family});
    ASSERT_TRUE(click("tool-option-text-button"));
    MenuView* menu = shown_menu("menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(click(*menu, menu->row_rect(5).center()));  // "Size: …"
    MenuView* sizes = shown_menu("submenu");
    ASSERT_NE(sizes, nullptr);
    ASSERT_FALSE(sizes->items().empty());
    for (const MenuItem& row : sizes->items()) {
      ASSERT_TRUE(row.font.has_value()) << row.label;
      EXPECT_EQ(row.font->family(), font_family_for(family)) << row.label;
      EXPECT_EQ(row.font->pixelSize(), 16);
    }
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(pump_until([&] { return !toolbar_->menus().is_visible(); }));
  }
}

// The text options: each font's "Aa" sample in the secondary text colour, and "Background:" with its
// switch at the row's end, whole within the popover's width.
TEST_F(EditorMenusOnX, TextOptionsShowTheirSamplesAndTheBackgroundSwitch) {
  ASSERT_NO_FATAL_FAILURE(choose_tool(EditorTool::Text));
  window_->handle_option_event(sc::SetTextBackground{true});
  ASSERT_TRUE(click("tool-option-text-button"));
  MenuView* menu = shown_menu("menu");
  ASSERT_NE(menu, nullptr);
  QApplication::sync();
  test::pump_for(200ms);
  const QColor secondary = current_theme_palette()[32];
  for (std::size_t row = 1; row <= 3; ++row) {
    SCOPED_TRACE(row);
    const QRect r = menu->row_rect(row);
    // The sample stands 64 + 12 px into the row's content, 8 px in from its edge.
    const QRect sample(r.left() + 8 + 76, r.top(), 28, r.height());
    EXPECT_GT(test::shown_pixels_near(*menu, sample, secondary, 12), 6);
  }
  const MenuItem& background = menu->items().at(6);
  EXPECT_EQ(background.label, "Background:");
  EXPECT_EQ(background.trailing_switch, true);
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(pump_until([&] { return !toolbar_->menus().is_visible(); }));
}

// With the wallpaper tool the canvas keeps the fit the window gives it beside the sheet, and Escape closes
// the sheet once nothing else is left to cancel.
TEST_F(EditorMenusOnX, TheWallpaperSheetKeepsTheFitAndEscapeClosesIt) {
  delete window_;
  render::DecodedImage image;
  image.width = 1600, image.height = 1000;
  image.data.assign(std::size_t{1600} * 1000 * 4, 120);
  ASSERT_NO_FATAL_FAILURE(open_window(image, PersistedEditorState{}));
  const QWidget* area = window_->findChild<QWidget*>("canvas-area");
  ASSERT_NE(area, nullptr);
  // The fit's viewport is the editor's body: the canvas area and the sheet beside it.
  const auto fit = [&](bool sheet) {
    return *fit_zoom(static_cast<float>(area->parentWidget()->width()), static_cast<float>(area->height()),
                     sheet, 1600, 1000);
  };
  EXPECT_FLOAT_EQ(window_->view().zoom(), fit(false));

  ASSERT_NO_FATAL_FAILURE(choose_tool(EditorTool::Wallpaper));
  auto* sheet = window_->findChild<QWidget*>("wallpaper-sheet");
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(pump_until([&] { return sheet->isVisible(); }));
  test::pump_for(500ms);  // past its slide
  EXPECT_FLOAT_EQ(window_->view().zoom(), fit(true));
  EXPECT_GT(fit(true), 0.4F);

  window_->activateWindow();
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(pump_until([&] { return window_->view().tool() == EditorTool::Select; }));
  ASSERT_TRUE(pump_until([&] { return !sheet->isVisible(); }));
  EXPECT_FLOAT_EQ(window_->view().zoom(), fit(false));
}

}  // namespace
}  // namespace kestrova
