/*
 * Handles the events of the editor's wallpaper sheet: presets, custom backgrounds, the editor for
 * them and the desktop wallpaper tile. handle_background_event runs apply_background_event, which
 * changes only the state handed to it and returns the slow work still to do, such as a dialog, a
 * decode or a fetch. That work runs in the background and posts its result back to the window,
 * behind a QPointer because the window may have closed meanwhile. Results for the background
 * editor also carry the sheet's background_generation, and one that no longer matches is dropped.
 * load_sheet_pictures fills the sheet's tiles in the same way.
 */
#include "app/windows/editor/editor_backgrounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include <chrono>

#include <fmt/format.h>

#include <QPointer>

#include "app/annotation/editor_document.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/render/canvas.h"
#include "app/render/render_caches.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"
#include "app/runtime/main_thread.h"
#include "app/system/desktop_wallpaper.h"
#include "app/system/notifications.h"
#include "app/system/platform_capability.h"
#include "app/ui/file_dialog.h"
#include "app/windows/editor/editor_window.h"
#include "common/sync/thread_check.h"
#include "platform/image/image_codecs.h"
#include "platform/image/image_decode.h"

namespace kestrova {
namespace {

// The order matters: AddStop offers the first of these colours that is not yet a stop.
constexpr std::array<std::string_view, 16> kGradientPalette{
    "#ef4444", "#f97316", "#f59e0b", "#84cc16", "#22c55e", "#14b8a6", "#06b6d4", "#0ea5e9",
    "#3b82f6", "#6366f1", "#8b5cf6", "#a855f7", "#d946ef", "#ec4899", "#f43f5e", "#1e293b",
};
// Taken when every palette colour is already a stop.
constexpr std::string_view kPaletteExhausted = "#3b82f6";

// The serial counts up for the whole sheet, so two inputs with the same text still differ, also
// across editors opened one after the other.
ColorInput new_input(WallpaperSheetState& sheet, std::string text) {
  return {std::move(text), sheet.next_input_serial++};
}

// Makes one input for each colour, so `colors` and `color_inputs` start with equal length and
// order. Every handler that adds or removes a stop has to change both lists at the same index.
BackgroundEditorState build_background_editor_state(WallpaperSheetState& sheet,
                                                    std::optional<std::string> editing_id,
                                                    std::vector<std::string> colors, double angle) {
  BackgroundEditorState state;
  state.editing_id = std::move(editing_id);
  state.angle = angle;
  for (const std::string& c : colors) state.color_inputs.push_back(new_input(sheet, c));
  // Moved only after the loop above has read the colours.
  state.colors = std::move(colors);
  return state;
}

std::vector<std::string> default_colors() {
  return {std::string(kNewBackgroundFirst), std::string(kNewBackgroundLast)};
}

// The pointer leads into the config's own vector: it is good only until custom_backgrounds is
// changed, so a caller that erases or appends has to copy the entry first.
const CustomBackground* find_background(const WallpaperConfig& config, const std::string& id) {
  const auto it = std::find_if(config.custom_backgrounds.begin(), config.custom_backgrounds.end(),
                               [&](const CustomBackground& b) { return b.id == id; });
  return it == config.custom_backgrounds.end() ? nullptr : &*it;
}

// Takes the id stored in the gradient data, not the id of the entry around it; the two can differ,
// which is why wallpaper_uses_background compares both.
GradientOption gradient_of(const GradientBackgroundData& data) {
  return GradientOption{data.id, data.colors, data.angle};
}

// Rounded half away from zero, then kept within 0 ..= 360; not a number is 0.
double clamp_angle(double angle) {
  // Checked first because std::clamp would hand a NaN straight back. Otherwise 44.5 gives 45, -20
  // gives 0 and 400 gives 360.
  if (std::isnan(angle)) return 0;
  return std::clamp(std::round(angle), 0.0, 360.0);
}

}  // namespace

std::span<const std::string_view> gradient_palette() {
  return kGradientPalette;
}

// Joins the prefix and the time, then counts the number up until `taken` says no: at 1700 ms with
// "custom-1700" in use the result is "custom-1701". `taken` has to look through the same list the
// new entry goes into.
std::string fresh_background_id(std::string_view prefix, std::uint64_t now_ms,
                                const std::function<bool(const std::string&)>& taken) {
  // Two saves in one millisecond, or a clock that stepped back, would otherwise share an id; a delete
  // removes every entry with its id.
  std::uint64_t n = now_ms;
  std::string id = std::string(prefix) + "-" + std::to_string(n);
  while (taken(id)) id = std::string(prefix) + "-" + std::to_string(++n);
  return id;
}

// A picture is recognised by its text, since the wallpaper keeps no id for it, so two entries with
// the same picture both count as used. A gradient is recognised by id alone; its colours and angle
// are not compared.
bool wallpaper_uses_background(const WallpaperSettings& wallpaper, const CustomBackground& background) {
  if (const auto* picture = std::get_if<ImageBackgroundData>(&background.data))
    return wallpaper.background_image && *wallpaper.background_image == picture->image_url;
  const auto& gradient = std::get<GradientBackgroundData>(background.data);
  return wallpaper.gradient &&
         (wallpaper.gradient->id == background.id || wallpaper.gradient->id == gradient.id);
}

// The wallpaper does not record where its picture came from, so this is found by exclusion: a
// picture is set, no gradient is, and no custom background holds the same picture.
bool desktop_wallpaper_in_use(const WallpaperSettings& wallpaper, const WallpaperConfig& config) {
  if (!wallpaper.background_image || wallpaper.gradient) return false;
  return std::none_of(config.custom_backgrounds.begin(), config.custom_backgrounds.end(),
                      [&](const CustomBackground& b) {
                        const auto* picture = std::get_if<ImageBackgroundData>(&b.data);
                        return picture != nullptr && picture->image_url == *wallpaper.background_image;
                      });
}

// The list has to agree with the overloads of BackgroundEvents. An event that has a handler but is
// not named here is turned away by handle_background_event before it gets that far.
bool is_background_event(const EditorOptionEvent& event) {
  namespace e = editor_event;
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        return std::is_same_v<T, e::UseDesktopWallpaper> || std::is_same_v<T, e::ApplyCustomBackground> ||
               std::is_same_v<T, e::DeleteCustomBackground> || std::is_same_v<T, e::ApplyPreset> ||
               std::is_same_v<T, e::StartPresetName> || std::is_same_v<T, e::CancelPresetName> ||
               std::is_same_v<T, e::SavePreset> || std::is_same_v<T, e::DeleteSelectedPreset> ||
               std::is_same_v<T, e::ToggleDefaultPreset> || std::is_same_v<T, e::OpenBackgroundEditor> ||
               std::is_same_v<T, e::CloseBackgroundEditor> || std::is_same_v<T, e::StopText> ||
               std::is_same_v<T, e::AddStop> || std::is_same_v<T, e::RemoveStop> ||
               std::is_same_v<T, e::ToggleStopSelection> || std::is_same_v<T, e::SetSelectedStopColor> ||
               std::is_same_v<T, e::SetBackgroundAngle> || std::is_same_v<T, e::SetBackgroundKind> ||
               std::is_same_v<T, e::ChooseBackgroundImage> || std::is_same_v<T, e::SaveBackground>;
      },
      event);
}

