/*
 * Turns what the side panels' controls report into changes of the video editor state, and builds
 * the rows that hold those controls. A control's callback calls a PanelHost method, which wraps
 * one of the plain functions here in commit_edit; that function finds the field by enum or id,
 * adjusts the value and writes it. Methods that act on the selected item or on a music track look
 * it up by id and leave the state alone when it is gone. Slider rows also mark the start and end
 * of a drag on the host, so the changes between them belong to one gesture.
 */
#include "app/windows/video_editor/panel_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <tuple>
#include <utility>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/windows/video_editor/panels.h"

namespace kestrova {
namespace {

// Indexed by the numeric value of PanelSelect, so the order must match the enumerators:
// KeyboardSoundType is 8 and finds "audio-keyboard-sound". A new select needs an entry here and a
// case in select_field.
constexpr std::array<std::string_view, 10> kSelectIds = {
    "cursor-color",         "cursor-border-color", "camera-shape",      "camera-size",
    "keyboard-font-size",   "subtitle-font-size",  "subtitle-position", "subtitle-background-color",
    "audio-keyboard-sound", "first-frame-fit",
};

// Returns a reference into `s`, so assigning to the result changes the state directly.
std::string& select_field(VideoEditorState& s, PanelSelect select) {
  switch (select) {
    case PanelSelect::CursorColor:
      return s.cursor_style.color;
    case PanelSelect::CursorBorderColor:
      return s.cursor_style.border_color;
    case PanelSelect::CameraShape:
      return s.camera_style.shape;
    case PanelSelect::CameraSize:
      return s.camera_style.size;
    case PanelSelect::KeyboardFontSize:
      return s.keyboard_style.font_size;
    case PanelSelect::SubtitleFontSize:
      return s.subtitle_style.font_size;
    case PanelSelect::SubtitlePosition:
      return s.subtitle_style.position;
    case PanelSelect::SubtitleBackgroundColor:
      return s.subtitle_style.background_color;
    case PanelSelect::KeyboardSoundType:
      return s.audio_style.keyboard_sound_type;
    case PanelSelect::FirstFrameFit:
      return s.first_frame.fit;
  }
  // Reached just for a value outside the enumerators; the function still has to return some
  // reference.
  return s.cursor_style.color;
}

// Whole rounds once more to an integer after snapping; Snapped keeps the result of the step.
enum class Rounding : bool { Snapped, Whole };
// The field a state-wide slider writes and whether it is made whole; none for the zoom item's sliders.
std::optional<std::pair<double*, Rounding>> slider_field(VideoEditorState& s, std::string_view id) {
  using R = Rounding;
  // Built anew on each call because the pointers lead into the state passed in. They must not be
  // kept beyond that state's life.
  const std::array<std::tuple<std::string_view, double*, Rounding>, 13> table = {{
      {"cursor-size", &s.cursor_style.size, R::Whole},
      {"cursor-smoothing", &s.cursor_style.smoothing, R::Snapped},
      {"cursor-blur-strength", &s.cursor_style.motion_blur_strength, R::Snapped},
      {"cursor-idle-timeout", &s.cursor_style.hide_on_idle_timeout, R::Snapped},
      {"camera-corners", &s.camera_style.border_radius, R::Whole},
      {"camera-padding", &s.camera_style.padding, R::Whole},
      {"camera-shadow", &s.camera_style.shadow, R::Whole},
      {"zoom-follow-smoothness", &s.zoom_settings.follow_smoothness, R::Snapped},
      {"zoom-look-ahead", &s.zoom_settings.look_ahead, R::Snapped},
      {"audio-keyboard-volume", &s.audio_style.keyboard_sound_volume, R::Snapped},
      {"wallpaper-padding", &s.wallpaper.padding, R::Whole},
      {"wallpaper-corners", &s.wallpaper.corners, R::Whole},
      {"wallpaper-shadow", &s.wallpaper.shadow, R::Whole},
  }};
  for (const auto& [name, field, rounding] : table) {
    if (name == id) return std::pair{field, rounding};
  }
  return std::nullopt;
}

// The pointer leads into s.zoom_segments and is good until that container changes. Null when no
// segment has the id.
ZoomSegment* zoom_item(VideoEditorState& s, const std::string& id) {
  const auto it = std::ranges::find(s.zoom_segments, id, &ZoomSegment::id);
  return it == s.zoom_segments.end() ? nullptr : &*it;
}

// A padding the user already set is kept: 20 stays 20, and 0 becomes 50.
void show_wallpaper(VideoWallpaperSettings& wallpaper) {
  wallpaper.enabled = true;
  if (wallpaper.padding == 0) wallpaper.padding = 50;
}

}  // namespace

std::string_view panel_select_id(PanelSelect select) {
  return kSelectIds[static_cast<std::size_t>(select)];
}

// With a step of 0.05, 0.37 / 0.05 is 7.4, which rounds to 7 and gives about 0.35. The guard also
// avoids dividing by 0, the step callers pass for a slider that has none.
double snap_to_step(double value, double step) {
  return step > 0 ? std::round(value / step) * step : value;
}

// The text is stored as it comes, without a check that the select offers it.
void apply_panel_select(VideoEditorState& state, PanelSelect select, std::string_view option) {
  select_field(state, select) = std::string(option);
}

// Tries the state-wide sliders first, then the two that belong to a zoom item. The result tells
// whether the id is known, not whether anything changed.
bool apply_panel_slider(VideoEditorState& state, std::string_view id, double step, double value,
                        const std::optional<std::string>& selected) {
  // Snapping comes before rounding, and the order matters: with a step of 0.5, 12.3 snaps to 12.5
  // and then becomes 13, while rounding alone would give 12.
  const double snapped = snap_to_step(value, step);
  if (const auto field = slider_field(state, id)) {
    *field->first = field->second == Rounding::Whole ? std::round(snapped) : snapped;
    return true;
  }
  if (id != "zoom-level" && id != "zoom-speed") return false;
  ZoomSegment* item = selected ? zoom_item(state, *selected) : nullptr;
  if (item == nullptr) return true;  // no zoom item chosen: nothing to set
  if (id == "zoom-level") {
    item->zoom_level = snapped;
  } else {
    // One speed slider sets both durations, so the zoom moves in and out equally fast.
    item->transition_in_duration = snapped;
    item->transition_out_duration = snapped;
  }
  return true;
}

void apply_zoom_target_mode(VideoEditorState& state, const std::string& selected, std::string_view mode) {
  ZoomSegment* item = zoom_item(state, selected);
  if (item == nullptr) return;
  item->target_mode = std::string(mode);
  // Coordinates are fractions of the frame, so 0.5 and 0.5 is its centre. A focus point set
  // earlier survives switching to another mode and back.
  if (mode == "manual" && !item->focus_point) item->focus_point = FocusPoint{.x = 0.5, .y = 0.5};
}

void apply_gradient(VideoEditorState& state, const GradientPreset& preset) {
  Json gradient = Json::object();
  gradient["id"] = preset.id;
  gradient["colors"] = preset.colors;
  gradient["angle"] = preset.angle;
  state.wallpaper.gradient = std::move(gradient);
  // Gradient and image exclude each other: each of the two functions clears the other's field, so
  // the state does not hold both after a choice.
  state.wallpaper.background_image.reset();
  show_wallpaper(state.wallpaper);
}

void apply_background_image(VideoEditorState& state, std::string path_text) {
  state.wallpaper.background_image = std::move(path_text);
  state.wallpaper.gradient.reset();
  show_wallpaper(state.wallpaper);
}

// The whole text has to be a number, read the same way in every locale. "1.5" gives 1.5 and "-2"
// gives 0.01, while "1.5x", " 1.5" and an empty text give none.
std::optional<double> music_speed_from_option(std::string_view option) {
  double number = 0;
  const char* end = option.data() + option.size();
  const auto [stop, error] = std::from_chars(option.data(), end, number);
  if (error != std::errc() || stop != end || std::isinf(number)) return std::nullopt;
  // NaN is handled apart because std::max(number, 0.01) would return it unchanged.
  return std::isnan(number) ? 0.01 : std::max(number, 0.01);
}

double music_volume_from_slider(double step, double value) {
  const double snapped = snap_to_step(value, step);
  // std::clamp lets NaN through, so it is turned into silence first. With a step of 0.1, a value
  // of 1.26 snaps to 1.3 and is held at 1.
  return std::isnan(snapped) ? 0.0 : std::clamp(snapped, 0.0, 1.0);
}

// ---- the host's value controls ----

void PanelHost::set_panel_select(PanelSelect select, std::string_view option) {
  // The lambda refers to the arguments by reference, so commit_edit has to run it before
  // returning. The same holds for the other edits below.
  commit_edit([&](VideoEditorState& s) { apply_panel_select(s, select, option); });
}

void PanelHost::set_panel_slider(std::string_view id, double step, double value) {
  commit_edit([&](VideoEditorState& s) { apply_panel_slider(s, id, step, value, selected_item_id()); });
}

void PanelHost::set_camera_position(std::string_view position) {
  commit_edit([&](VideoEditorState& s) { s.camera_style.position = std::string(position); });
}

void PanelHost::set_zoom_target_mode(std::string_view mode) {
  // Checked before the edit, since the lambda dereferences the optional.
  if (!selected_item_id()) return;
  commit_edit([&](VideoEditorState& s) { apply_zoom_target_mode(s, *selected_item_id(), mode); });
}

void PanelHost::choose_gradient(const GradientPreset& preset) {
  commit_edit([&](VideoEditorState& s) { apply_gradient(s, preset); });
}

void PanelHost::set_background_image(std::string path_text) {
  // The path is moved out inside the edit, so the lambda can deliver it just once.
  commit_edit([&](VideoEditorState& s) { apply_background_image(s, std::move(path_text)); });
}

void PanelHost::turn_wallpaper_off() {
  // Clears the flag alone; gradient, image and padding stay stored.
  commit_edit([](VideoEditorState& s) { s.wallpaper.enabled = false; });
}

void PanelHost::set_music_track_speed(const std::string& id, std::string_view option) {
  // Parsed before any edit begins, so an unreadable option commits nothing.
  const std::optional<double> speed = music_speed_from_option(option);
  if (!speed) return;
  commit_edit([&](VideoEditorState& s) {
    const auto it = std::ranges::find(s.music_tracks, id, &MusicTrack::id);
    if (it != s.music_tracks.end()) it->speed = *speed;
  });
}

void PanelHost::set_music_track_volume(const std::string& id, double step, double value) {
  const double volume = music_volume_from_slider(step, value);
  commit_edit([&](VideoEditorState& s) {
    const auto it = std::ranges::find(s.music_tracks, id, &MusicTrack::id);
    // A track that has disappeared in the meantime leaves the state as it was.
    if (it != s.music_tracks.end()) it->volume = volume;
  });
}

void PanelHost::remove_music_track(const std::string& id) {
  // Without an open project or a matching track there is nothing to remove, and no edit is
  // started.
  if (!project_path() ||
      std::ranges::find(state().music_tracks, id, &MusicTrack::id) == state().music_tracks.end())
    return;
  // Only the pieces with this id: the other pieces of a split track stay (the timeline's Remove takes the
  // whole group). The commit records the files no track uses any more.
  commit_edit([&](VideoEditorState& s) {
    std::erase_if(s.music_tracks, [&](const MusicTrack& t) { return t.id == id; });
  });
}

void PanelHost::reset_zoom_level() {
  if (!selected_item_id()) return;
  commit_edit([&](VideoEditorState& s) {
    // 1.2 is the level a zoom item goes back to.
    if (ZoomSegment* item = zoom_item(s, *selected_item_id())) item->zoom_level = 1.2;
  });
}

void PanelHost::reset_zoom_speed() {
  if (!selected_item_id()) return;
  commit_edit([&](VideoEditorState& s) {
    if (ZoomSegment* item = zoom_item(s, *selected_item_id())) {
      // The durations are emptied rather than set to a number, so the item no longer carries
      // values of its own.
      item->transition_in_duration.reset();
      item->transition_out_duration.reset();
    }
  });
}

// ---- rows shared by the panels ----

QWidget* state_slider_row(PanelHost& host, std::string_view id, const QString& label,
                          const QString& value_text, double value, double minimum, double maximum,
                          const QString& description) {
  // The callbacks can outlive the host, so they hold this reference and test it before each use.
  PanelHostRef self(host);
  // Looked up once and captured by value; 0 means the slider reports values that are not snapped.
  const double step = slider_step(id).value_or(0);
  return slider_row(id, label, value_text, value, minimum, maximum,
                    {.pressed =
                         [self] {
                           if (self) self->begin_slider_gesture();
                         },
                     .changed =
                         [self, id = std::string(id), step](double v) {
                           if (self) self->set_panel_slider(id, step, v);
                         },
                     .released =
                         [self] {
                           if (self) self->end_slider_gesture();
                         }},
                    description);
}

QWidget* panel_switch_row(std::string_view id, const QString& label, bool on,
                          std::function<void(bool)> changed) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* name = new QLabel(label);
  QFont font = name->font();
  font.setPixelSize(13);
  font.setWeight(QFont::Medium);
  name->setFont(font);
  // The stretch factor gives the label all spare width, which pushes the switch to the right edge.
  layout->addWidget(name, 1);
  layout->addWidget(panel_switch(id, label, on, std::move(changed)));
  return row;
}

// Stacks the rows 16 px apart and skips null ones, so a caller can drop a row in place.
QWidget* panel_group(std::initializer_list<QWidget*> rows) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  for (QWidget* row : rows) {
    if (row != nullptr) layout->addWidget(row);
  }
  return box;
}

// `sync` stays empty because these rows show fixed text that does not depend on the state.
SidePanelContent no_recording_panel(const QString& title, const QString& description) {
  return {.rows = {panel_header(title, description),
                   panel_message_box({"Open a recording to edit its settings."})},
          .sync = {}};
}

}  // namespace kestrova
