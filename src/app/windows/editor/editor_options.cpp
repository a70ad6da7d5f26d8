/*
 * Carries an option event into the editor view. `apply_option_event` tries three groups in turn: a
 * style change, which reaches the open text, the selected marks and the stored tool styles; a
 * wallpaper change, made on a copy that is then set as a whole; and last the tool, layers and
 * zoom. Marks are shared pointers to const, so an edit copies the mark, swaps the pointer in a
 * copied list and hands that list over as an undo step, but only when it differs from the current
 * one.
 */
#include "app/windows/editor/editor_options.h"

#include <algorithm>
#include <array>

#include "app/render/wallpaper_svg.h"
#include "app/windows/editor/editor_gestures.h"
#include "common/overloaded.h"

namespace kestrova {
namespace {

constexpr std::array<BuiltinGradient, 8> kGradients{{
    {"sunset", "#f97316", "#db2777"},
    {"ocean", "#0ea5e9", "#2563eb"},
    {"forest", "#22c55e", "#0f766e"},
    {"grape", "#a855f7", "#4f46e5"},
    {"ember", "#f43f5e", "#f59e0b"},
    {"slate", "#64748b", "#1e293b"},
    {"mint", "#34d399", "#06b6d4"},
    {"dusk", "#6366f1", "#0f172a"},
}};

constexpr double kGradientAngle = 135;
constexpr double kPaddingForBackground = 50;

// The selection names marks by id, not by pointer, so putting a new copy of a mark into the list
// does not by itself deselect it.
bool selected(const EditorView& view, std::string_view id) {
  return std::find(view.selection.begin(), view.selection.end(), id) != view.selection.end();
}

// The styles the open text box shows as it is typed.
bool restyles_open_text(const AnnotationStyleChange& change) {
  namespace sc = style_change;
  return std::holds_alternative<sc::SetColor>(change) ||
         std::holds_alternative<sc::SetTextBackground>(change) ||
         std::holds_alternative<sc::SetTextFontSize>(change) ||
         std::holds_alternative<sc::SetTextFontFamily>(change);
}

}  // namespace

std::span<const BuiltinGradient> builtin_gradients() {
  return kGradients;
}

std::optional<GradientOption> gradient_for_id(std::string_view id) {
  for (const BuiltinGradient& g : kGradients) {
    if (g.id == id)
      return GradientOption{std::string(id), {std::string(g.first), std::string(g.second)}, kGradientAngle};
  }
  // An artwork travels in the same field as a gradient, told apart by its id and its lack of
  // colours. The two-colour table is searched first.
  if (is_builtin_wallpaper_svg(id)) return GradientOption{std::string(id), {}, 0};
  return std::nullopt;
}

// A picture is drawn over the gradient, so choosing one of the two puts the other away: a gradient picked
// under a picture would not show.
void set_wallpaper_gradient(WallpaperSettings& wallpaper, std::optional<GradientOption> gradient) {
  // Only a padding of exactly 0 is raised; 10 stays 10. Clearing does not undo it: from 0, picking
  // a gradient gives 50, and removing the gradient leaves 50.
  if (gradient && wallpaper.padding == 0) wallpaper.padding = kPaddingForBackground;
  if (gradient) wallpaper.background_image.reset();
  wallpaper.gradient = std::move(gradient);
}

void set_wallpaper_image(WallpaperSettings& wallpaper, std::optional<std::string> image) {
  if (image && wallpaper.padding == 0) wallpaper.padding = kPaddingForBackground;
  // Passing no image leaves the gradient alone, so taking a picture away does not also clear the
  // other field.
  if (image) wallpaper.gradient.reset();
  wallpaper.background_image = std::move(image);
}

bool select_editor_tool(EditorView& view, EditorTool tool) {
  const EditorTool current = view.tool();
  const EditorTool target =
      tool == EditorTool::Wallpaper && current == EditorTool::Wallpaper ? EditorTool::Select : tool;
  // Returning before the commit below means that picking the active tool again leaves the text
  // being typed open.
  if (target == current) return false;
  commit_text_edit(view);
  // Both the pending crop and a crop drag under way are dropped here, before the view gets its new
  // tool; neither is carried into the next one.
  if (current == EditorTool::Crop) {
    view.pending_crop.reset();
    view.gesture.crop_drag.reset();
  }
  view.set_tool(target);
  view.refresh_canvas();
  return true;
}

bool renumber_badges_with_undo(EditorView& view) {
  // Has to come before the list is read: anything the flush adds to the annotations would be
  // missing from the copy pushed below.
  flush_pending_edits(view);
  const EditorPreferences& styles = view.tool_styles();
  AnnotationList list = view.current_annotations();
  // Advances only at a badge, so other marks between badges use up no number. With a start value
  // of 3 and three badges the values are 3, 4 and 5.
  double next = styles.number_start_value;
  for (auto& mark : list) {
    const auto* badge = mark->as<Annotation::Number>();
    if (badge == nullptr) continue;
    std::string label = format_number_label(next, styles.number_style);
    // Both are compared because a new number style changes the label while the value stays. A
    // badge that already fits keeps its pointer.
    if (badge->value != next || badge->display_value != label) {
      Annotation renumbered = *mark;
      auto* b = renumbered.as<Annotation::Number>();
      b->value = next;
      b->display_value = std::move(label);
      mark = std::make_shared<const Annotation>(std::move(renumbered));
    }
    next += 1;
  }
  if (same_annotations(list, view.current_annotations())) return false;
  // Not `push_undo_step`: a crop's undo record outlives a renumbering.
  view.push_undo_snapshot(std::move(list));
  return true;
}

bool restyle_selection(EditorView& view, const AnnotationStyleChange& change) {
  if (view.selection.empty()) return false;
  AnnotationList list = view.current_annotations();
  bool changed = false;
  for (auto& mark : list) {
    if (!selected(view, mark->id())) continue;
    // The listed mark is const and may be shared with other lists, such as those kept for undo, so
    // the style goes on a copy.
    Annotation restyled = *mark;
    // In a mixed selection the marks that do not take this style keep their pointer; the others
    // change together in one step.
    if (!restyled.apply_style(change)) continue;
    changed = true;
    mark = std::make_shared<const Annotation>(std::move(restyled));
  }
  // `changed` says only that a mark accepted the style. The comparison also catches a style equal
  // to the one it had, which adds no undo step.
  if (!changed || same_annotations(list, view.current_annotations())) return false;
  push_undo_step(view, std::move(list));
  view.refresh_canvas();
  return true;
}

void store_tool_style(EditorPreferences& s, const AnnotationStyleChange& change) {
  namespace sc = style_change;
  // There is no catch-all handler, so a style change added to the variant does not compile until
  // it is stored here.
  std::visit(Overloaded{
                 [&](const sc::SetColor& c) { s.color = c.color; },
                 [&](const sc::SetStrokeWidth& c) { s.stroke_width = c.width; },
                 [&](const sc::SetArrowStyle& c) { s.arrow_style = c.style; },
                 [&](const sc::SetHighlightOpacity& c) { s.highlight_opacity = c.opacity; },
                 [&](const sc::SetHighlightColor& c) { s.highlight_color = c.color; },
                 [&](const sc::SetNumberStyle& c) { s.number_style = c.style; },
                 [&](const sc::SetNumberSize& c) { s.number_size = c.size; },
                 [&](const sc::SetNumberStartValue& c) { s.number_start_value = c.value; },
                 [&](const sc::SetTextBackground& c) { s.text_background = c.on; },
                 [&](const sc::SetTextFontSize& c) { s.text_font_size = c.size; },
                 [&](const sc::SetTextFontFamily& c) { s.text_font_family = c.family; },
                 [&](const sc::SetRedactStyle& c) { s.redact_style = c.style; },
                 [&](const sc::SetRedactIntensity& c) { s.redact_intensity = c.intensity; },
                 [&](const sc::SetShapeFillMode& c) { s.shape_fill_mode = c.mode; },
             },
             change);
}

void write_tool_styles(EditorPreferences& settings, const EditorPreferences& styles, EditorTool tool) {
  // Saved first because the assignment below overwrites every field, `last_tool` included. With
  // the wallpaper tool active the saved name goes back, so the wallpaper never becomes the last
  // tool.
  std::string last_tool = settings.last_tool;
  settings = styles;
  settings.last_tool =
      tool == EditorTool::Wallpaper ? std::move(last_tool) : std::string(editor_tool_info(tool).key);
}

OptionOutcome apply_option_event(EditorView& view, const EditorOptionEvent& event) {
  namespace ev = editor_event;
  const std::optional<AnnotationStyleChange> change = style_change_of(event);
  // Comes before the flush, so that if the flush commits the open text, the text already has the
  // new style.
  if (change && view.inline_text && view.in_progress && restyles_open_text(*change))
    (void)view.in_progress->apply_style(*change);
  // Runs for every event, including those that end as `Background`, so pending edits are settled
  // before anything else changes.
  flush_pending_edits(view);
  if (change) {
    (void)restyle_selection(view, *change);
    // Stored whether or not a selected mark changed, and before the renumbering, which reads the
    // start value and number style from these styles. A start value of 5 set with three badges
    // present thus gives 5, 6 and 7.
    store_tool_style(view.tool_styles(), *change);
    namespace sc = style_change;
    if (std::holds_alternative<sc::SetNumberStyle>(*change) ||
        std::holds_alternative<sc::SetNumberStartValue>(*change))
      (void)renumber_badges_with_undo(view);
    return OptionOutcome::Applied;
  }
  // The handlers work on this copy. For an event of another kind it is discarded and the view's
  // wallpaper is not set.
  WallpaperSettings wallpaper = view.wallpaper();
  const bool wallpaper_event = std::visit(
      Overloaded{
          [&](const ev::SelectGradient& e) {
            // Each handler assigns and then yields true through the comma operator; the generic
            // one at the end yields false for every other event. An id that is not built in gives
            // no gradient, which clears the gradient but keeps a picture.
            return set_wallpaper_gradient(wallpaper, gradient_for_id(e.id)), true;
          },
          [&](const ev::SetPadding& e) { return wallpaper.padding = e.value, true; },
          [&](const ev::SetCorners& e) { return wallpaper.corners = e.value, true; },
          [&](const ev::SetShadow& e) { return wallpaper.shadow = e.value, true; },
          [&](const ev::SetAspectRatio& e) { return wallpaper.aspect_ratio = e.ratio, true; },
          [&](const ev::SetWindowFrame& e) { return wallpaper.window_frame.style = e.style, true; },
          [&](const ev::SetBalance& e) { return wallpaper.balance = e.value != 0, true; },
          [&](const ev::SetBackgroundBlur& e) { return wallpaper.background_blur = e.value, true; },
          [&](const ev::SetNoise& e) { return wallpaper.noise = e.value, true; },
          [&](const ev::SetInset& e) { return wallpaper.inset = e.value, true; },
          [&](const ev::SetSpacing& e) { return wallpaper.spacing = e.value, true; },
          [&](const ev::ClearBackground&) {
            // Each setter clears only its own field, so both are needed. Padding and the other
            // settings stay as they are.
            set_wallpaper_image(wallpaper, std::nullopt);
            set_wallpaper_gradient(wallpaper, std::nullopt);
            return true;
          },
          [](const auto&) { return false; },
      },
      event);
  if (wallpaper_event) {
    view.set_wallpaper(std::move(wallpaper));
    return OptionOutcome::Applied;
  }
  return std::visit(Overloaded{
                        [&](const ev::SelectTool& e) {
                          (void)select_editor_tool(view, e.tool);
                          return OptionOutcome::Applied;
                        },
                        [&](const ev::ClearLayers&) {
                          view.set_layers({});
                          return OptionOutcome::Applied;
                        },
                        [&](const ev::SetZoom& e) {
                          // A zoom request that `set_editor_zoom` answers with false counts as
                          // applied, so the window is not told to lay out the canvas anew.
                          return view.set_editor_zoom(e.zoom) ? OptionOutcome::Zoomed
                                                              : OptionOutcome::Applied;
                        },
                        [](const auto&) { return OptionOutcome::Background; },
                    },
                    event);
}

}  // namespace kestrova