// Names the events whose handlers change the config. The others are given a copy of the config
// that is thrown away, so a handler that starts to change it must be added here or its change is
// lost.
bool background_event_writes_settings(const EditorOptionEvent& event) {
  namespace e = editor_event;
  return std::holds_alternative<e::SavePreset>(event) ||
         std::holds_alternative<e::DeleteSelectedPreset>(event) ||
         std::holds_alternative<e::ToggleDefaultPreset>(event) ||
         std::holds_alternative<e::DeleteCustomBackground>(event) ||
         std::holds_alternative<e::SaveBackground>(event);
}

namespace {

namespace e = editor_event;

// One handler an event. They share the sheet, the wallpaper, the settings' section and what the window is
// to do next.
struct BackgroundEvents {
  WallpaperSheetState& sheet;
  // The caller's copy of the wallpaper; it reaches the view only when the handler sets
  // out.wallpaper_changed.
  WallpaperSettings& wallpaper;
  // Either the settings being updated or a copy that is dropped afterwards, as
  // background_event_writes_settings decides.
  WallpaperConfig& config;
  // Passed in instead of read from the clock, so that the same input gives the same ids.
  std::uint64_t now_ms;
  bool desktop_supported;
  BackgroundEventOutcome& out;
  // Points into sheet.background_editor. Handlers that open, close or save the editor replace that
  // object, so they go through the sheet and leave this pointer alone.
  BackgroundEditorState* editor;  // the background editor open when the event came, if any

