#pragma once
// The video editor's side panels, one builder per tab, registered by the window's `install_side_panels`.
// Each builds its rows from what its `PanelHost` offers and returns how they follow a changed state in place
// (a slider being dragged keeps its widget), or builds them again when what they show changed, but never
// during a slider drag. Every control holds a `PanelHostRef` and does nothing once the window has closed.
//
// Main thread only; the label and option functions are pure.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>

#include "app/windows/video_editor/panel_host.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QWidget;

namespace kestrova {

[[nodiscard]] SidePanelContent build_cursor_panel(PanelHost& host, const PanelFacts& facts);
// Tools, the style of the tool shown, and the selected drawing.
[[nodiscard]] SidePanelContent build_drawing_panel(PanelHost& host, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_zoom_panel(PanelHost& host, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_camera_panel(PanelHost& host, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_audio_panel(PanelHost& host, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_keyboard_panel(PanelHost& host, const PanelFacts& facts);
// Subtitles: while there are none, generate them from the microphone, import or write them; once there
// are, their look, the data, regenerate and delete.
[[nodiscard]] SidePanelContent build_subtitle_panel(PanelHost& host, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_wallpaper_panel(PanelHost& host, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_first_frame_panel(PanelHost& host, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_export_panel(PanelHost& host, const PanelFacts& facts);

// A slider row bound to the window's state slider `id` (`set_panel_slider` with the id's step); a drag from
// press to release is one undo step.
[[nodiscard]] QWidget* state_slider_row(PanelHost& host, std::string_view id, const QString& label,
                                        const QString& value_text, double value, double minimum,
                                        double maximum, const QString& description = {});

// The label on the left at weight 500, the switch "id" (carrying the label for accessibility) on the right.
[[nodiscard]] QWidget* panel_switch_row(std::string_view id, const QString& label, bool on,
                                        std::function<void(bool)> changed);
// A column of rows with the frame's 16 px gap: one row of the frame whose parts the panel shows or hides.
[[nodiscard]] QWidget* panel_group(std::initializer_list<QWidget*> rows);

// A panel's heading with the hint to open a recording, for a window without one.
[[nodiscard]] SidePanelContent no_recording_panel(const QString& title, const QString& description);

// ---- labels and options ----

// "Off" at exactly 0, "Low" up to 0.3, "Medium" up to 0.6, else "High".
[[nodiscard]] std::string_view smoothing_label(double smoothing);
// The shortest decimal form and "s": "2s", "2.5s".
[[nodiscard]] std::string seconds_label(double seconds);

// A select's choice: the stored value and what the list shows.
struct PanelOption {
  std::string_view value;
  std::string_view label;
};
[[nodiscard]] std::span<const PanelOption> cursor_color_options();
[[nodiscard]] std::span<const PanelOption> cursor_border_options();

// The output canvas ratios the wallpaper panel offers, "Auto" (0, 0) first.
struct AspectOption {
  std::string_view label;
  double width;
  double height;
};
[[nodiscard]] std::span<const AspectOption> aspect_ratio_options();
// The stored value of an option: {"name": "16:9", "width": 16, "height": 9}; "Auto" stores
// {"name": "Free", "width": 0, "height": 0}.
[[nodiscard]] Json aspect_ratio_value(const AspectOption& option);
// The option a stored ratio selects: the one whose sides each differ by less than 2^-52, "Auto" when none
// is stored (or its sides are not numbers), none when it matches no option.
[[nodiscard]] std::optional<std::size_t> selected_aspect_ratio(const std::optional<Json>& stored);

// ---- pieces the panels share ----

// The sync of a panel that follows `inputs` by being built again with `builder` when they change.
template <typename Inputs>
[[nodiscard]] std::function<void()> rebuild_on_change(PanelHost& host, SidebarTab tab, PanelBuilder builder,
                                                      std::function<Inputs(const PanelHost&)> inputs) {
  PanelHostRef self(host);
  return [self, tab, builder = std::move(builder), inputs, built = inputs(host)] {
    if (!self || self->gesture_in_progress() || inputs(*self) == built) return;
    self->set_panel_builder(tab, builder);
  };
}

// A slider row whose drag is one undo step: each move goes to the window's slider handler with the id's
// step and is shown with `text`.
[[nodiscard]] QWidget* edit_slider(PanelHost& host, std::string_view id, const QString& label, double value,
                                   double minimum, double maximum, std::function<QString(double)> text);
// A select "id" of `options` showing `current` (nothing when it is none of them); a choice calls `chosen`
// with its value. `Colors`: each option's value is a colour, shown as a 12 px dot before its label, and a
// colour that is none of them reads "Custom".
enum class OptionDots : bool { None, Colors };
[[nodiscard]] QComboBox* panel_select(std::string_view id, std::span<const PanelOption> options,
                                      std::string_view current, std::function<void(std::string)> chosen,
                                      OptionDots dots = OptionDots::None);
// A 28 px button "id" with a 14 px icon in the muted colour, with `tooltip` as its tooltip and accessible
// name.
[[nodiscard]] QAbstractButton* panel_icon_button(std::string_view id, std::string_view icon_name,
                                                 const QString& tooltip);
// Wrapped text of `pixel_size` px in the muted colour, or the error colour.
enum class TextTone : bool { Muted, Error };
[[nodiscard]] QLabel* muted_text(const QString& text, int pixel_size = 12, TextTone tone = TextTone::Muted);
// Widgets side by side with an 8 px gap, left aligned.
[[nodiscard]] QWidget* panel_button_row(std::initializer_list<QWidget*> widgets);

// Reads the picture at `path` scaled to fit `box` with its aspect kept (a smaller one enlarged too with
// `Fit`) on a background job, and hands it to `show` on the main thread while `owner` lives; the panel shows
// its empty look meanwhile. A file that is no regular file, a header whose size the decoders refuse or a
// picture that does not decode hands nothing.
enum class PreviewFit : bool { ShrinkOnly, Fit };
void read_preview_picture(QObject* owner, std::string path, QSize box, PreviewFit fit,
                          std::move_only_function<void(QImage)> show);

}  // namespace kestrova
