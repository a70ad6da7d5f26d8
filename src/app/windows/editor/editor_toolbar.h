#pragma once
// The editor's toolbar, carried in its title bar: the tools, capture-and-attach, undo and redo, copy, save,
// upload and pin, then the current tool's options (thickness, opacity, arrow style, shape fill, the text,
// number and redaction options and the colour). It keeps no state of its own: the window hands it a
// snapshot after every change and it reports clicks and choices back.
//
// Main thread only; the item lists and tooltip texts are plain values.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "app/config/settings_config.h"
#include "app/ui/menu_state.h"
#include "app/windows/editor/deferred_window_updates.h"
#include "app/windows/editor/editor_tool.h"

class QHBoxLayout;

namespace kestrova {

class ToolbarButton;

// The toolbar's commands, as `EditorWindow::run_toolbar_command` takes them.
enum class ToolbarAction : std::uint8_t {
  ToggleCaptureMode = 0,
  Undo = 1,
  Redo = 2,
  Copy = 3,
  Save = 4,
  CloudUpload = 5,
  Pin = 6,
};

struct EditorToolbarProps {
  EditorTool tool = EditorTool::Select;
  EditorPreferences styles;
  EditorShortcuts shortcuts;
  std::string upload_shortcut;
  bool can_undo = false, can_redo = false;
  bool copied = false, copying = false;
  bool pinning = false;
  bool uploading = false, uploaded = false;
  bool capture_mode = false;
};

// "{label} ({accelerator})", or the label alone when the accelerator is empty.
[[nodiscard]] std::string toolbar_tooltip(std::string_view label, std::string_view accelerator);
// The tool's shortcut as its tooltip shows it: the setting upper-cased as a whole.
[[nodiscard]] std::string tool_accelerator(const EditorShortcuts& shortcuts, EditorTool tool);

// The tool buttons in toolbar order: the ten drawing tools ending with select, then crop and wallpaper.
[[nodiscard]] std::span<const EditorTool> toolbar_tools();

// The option row of a tool, in order; it always ends with the colour.
enum class OptionItem : std::uint8_t {
  Thickness,
  Opacity,
  ArrowStyle,
  ShapeFill,
  TextOptions,
  NumberOptions,
  RedactOptions,
  Divider,
  Color
};
[[nodiscard]] std::vector<OptionItem> option_row_items(EditorTool tool);

class EditorToolbar : public QWidget {
 public:
  explicit EditorToolbar(QWidget* parent = nullptr);
  ~EditorToolbar() override;

  std::function<void(const EditorOptionEvent&)> on_event;
  std::function<void(ToolbarAction)> on_action;

  // Brings every button and the option row to the snapshot.
  void render(const EditorToolbarProps& props);
  [[nodiscard]] MenuState& menus() { return menus_; }
  // None: the title bar may squeeze the cluster below its content (the rest is clipped), never the
  // window's width up.
  [[nodiscard]] QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Focus;
  struct OptionsBuild;  // editor_toolbar.cpp: one rebuild of the option row, a function an item
  void rebuild_options();
  void open_menu(const std::string& id, std::vector<MenuItem> items, float width);
  void show_menus();
  void send(const EditorOptionEvent& event);

  EditorToolbarProps props_;
  std::vector<ToolbarButton*> tool_buttons_;
  ToolbarButton *capture_ = nullptr, *undo_ = nullptr, *redo_ = nullptr, *copy_ = nullptr, *save_ = nullptr,
                *upload_ = nullptr, *pin_ = nullptr;
  QWidget* options_ = nullptr;
  QHBoxLayout* options_row_ = nullptr;
  bool options_built_ = false;
  MenuState menus_;
  std::unique_ptr<MenuFocus> focus_;
  MenuFocusRecord focus_record_;
  std::string open_menu_id_;
  bool watching_presses_ = false;
};

}  // namespace kestrova