  void operator()(const e::UseDesktopWallpaper&);
  // Presets.
  void operator()(const e::StartPresetName&);
  void operator()(const e::CancelPresetName&);
  void operator()(const e::SavePreset&);
  void operator()(const e::ApplyPreset& apply);
  void operator()(const e::DeleteSelectedPreset&);
  void operator()(const e::ToggleDefaultPreset&);
  // Custom backgrounds.
  void operator()(const e::ApplyCustomBackground& apply);
  void operator()(const e::DeleteCustomBackground& remove);
  // The background editor.
  void operator()(const e::OpenBackgroundEditor& open);
  void operator()(const e::CloseBackgroundEditor&);
  void operator()(const e::StopText& stop);
  void operator()(const e::AddStop&);
  void operator()(const e::RemoveStop& remove);
  void operator()(const e::ToggleStopSelection& toggle);
  void operator()(const e::SetSelectedStopColor& pick);
  void operator()(const e::SetBackgroundAngle& angle);
  void operator()(const e::SetBackgroundKind& kind);
  void operator()(const e::ChooseBackgroundImage&);
  void operator()(const e::SaveBackground&);
  // The toolbar's events are not this file's.
  void operator()(const auto&) {}
};

void BackgroundEvents::operator()(const e::UseDesktopWallpaper&) {
  if (!desktop_supported) return;
  // The value is known once the tile's preview has loaded or an earlier fetch has succeeded; then
  // the wallpaper changes at once. Otherwise the caller fetches it, and it is applied on arrival.
  if (sheet.desktop_wallpaper_value) {
    set_wallpaper_image(wallpaper, sheet.desktop_wallpaper_value);
    out.wallpaper_changed = true;
  } else {
    out.fetch_desktop_wallpaper = true;
  }
}

// Presets.
void BackgroundEvents::operator()(const e::StartPresetName&) {
  // An empty string means that a name is being typed; no value means that no naming is going on.
  sheet.preset_name = std::string();
}

void BackgroundEvents::operator()(const e::CancelPresetName&) {
  sheet.preset_name.reset();
}

void BackgroundEvents::operator()(const e::SavePreset&) {
  if (!sheet.preset_name) return;
  // A name of nothing but blanks is ignored and the naming stays open, so the user can go on
  // typing.
  const std::optional<std::string> name = render::trimmed_non_empty(*sheet.preset_name);
  if (!name) return;
  // The preset records the wallpaper as it is now. Of the window frame only the style is passed
  // on; its other settings are not taken from the wallpaper.
  WallpaperPreset preset{
      .id = fresh_background_id("preset", now_ms,
                                [&](const std::string& id) {
                                  return std::any_of(config.presets.begin(), config.presets.end(),
                                                     [&](const auto& p) { return p.id == id; });
                                }),
      .name = *name,
      .gradient = wallpaper.gradient,
      .background_image = wallpaper.background_image,
      .background_blur = wallpaper.background_blur,
      .noise = wallpaper.noise,
      .padding = wallpaper.padding,
      .corners = wallpaper.corners,
      .shadow = wallpaper.shadow,
      .spacing = wallpaper.spacing,
      .window_frame = WindowFrameSettings{wallpaper.window_frame.style},
  };
  // The id is read before the preset is moved into the list on the next line.
  sheet.selected_preset_id = preset.id;
  config.presets.push_back(std::move(preset));
  sheet.preset_name.reset();
  out.settings_changed = true;
}

void BackgroundEvents::operator()(const e::ApplyPreset& apply) {
  const auto it = std::find_if(config.presets.begin(), config.presets.end(),
                               [&](const WallpaperPreset& p) { return p.id == apply.id; });
  // An id that is no longer in the list changes nothing, not even the selection.
  if (it == config.presets.end()) return;
  render::apply_wallpaper_preset(wallpaper, *it);
  sheet.selected_preset_id = apply.id;
  out.wallpaper_changed = true;
}

// Only the stored preset goes; the wallpaper keeps the look that was applied from it.
void BackgroundEvents::operator()(const e::DeleteSelectedPreset&) {
  if (sheet.selected_preset_id.empty()) return;
  std::erase_if(config.presets, [&](const WallpaperPreset& p) { return p.id == sheet.selected_preset_id; });
  // Has to come before the selection is cleared, since it compares with it. Without it the default
  // would name a preset that is gone.
  if (config.default_preset_id == sheet.selected_preset_id) config.default_preset_id.reset();
  sheet.selected_preset_id.clear();
  out.settings_changed = true;
}

// There is at most one default: choosing another preset replaces it, and choosing the current one
// again leaves none.
void BackgroundEvents::operator()(const e::ToggleDefaultPreset&) {
  if (sheet.selected_preset_id.empty()) return;
  if (config.default_preset_id == sheet.selected_preset_id) {
    config.default_preset_id.reset();
  } else {
    config.default_preset_id = sheet.selected_preset_id;
  }
  out.settings_changed = true;
}

// Custom backgrounds.
void BackgroundEvents::operator()(const e::ApplyCustomBackground& apply) {
  // The pointer stays good through this handler because nothing here changes the list.
  const CustomBackground* found = find_background(config, apply.id);
  if (found == nullptr) return;
  if (const auto* picture = std::get_if<ImageBackgroundData>(&found->data)) {
    set_wallpaper_image(wallpaper, picture->image_url);
  } else {
    set_wallpaper_gradient(wallpaper, gradient_of(std::get<GradientBackgroundData>(found->data)));
  }
  out.wallpaper_changed = true;
}

void BackgroundEvents::operator()(const e::DeleteCustomBackground& remove) {
  std::optional<CustomBackground> found;
  // A copy, because the erase below moves or destroys the entry the pointer leads to, and its data
  // is still needed to see whether the wallpaper shows it.
  if (const CustomBackground* b = find_background(config, remove.id)) found = *b;
  std::erase_if(config.custom_backgrounds, [&](const CustomBackground& b) { return b.id == remove.id; });
  // Without this, an entry saved later under the same id would find the old thumbnail and not load
  // its own.
  sheet.thumbnails.erase(remove.id);
  out.settings_changed = true;
  // When the deleted background is the one in use, both kinds are cleared and the wallpaper is
  // left with neither picture nor gradient.
  if (found && wallpaper_uses_background(wallpaper, *found)) {
    wallpaper.background_image.reset();
    wallpaper.gradient.reset();
    out.wallpaper_changed = true;
  }
}

// The background editor.
void BackgroundEvents::operator()(const e::OpenBackgroundEditor& open) {
  // Outdates any decode or file choice begun for the editor shown before, so its result cannot
  // land in the new one.
  ++sheet.background_generation;
  // An id that is not found is treated like no id: the editor opens for a new background, and
  // saving it makes a new entry.
  const CustomBackground* found = open.id ? find_background(config, *open.id) : nullptr;
  if (found == nullptr) {
    sheet.background_editor =
        build_background_editor_state(sheet, std::nullopt, default_colors(), kNewBackgroundAngle);
  } else if (const auto* gradient = std::get_if<GradientBackgroundData>(&found->data)) {
    sheet.background_editor =
        build_background_editor_state(sheet, found->id, gradient->colors, gradient->angle);
  } else {
    // The picture editor also gets the default colours, so there are stops to show if the user
    // switches it to a gradient.
    auto state = build_background_editor_state(sheet, found->id, default_colors(), kNewBackgroundAngle);
    state.is_image = true;
    state.image_data = std::get<ImageBackgroundData>(found->data).image_url;
    // The preview is decoded in the background; until it arrives the editor has the picture's text
    // but no preview.
    out.decode_preview = state.image_data;
    sheet.background_editor = std::move(state);
  }
}

// The new generation makes a decode that is still running drop its result, even if another editor
// is open by then.
void BackgroundEvents::operator()(const e::CloseBackgroundEditor&) {
  ++sheet.background_generation;
  sheet.background_editor.reset();
}

void BackgroundEvents::operator()(const e::StopText& stop) {
  if (editor == nullptr || stop.index >= editor->colors.size()) return;
  // Only the colour changes. The input keeps its serial, unlike in SetSelectedStopColor, which
  // replaces the input. The text is not checked here and may be half typed.
  editor->colors[stop.index] = stop.text;
}

void BackgroundEvents::operator()(const e::AddStop&) {
  // The cap keeps the editor at kMaxGradientStops; further requests do nothing.
  if (editor == nullptr || editor->colors.size() >= kMaxGradientStops) return;
  std::string color(kPaletteExhausted);
  for (std::string_view candidate : kGradientPalette) {
    // The comparison is by exact text, so "#EF4444" typed by hand does not count as the palette's
    // "#ef4444". With the stops "#ef4444" and "#22c55e" the new one is "#f97316".
    if (std::find(editor->colors.begin(), editor->colors.end(), candidate) == editor->colors.end()) {
      color = candidate;
      break;
    }
  }
  // The input copies the colour before the next line moves it away.
  editor->color_inputs.push_back(new_input(sheet, color));
  editor->colors.push_back(std::move(color));
}

void BackgroundEvents::operator()(const e::RemoveStop& remove) {
  // A gradient never drops below kMinGradientStops here, and an index past the end is ignored.
  if (editor == nullptr || editor->colors.size() <= kMinGradientStops ||
      remove.index >= editor->colors.size())
    return;
  editor->colors.erase(editor->colors.begin() + static_cast<std::ptrdiff_t>(remove.index));
  editor->color_inputs.erase(editor->color_inputs.begin() + static_cast<std::ptrdiff_t>(remove.index));
  // The indexes behind the removed stop shift down by one: with stop 2 selected and stop 0
  // removed, index 2 would mean a different stop or none.
  editor->selected_stop.reset();
}

// Choosing the selected stop again ends the selection. The index is stored as it comes;
// SetSelectedStopColor checks it against the list before using it.
void BackgroundEvents::operator()(const e::ToggleStopSelection& toggle) {
  if (editor == nullptr) return;
  if (editor->selected_stop == toggle.index) {
    editor->selected_stop.reset();
  } else {
    editor->selected_stop = toggle.index;
  }
}

void BackgroundEvents::operator()(const e::SetSelectedStopColor& pick) {
  if (editor == nullptr || !editor->selected_stop) return;
  const std::size_t i = *editor->selected_stop;
  if (i < editor->colors.size()) {
    editor->colors[i] = pick.color;
    // A palette pick replaces the whole input, with a new serial, so that it carries the picked
    // text and not what was typed before.
    editor->color_inputs[i] = new_input(sheet, pick.color);
  }
  // A selection serves for one pick; the next needs a stop to be selected again.
  editor->selected_stop.reset();
}

void BackgroundEvents::operator()(const e::SetBackgroundAngle& angle) {
  if (editor != nullptr) editor->angle = clamp_angle(angle.angle);
}

void BackgroundEvents::operator()(const e::SetBackgroundKind& kind) {
  // Any kind other than "image" means gradient. Colours and picture are both kept, so switching
  // there and back loses neither.
  if (editor != nullptr) editor->is_image = kind.kind == "image";
}

void BackgroundEvents::operator()(const e::ChooseBackgroundImage&) {
  // The flag allows one dialog at a time and also blocks SaveBackground. It stays set until
  // picture_chosen clears it, so each way the choice can end while the window lives has to call
  // that.
  if (editor == nullptr || sheet.choosing_background) return;
  sheet.choosing_background = true;
  out.choose_picture = true;
}

void BackgroundEvents::operator()(const e::SaveBackground&) {
  // While a picture is being chosen or read, saving is ignored: it would store the old picture
  // just before the new one arrives.
  if (sheet.choosing_background || !sheet.background_editor) return;
  BackgroundEditorState state = std::move(*sheet.background_editor);
  sheet.background_editor.reset();
  if (state.is_image && !state.image_data) {
    sheet.background_editor = std::move(state);  // nothing to save yet: the editor stays
    return;
  }
  // Comes only after the early return above: an editor that stays open keeps its generation, and a
  // picture on its way to it is still accepted.
  ++sheet.background_generation;
  // An edited background keeps its id and so replaces its entry in place below; a new one gets an
  // id not yet in the list and goes to the end.
  const std::string id =
      state.editing_id ? *state.editing_id : fresh_background_id("custom", now_ms, [&](const std::string& c) {
        return find_background(config, c) != nullptr;
      });
  // The entry and its gradient data share one id, and so does the wallpaper's gradient set below,
  // which is how wallpaper_uses_background finds it later.
  CustomBackground entry{.id = id, .data = GradientBackgroundData{id, state.colors, state.angle}};
  if (state.is_image) entry.data = ImageBackgroundData{*state.image_data};
  const auto it = std::find_if(config.custom_backgrounds.begin(), config.custom_backgrounds.end(),
                               [&](const CustomBackground& b) { return b.id == id; });
  if (it != config.custom_backgrounds.end()) {
    *it = entry;
  } else {
    config.custom_backgrounds.push_back(entry);
  }
  sheet.thumbnails.erase(id);  // an updated picture gets a new thumbnail
  out.settings_changed = true;
  // What was saved is also put to use at once, for a new background and an edited one alike.
  if (state.is_image) {
    set_wallpaper_image(wallpaper, *state.image_data);
  } else {
    set_wallpaper_gradient(wallpaper, GradientOption{id, state.colors, state.angle});
  }
  out.wallpaper_changed = true;
}
}  // namespace

