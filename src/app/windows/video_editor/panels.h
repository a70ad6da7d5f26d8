#pragma once
// The video editor's side panels, one builder per tab, registered by
// `VideoEditorWindow::install_side_panels`. Each builds its rows from the window's state and returns how they
// follow a changed state in place (a slider being dragged keeps its widget). Every control holds a guarded
// pointer to the window and does nothing once it has closed.
//
// Main thread only.

#include <functional>
#include <initializer_list>
#include <string_view>

#include <QString>

#include "app/windows/video_editor/video_editor_window.h"

class QLabel;
class QWidget;

namespace kestrova {

[[nodiscard]] SidePanelContent build_zoom_panel(VideoEditorWindow& window, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_camera_panel(VideoEditorWindow& window, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_audio_panel(VideoEditorWindow& window, const PanelFacts& facts);
[[nodiscard]] SidePanelContent build_keyboard_panel(VideoEditorWindow& window, const PanelFacts& facts);
// Subtitles: while there are none, generate them from the microphone, import or write them; once there
// are, their look, the data, regenerate and delete.
[[nodiscard]] SidePanelContent subtitle_panel(VideoEditorWindow& window, const PanelFacts& facts);

// A slider row bound to the window's state slider `id` (`set_panel_slider` with the id's step); a drag from
// press to release is one undo step.
[[nodiscard]] QWidget* state_slider_row(VideoEditorWindow& window, std::string_view id, const QString& label,
                                        const QString& value_text, double value, double minimum,
                                        double maximum, const QString& description = {});

// A muted, wrapped line of 12 px text.
[[nodiscard]] QLabel* panel_note(const QString& text);

// The label on the left at weight 500, the switch "id" (carrying the label for accessibility) on the right.
[[nodiscard]] QWidget* panel_switch_row(std::string_view id, const QString& label, bool on,
                                        std::function<void(bool)> changed);
// A column of rows with the frame's 16 px gap: one row of the frame whose parts the panel shows or hides.
[[nodiscard]] QWidget* panel_group(std::initializer_list<QWidget*> rows);

// A panel's heading with the hint to open a recording, for a window without one.
[[nodiscard]] SidePanelContent no_recording_panel(const QString& title, const QString& description);

}  // namespace kestrova
