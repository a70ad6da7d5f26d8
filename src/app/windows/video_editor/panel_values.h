#pragma once
// The value rules behind the side panels' selects, sliders and choice buttons: which state field each
// control writes and how its value is snapped or bounded. One control, one id: a slider is named by its
// id ("zoom-level"), a select by `PanelSelect`, whose `panel_select_id` is its widget's name.
//
// The rules are pure functions on a `VideoEditorState`; the host's value controls (declared on `PanelHost`,
// defined in panel_values.cpp) run each inside one `commit_edit`, so an equal value leaves no undo entry
// and a slider drag between `begin_slider_gesture` and `end_slider_gesture` makes one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

enum class PanelSelect : std::uint8_t {
  CursorColor,
  CursorBorderColor,
  CameraShape,
  CameraSize,
  KeyboardFontSize,
  SubtitleFontSize,
  SubtitlePosition,
  SubtitleBackgroundColor,
  KeyboardSoundType,
  FirstFrameFit,
};

// The select's widget name ("cursor-color", "camera-shape", ...).
[[nodiscard]] std::string_view panel_select_id(PanelSelect select);

// A wallpaper gradient the panel offers.
struct GradientPreset {
  std::string id;
  std::vector<std::string> colors;
  double angle = 0;
};

// round(value / step) × step, halves away from zero; the value as it is for a step that is not above 0.
[[nodiscard]] double snap_to_step(double value, double step);

// Copies the option text into the select's field.
void apply_panel_select(VideoEditorState& state, PanelSelect select, std::string_view option);

// The slider `id` with the value it reports, snapped by `step` (and made whole for the pixel and percent
// sliders). The two zoom-item sliders ("zoom-level", "zoom-speed") act on the zoom item `selected` names
// and change nothing without one. False for an id that is no state slider here.
bool apply_panel_slider(VideoEditorState& state, std::string_view id, double step, double value,
                        const std::optional<std::string>& selected);

// The selected zoom item aims by `mode`; "manual" gives an item without a focus point the frame centre.
void apply_zoom_target_mode(VideoEditorState& state, const std::string& selected, std::string_view mode);

// The wallpaper shows the gradient (keys id, colors, angle) or the image instead of the other, is switched
// on, and gets a padding of 50 when it had none, so the background is seen at all.
void apply_gradient(VideoEditorState& state, const GradientPreset& preset);
void apply_background_image(VideoEditorState& state, std::string path_text);

// A speed option ("1.5") read as a number, at least 0.01 (not a number: 0.01); none for text that is not a
// number at all, or is infinite.
[[nodiscard]] std::optional<double> music_speed_from_option(std::string_view option);
// A music row's volume: snapped by `step`, then held in [0, 1].
[[nodiscard]] double music_volume_from_slider(double step, double value);

}  // namespace kestrova