// Runs the one handler that fits the event and reports what it asks for. It touches no window,
// thread or clock, and what it changes is in the three objects passed by reference.
BackgroundEventOutcome apply_background_event(WallpaperSheetState& sheet, WallpaperSettings& wallpaper,
                                              WallpaperConfig& config, const EditorOptionEvent& event,
                                              std::uint64_t now_ms, bool desktop_supported) {
  BackgroundEventOutcome out;
  // Taken before the visit, so it is the editor as it was when the event came; null makes the
  // handlers for stops, angle, kind and picture do nothing.
  BackgroundEditorState* editor = sheet.background_editor ? &*sheet.background_editor : nullptr;
  std::visit(BackgroundEvents{sheet, wallpaper, config, now_ms, desktop_supported, out, editor}, event);
  return out;
}

void picture_chosen(WallpaperSheetState& sheet, std::uint64_t generation, std::optional<std::string> data_url,
                    std::optional<render::DisplayImage> preview) {
  // Cleared before any check, since a choice that was cancelled, failed or came too late must
  // still allow the next one and the saving.
  sheet.choosing_background = false;
  // A dialog opened at generation 3 belongs to that editor alone: closing it makes 4, opening
  // another makes 5, and the picture that then arrives is dropped. Without data the editor keeps
  // the picture it had.
  if (!data_url || generation != sheet.background_generation || !sheet.background_editor) return;
  sheet.background_editor->image_data = std::move(data_url);
  sheet.background_editor->preview = std::move(preview);
}

