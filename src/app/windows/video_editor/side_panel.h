#pragma once
// The frame every side panel of the video editor sits in: the scrolling column, the row builders the panels
// share, and the slider step table. A panel is a list of rows built from the window's state; the window
// rebuilds it when the tab changes (its scroll back at the top) or when the state it shows changes.
//
// Main thread only (widgets); the label functions are pure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QWidget>

class QAbstractButton;
class QComboBox;
class QScrollArea;
class QVBoxLayout;

namespace kestrova {

enum class SidebarTab : std::uint8_t {
  Cursor = 0,
  Zoom = 1,
  Drawing = 2,
  Camera = 3,
  Audio = 4,
  Wallpaper = 5,
  Keyboard = 6,
  Subtitle = 7,
  FirstFrame = 8,
  Export = 9,
};

// The step a slider's value snaps to; none for a slider that is not in the table (its value is kept).
[[nodiscard]] std::optional<double> slider_step(std::string_view slider_id);
[[nodiscard]] double snap_slider_value(std::string_view slider_id, double value);
// "13%" for 0.125; saturated to the 32-bit range, 0 for not a number.
[[nodiscard]] std::string percent_label(double fraction);
// A transition's length in words: "Very Fast" up to 0.3 s, then "Fast", "Medium", "Slow", "Very Slow".
[[nodiscard]] std::string_view speed_label_for_duration(double seconds);

// What the window knows of the recording beside its state, for the panels that depend on it.
struct PanelFacts {
  bool cursor_data = false;
  bool camera_video = false;
  bool keyboard_data = false;
  bool mic_audio = false;
  bool exporting = false;
  float export_progress = 0;  // 0 .. 1
};

// The panel root: a full-height column "video-panel" (16 px padding and gap) scrolling under the kit's
// scrollbar "video-panel-scrollbar".
class SidePanelFrame : public QWidget {
 public:
  explicit SidePanelFrame(QWidget* parent);
  // Replaces the rows, top to bottom; each keeps its height. `to_top` scrolls back to the start (a new tab).
  void set_rows(const std::vector<QWidget*>& rows, bool to_top);
  [[nodiscard]] QWidget* column() const { return column_; }
  [[nodiscard]] QScrollArea* scroll_area() const { return area_; }

 private:
  QScrollArea* area_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
};

// ---- row builders; each returns a widget without a parent, which the frame takes ----

// Title and description on the left, the optional control on the right.
[[nodiscard]] QWidget* panel_header(const QString& title, const QString& description,
                                    QWidget* trailing = nullptr);
// A header whose control is the switch "panel-toggle-{title}" for a panel that can be turned off whole.
[[nodiscard]] QWidget* panel_toggle_header(const QString& title, const QString& description, bool on,
                                           std::function<void(bool)> changed);
// Centred muted lines, for nothing selected or no data.
[[nodiscard]] QWidget* panel_message_box(const std::vector<QString>& lines);
[[nodiscard]] QWidget* panel_divider();
// A bordered card with a title and a muted body.
[[nodiscard]] QWidget* panel_label_value_row(const QString& title, const QString& body);
// A small muted label on the left, the control on the right.
[[nodiscard]] QWidget* compact_labeled_row(const QString& label, QWidget* control);
// A title, the control, then an optional muted hint.
[[nodiscard]] QWidget* labeled_block(const QString& title, QWidget* control, const QString& hint = {});
// A label above the control.
[[nodiscard]] QWidget* labeled_field(const QString& label, QWidget* control);

// The kit's on/off switch.
[[nodiscard]] QAbstractButton* panel_switch(std::string_view id, const QString& label, bool on,
                                            std::function<void(bool)> changed);

// A slider over [minimum, maximum]: the press begins a gesture, each move reports the value snapped by
// `slider_step` of `id`, the release ends the gesture, so a whole drag is one undo step. The value text is
// the label "{id}-value".
struct SliderHandlers {
  std::function<void()> pressed;
  std::function<void(double)> changed;
  std::function<void()> released;
};
// `description` is a muted line under the slider.
[[nodiscard]] QWidget* slider_row(std::string_view id, const QString& label, const QString& value_text,
                                  double value, double minimum, double maximum, SliderHandlers handlers,
                                  const QString& description = {});
// Shows a changed value in a row of `slider_row` in place, so a drag in progress keeps its slider.
void update_slider_row(QWidget* row, const QString& value_text, double value);

// A select "id" of (value, label) options; `chosen` gets the picked option's value. A current value that
// no option has shows nothing picked and no text.
struct SelectOption {
  std::string value;
  QString label;
};
[[nodiscard]] QComboBox* panel_select(std::string_view id, std::vector<SelectOption> options,
                                      std::string_view current,
                                      std::function<void(const std::string&)> chosen);
// Picks the option of `current` (none: nothing) without reporting it.
void set_panel_select_value(QComboBox* select, std::string_view current);

}  // namespace kestrova