// Makes a preview whose longer side is at most twice `size`, and never enlarges. For size 50 the
// limit is 100: a picture of 400 × 200 gets the factor 0.25 and becomes 100 × 50. None when the
// text does not decode, a side is zero or no canvas can be made.
std::optional<render::DisplayImage> decode_wallpaper_image(render::RenderCaches& caches,
                                                           const std::string& text, double size) {
  const std::shared_ptr<const render::Pixmap> picture = render::decode_image_cached(caches.images, text);
  if (!picture || picture->width() == 0 || picture->height() == 0) return std::nullopt;
  const double t = std::max(1.0, std::ceil(size + size));
  const double c = std::min(1.0, t / std::max(picture->width(), picture->height()));
  // A picture that already fits is converted as it is, without a canvas.
  if (c >= 1) return render::demultiply_rgba_to_bgra_parallel(*picture);
  // Rounding up keeps a very thin picture visible: 4000 × 2 at the factor 0.025 would be 0.05
  // pixels high and becomes 1.
  const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(picture->width() * c)));
  const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(picture->height() * c)));
  auto canvas = render::Canvas::create(w, h);
  if (!canvas) return std::nullopt;
  canvas->draw_image(picture->view(), 0, 0, static_cast<float>(picture->width() * c),
                     static_cast<float>(picture->height() * c));
  return render::demultiply_rgba_to_bgra_parallel(canvas->pixmap());
}

namespace {

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);  // a clock before 1970 counts as 0
}

// Decodes at full size for the editor's preview and does not go through the image cache that the
// thumbnails use. Any step that fails gives none.
std::optional<render::DisplayImage> decode_full(const std::string& text) {
  auto decoded = render::decode_image_data_url(text);
  if (!decoded) return std::nullopt;
  auto converted = render::image_to_pixmap(*decoded);
  if (!converted) return std::nullopt;
  render::DisplayImage shown = render::demultiply_rgba_to_bgra_parallel(converted->pixmap);
  if (!shown.image) return std::nullopt;
  return shown;
}

// The desktop wallpaper for a use of its tile: fetched once, applied when it arrives.
void fetch_and_use_desktop_wallpaper(EditorWindow& window) {
  WallpaperSheetState& sheet = window.sheet_state();
  std::shared_ptr<DaemonClient> daemon = window.app_context().state.daemon;
  // The flag keeps a second click from starting a second fetch, and so from a second notice on
  // failure.
  if (sheet.desktop_fetch_running || !daemon) return;
  sheet.desktop_fetch_running = true;
  QPointer<EditorWindow> self(&window);
  run_in_background([self, daemon] {
    std::optional<std::string> value = fetch_desktop_wallpaper(*daemon);
    post_to(self, [self, value = std::move(value)]() mutable {
      if (!self) return;
      WallpaperSheetState& state = self->sheet_state();
      // Cleared on success and failure alike, so that a click after a failure tries again.
      state.desktop_fetch_running = false;
      if (!value) {
        if (const auto& notifier = self->app_context().notifier)
          show_notification(*notifier, "Wallpaper unavailable", "The desktop wallpaper could not be read.");
        return;
      }
      // Kept for the next use of the tile, which then needs no fetch. It is a copy, because the
      // value is moved into the wallpaper below.
      state.desktop_wallpaper_value = value;
      // The wallpaper is read now and not when the fetch began, so changes made in the meantime
      // are kept and only the background is replaced.
      WallpaperSettings wallpaper = self->view().wallpaper();
      set_wallpaper_image(wallpaper, std::move(value));
      self->view().set_wallpaper(std::move(wallpaper));
      self->wallpaper_changed();
    });
  });
}

void choose_picture(EditorWindow& window) {
  // Read before the dialog opens, so that it names the editor the picture is meant for.
  const std::uint64_t generation = window.sheet_state().background_generation;
  FileDialogRequest request{
      .mode = FileDialogMode::Open,
      .title = "Choose background image",
      .filters = {{"Images", {"*.png", "*.jpg", "*.jpeg", "*.jfif", "*.svg", "*.webp", "*.gif", "*.bmp"}}},
      .directory = {},
      .suggested_name = {},
  };
  QPointer<EditorWindow> self(&window);
  open_file_dialog(request, &window).then(&window, [self, generation](std::optional<std::string> chosen) {
    if (!self) return;
    if (!chosen) {
      // A cancelled dialog has to be reported too, or the choosing flag would stay set and block
      // both saving and the next choice.
      picture_chosen(self->sheet_state(), generation, std::nullopt, std::nullopt);
      self->refresh_sheet();
      return;
    }
    run_in_background([self, generation, path = std::move(*chosen)] {
      // A picture whose header states a size no decoder takes is refused before it is read whole.
      std::optional<std::string> refused;
      // A file whose header gives no size is not refused here; embed_image_file decides about it.
      if (const auto size = platform::read_image_header_size(path)) {
        if (auto fits = platform::check_image_dimensions(size->width, size->height); !fits)
          refused = fmt::format("{}: {}", path, fits.error().message);
      }
      std::optional<std::string> data = refused ? std::nullopt : embed_image_file(path);
      std::optional<render::DisplayImage> preview = data ? decode_full(*data) : std::nullopt;
      // The general message is only for a file that could not be embedded; a refusal for its size
      // already has its own text. The shift turns bytes into MiB: 33554432 >> 20 is 32.
      if (!data && !refused) {
        refused = fmt::format("{} is not a picture file that can be read (at most {} MiB)", path,
                              kMaxEmbeddedImageBytes >> 20);
      }
      post_to(self, [self, generation, data = std::move(data), preview = std::move(preview),
                     refused = std::move(refused)]() mutable {
        if (!self) return;
        // A FIFO, a device, a folder or a file above the cap is refused unread: told, not dropped silently.
        if (refused) {
          if (const auto& notifier = self->app_context().notifier)
            show_notification_owned(*notifier, "Import failed", std::move(*refused));
        }
        // Called after a refusal as well, then without data: that ends the choosing and leaves the
        // editor's picture as it was.
        picture_chosen(self->sheet_state(), generation, std::move(data), std::move(preview));
        self->refresh_sheet();
      });
    });
  });
}

void decode_editor_preview(EditorWindow& window, std::string text) {
  // Read after the event that opened the editor has raised it, so it matches for as long as that
  // editor stays open.
  const std::uint64_t generation = window.sheet_state().background_generation;
  QPointer<EditorWindow> self(&window);
  run_in_background([self, generation, text = std::move(text)] {
    std::optional<render::DisplayImage> preview = decode_full(text);
    post_to(self, [self, generation, preview = std::move(preview)]() mutable {
      if (!self) return;
      WallpaperSheetState& sheet = self->sheet_state();
      // The editor may have been closed, saved or replaced while the decode ran; the preview then
      // belongs to none that is open.
      if (generation != sheet.background_generation || !sheet.background_editor) return;
      sheet.background_editor->preview = std::move(preview);
      self->refresh_sheet();
    });
  });
}

}  // namespace

// Applies one event of the sheet, then starts the work it asked for and shows the result. Must run
// on the main thread; events that are not about backgrounds are ignored.
void handle_background_event(EditorWindow& window, const EditorOptionEvent& event) {
  KESTROVA_CHECK_UI_THREAD();
  if (!is_background_event(event)) return;
  WallpaperSheetState& sheet = window.sheet_state();
  // A copy: the handler changes it freely, and the view gets it back only when the outcome says
  // that it changed.
  WallpaperSettings wallpaper = window.view().wallpaper();
  const bool desktop = platform_supports(Capability::DesktopWallpaper);
  const SettingsStore& store = window.app_context().state.settings;
  BackgroundEventOutcome out;
  if (background_event_writes_settings(event)) {
    // The handler works on the settings inside the update, so what it looks up, such as ids
    // already taken, and what it writes belong to the same state.
    update_settings(store, [&](SettingsConfig& settings) {
      out = apply_background_event(sheet, wallpaper, settings.wallpaper, event, unix_millis(), desktop);
    });
  } else {
    // These events only read the config, so a copy will do and the settings are not written for a
    // mere click or keystroke.
    WallpaperConfig copy = settings_snapshot(store).wallpaper;
    out = apply_background_event(sheet, wallpaper, copy, event, unix_millis(), desktop);
  }
  if (out.decode_preview) decode_editor_preview(window, std::move(*out.decode_preview));
  if (out.choose_picture) choose_picture(window);
  if (out.fetch_desktop_wallpaper) fetch_and_use_desktop_wallpaper(window);
  // Without a new wallpaper only the sheet is refreshed, and the view is not touched.
  if (out.wallpaper_changed) {
    window.view().set_wallpaper(std::move(wallpaper));
    window.wallpaper_changed();
  } else {
    window.refresh_sheet();
  }
}

// Starts loading the tiles that have no entry yet, and may be called again at any time on the main
// thread: tiles that are loading, ready or failed are passed over.
void load_sheet_pictures(EditorWindow& window) {
  KESTROVA_CHECK_UI_THREAD();
  WallpaperSheetState& sheet = window.sheet_state();
  AppContext& context = window.app_context();
  QPointer<EditorWindow> self(&window);
  // The jobs hold a share of the caches, so these outlive the window if it closes while a
  // thumbnail is being decoded.
  std::shared_ptr<render::RenderCaches> caches = context.state.render_caches;
  if (!sheet.desktop_preview && platform_supports(Capability::DesktopWallpaper) && context.state.daemon) {
    // The empty entry is set before the job starts and marks the tile as taken; a further call
    // during the load would otherwise start the same job again.
    sheet.desktop_preview = SheetPicture{};
    run_in_background([self, daemon = context.state.daemon]() mutable {
      std::optional<DesktopWallpaper> loaded = load_desktop_wallpaper(std::move(daemon), kSheetTileSize);
      post_to(self, [self, loaded = std::move(loaded)]() mutable {
        if (!self) return;
        WallpaperSheetState& state = self->sheet_state();
        // A value whose picture gives no thumbnail counts as a failure: the tile cannot show it.
        if (loaded && loaded->image && loaded->image->image) {
          // Keeping the value with the preview lets a click on the tile apply the wallpaper
          // without a fetch.
          state.desktop_wallpaper_value = std::move(loaded->value);
          state.desktop_preview = SheetPicture{SheetPicture::Status::Ready, std::move(loaded->image)};
        } else {
          state.desktop_preview = SheetPicture{SheetPicture::Status::Failed, std::nullopt};
        }
        self->refresh_sheet();
      });
    });
  }
  for (const CustomBackground& b : settings_snapshot(context.state.settings).wallpaper.custom_backgrounds) {
    const auto* picture = std::get_if<ImageBackgroundData>(&b.data);
    // Gradients need no decoded thumbnail. A failed picture keeps its entry and is not tried again
    // until the entry is erased, as saving or deleting the background does.
    if (picture == nullptr || sheet.thumbnails.contains(b.id)) continue;
    sheet.thumbnails[b.id] = SheetPicture{};
    run_in_background([self, caches, id = b.id, text = picture->image_url] {
      std::optional<render::DisplayImage> thumbnail = decode_wallpaper_image(*caches, text, kSheetTileSize);
      post_to(self, [self, id, thumbnail = std::move(thumbnail)]() mutable {
        if (!self) return;
        auto& slot = self->sheet_state().thumbnails[id];
        slot = thumbnail ? SheetPicture{SheetPicture::Status::Ready, std::move(thumbnail)}
                         : SheetPicture{SheetPicture::Status::Failed, std::nullopt};
        self->refresh_sheet();
      });
    });
  }
}

}  // namespace kestrova
