/*
 * Turns presses, pointer moves and releases on the editor canvas into changes of its marks,
 * selection and crop. `press_canvas` decides what a press starts and stores it in `view.gesture`;
 * `queue_pointer_move` only records positions, `apply_pending_pointer_move` applies them later,
 * and `finish_gesture` ends the gesture and turns its result into an undo step where marks
 * changed. Drags replace the live list directly and keep the earlier list in the gesture until the
 * release. A mark being drawn or a text being typed lives in `view.in_progress` and enters the
 * list only at commit. Steps that build on the list first settle a running drag through
 * `flush_pending_edits`.
 */
#include "app/windows/editor/editor_gestures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/render/annotations.h"
#include "app/render/hit_geometry.h"

namespace kestrova {

namespace {

using Pen = Annotation::Pen;
using Highlight = Annotation::Highlight;
using Rectangle = Annotation::Rectangle;
using Circle = Annotation::Circle;
using Line = Annotation::Line;
using Arrow = Annotation::Arrow;
using Text = Annotation::Text;
using Number = Annotation::Number;
using Redact = Annotation::Redact;

// Empty text counts as blank too. The lambda takes an unsigned char because `std::isspace` is
// undefined for negative values, which bytes above 127 can be as plain char.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::span<const std::shared_ptr<const Annotation>> marks_of(const EditorView& view) {
  return view.current_annotations();
}

// A circle has `a` and `b` at opposite ends of a diameter: (0, 0) to (6, 8) gives centre (3, 4)
// and radius 5. A rectangle keeps the sign of the drag, so dragging left or up stores a negative
// width or height, and readers must normalise it.
Annotation build_shape(const EditorView& view, EditorTool tool, Point a, Point b, std::string id) {
  const EditorPreferences& s = view.tool_styles();
  std::optional<std::string> fill;
  if (s.shape_fill_mode == "filled") fill = s.color;
  if (tool == EditorTool::Circle) {
    return Circle{std::move(id), (a.x + b.x) / 2, (a.y + b.y) / 2, 0.5 * std::hypot(b.x - a.x, b.y - a.y),
                  s.color,       s.stroke_width,  std::move(fill)};
  }
  return Rectangle{std::move(id), a.x, a.y, b.x - a.x, b.y - a.y, s.color, s.stroke_width, std::move(fill)};
}

// The points are flat: the start at indexes 0 and 1, the end at 2 and 3. `apply_handle_drag` and
// `big_enough` rely on this order.
Annotation build_line(const EditorView& view, EditorTool tool, Point a, Point b, std::string id) {
  const EditorPreferences& s = view.tool_styles();
  const std::array<double, 4> points{a.x, a.y, b.x, b.y};
  if (tool == EditorTool::Arrow)
    return Arrow{std::move(id), points, s.color, s.stroke_width, s.arrow_style, {}};
  return Line{std::move(id), points, s.color, s.stroke_width};
}

// Null entries are skipped, so an index found here can be dereferenced without another check, as
// the callers do.
std::optional<std::size_t> index_of(const AnnotationList& list, std::string_view id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] && list[i]->id() == id) return i;
  }
  return std::nullopt;
}

bool is_selected(const EditorView& view, std::string_view id) {
  return std::find(view.selection.begin(), view.selection.end(), id) != view.selection.end();
}

// Mirrors the gesture into the view's two flags. Call it after `gesture.move` or `gesture.drag`
// was set or cleared, else the flags describe a gesture that is over.
void sync_flags(EditorView& view) {
  view.moving = view.gesture.move.has_value();
  view.handle_drag = view.gesture.drag.has_value();
}

// Which handles a kind drags, and what it keeps of its shape at the press.
bool start_handle_drag(EditorView& view, const Annotation& mark, HandleKind handle, Point p) {
  // The handle's number doubles as an index: 0 to 3 are the corners top left, top right, bottom
  // left, bottom right. The tests `id > 3` below therefore refuse all handles that are not
  // corners.
  const auto id = static_cast<int>(handle);
  GestureState::HandleDrag drag;
  drag.handle = handle, drag.press = p, drag.last = p;
  switch (mark.kind()) {
    case AnnotationKind::Rectangle:
    case AnnotationKind::Redact: {
      if (id > 3) return false;
      // The corners of the normalised box itself (the bounds grow by half the stroke).
      double x = 0, y = 0, w = 0, h = 0;
      if (const auto* r = mark.as<Rectangle>()) x = r->x, y = r->y, w = r->width, h = r->height;
      if (const auto* r = mark.as<Redact>()) x = r->x, y = r->y, w = r->width, h = r->height;
      // A rectangle drawn leftwards or upwards has a negative size, so the real edges come from
      // the smaller and the larger of both ends.
      const double left = std::min(x, x + w), top = std::min(y, y + h);
      const double right = std::max(x, x + w), bottom = std::max(y, y + h);
      const std::array<Point, 4> box{{{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
      drag.corner = box[static_cast<std::size_t>(id)];
      // In this order the index 3 - id is the diagonally opposite corner: top right (1) pairs with
      // bottom left (2). It stays fixed during the resize.
      drag.anchor = box[static_cast<std::size_t>(3 - id)];
      break;
    }
    case AnnotationKind::Circle:
      if (id > 3) return false;
      break;
    case AnnotationKind::Line:
      if (handle != HandleKind::Start && handle != HandleKind::End) return false;
      break;
    case AnnotationKind::Arrow:
      if (handle != HandleKind::Start && handle != HandleKind::End && handle != HandleKind::Bend)
        return false;
      break;
    case AnnotationKind::Text: {
      if (handle != HandleKind::BottomRight && handle != HandleKind::Rotate) return false;
      const auto* t = mark.as<Text>();
      if (const auto box = mark.text_box()) {
        drag.box_width = box->width, drag.box_height = box->height;
        drag.center = {box->center_x, box->center_y};
      }
      drag.font_size = t->font_size;
      // Size, box and rotation are kept as they were at the press, because a text resize or
      // rotation is computed afresh from them on each move instead of from the last result.
      drag.rotation = t->rotation.value_or(0);
      if (handle == HandleKind::Rotate)
        drag.start_angle = std::atan2(p.y - drag.center.y, p.x - drag.center.x);
      break;
    }
    default:
      return false;
  }
  // Stored only once the kind has accepted the handle, so a refusal leaves the gesture untouched.
  view.gesture.drag = drag;
  return true;
}

// The handle's change for the move to `p`; d since the last apply, t since the press.
void apply_handle_drag(Annotation& mark, const GestureState::HandleDrag& g, Point p) {
  // Boxes and text sizes use the total since the press, so rounding or limits do not add up over a
  // drag. Circles, lines and arrows add the step since the last move to their current numbers, so
  // each step must be applied exactly once.
  const double dx = p.x - g.last.x, dy = p.y - g.last.y;
  const double tx = p.x - g.press.x, ty = p.y - g.press.y;
  const auto id = static_cast<int>(g.handle);
  // The anchor becomes the origin and the dragged corner sets a signed size. A box from (10, 10)
  // to (110, 60) pulled by its top left corner by (20, 5) gets x 110, y 60, width -80, height -45,
  // and so spans (30, 15) to (110, 60). Crossing the anchor just flips the signs.
  auto box = [&](double& x, double& y, double& w, double& h) {
    x = g.anchor.x, y = g.anchor.y;
    w = g.corner.x + tx - g.anchor.x;
    h = g.corner.y + ty - g.anchor.y;
  };
  if (auto* r = mark.as<Rectangle>()) box(r->x, r->y, r->width, r->height);
  if (auto* r = mark.as<Redact>()) box(r->x, r->y, r->width, r->height);
  if (auto* c = mark.as<Circle>()) {
    // One entry per corner, positive when the pointer moves outwards from the centre. For the
    // bottom right corner a step of (4, 2) adds half of 6, so 3, to the radius, which never falls
    // below 5.
    const std::array<double, 4> k{-(dx + dy), dx - dy, dy - dx, dx + dy};
    c->radius = std::max(5.0, c->radius + 0.5 * k[static_cast<std::size_t>(id)]);
  }
  if (auto* l = mark.as<Line>()) {
    const std::size_t at = g.handle == HandleKind::Start ? 0 : 2;
    l->points[at] += dx, l->points[at + 1] += dy;
  }
  if (auto* a = mark.as<Arrow>()) {
    if (g.handle == HandleKind::Bend) {
      // An arrow that was never bent has no offset and starts from zero.
      const Offset bend = a->bend_offset.value_or(Offset{});
      a->bend_offset = Offset{bend.x + dx, bend.y + dy};
    } else {
      const std::size_t at = g.handle == HandleKind::Start ? 0 : 2;
      a->points[at] += dx, a->points[at + 1] += dy;
    }
  }
  if (auto* t = mark.as<Text>()) {
    if (g.handle == HandleKind::BottomRight && g.box_width != 0 && g.box_height != 0) {
      // The side that grew more decides the scale. With a box of 100 by 40, a font size of 20 and
      // a pull of (50, 10) the ratios are 1.5 and 1.25, so the size becomes 30. The floor of 0.1
      // stops negative scales when the pointer passes the opposite side, and the result is a whole
      // number of at least 8.
      const double s = std::max((g.box_width + tx) / g.box_width, (g.box_height + ty) / g.box_height);
      t->font_size = std::max(8.0, std::round(std::max(s, 0.1) * g.font_size));
    } else if (g.handle == HandleKind::Rotate) {
      // The angle swept around the text's centre since the press, in degrees, on top of the
      // rotation it had then. The result is not wrapped into one turn.
      t->rotation =
          (std::atan2(p.y - g.center.y, p.x - g.center.x) - g.start_angle) * 180 / std::numbers::pi +
          g.rotation;
    }
  }
}

constexpr double kMinCropSide = 20;

// The left or top edge of a crop resize: follows the pointer, keeps the side at least 20 and stops at 0.
void resize_near_edge(double& pos, double& size, double pos0, double size0, double d) {
  // The opposite edge stays put in every branch. With pos0 50 and size0 100, d = 90 would leave
  // 10, so the size becomes 20 and the position 130; d = -60 would start at -10, so the position
  // becomes 0 and the size 150.
  size = size0 - d;
  if (size < kMinCropSide) {
    size = kMinCropSide, pos = pos0 + size0 - kMinCropSide;
  } else if (pos0 + d < 0) {
    pos = 0, size = pos0 + size0;
  } else {
    pos = pos0 + d;
  }
}

// Works from the rectangle at the press and the total movement, so a pointer that overshoots a
// limit and comes back meets the edge again where it left it.
void apply_crop_drag(EditorView& view, const GestureState::CropDrag& g, Point p) {
  const double W = view.image().width, H = view.image().height;
  const double dx = p.x - g.press.x, dy = p.y - g.press.y;
  const auto [x0, y0, w0, h0] = g.at_press;
  CropRect r = g.at_press;
  if (!g.corner) {
    // The inner max keeps the upper limit from falling below 0, which `std::clamp` does not allow;
    // it matters when the rectangle is larger than the image.
    r.x = std::clamp(x0 + dx, 0.0, std::max(W - w0, 0.0));
    r.y = std::clamp(y0 + dy, 0.0, std::max(H - h0, 0.0));
  } else {
    const std::uint8_t c = *g.corner;
    // Corners 0 and 2 are on the left, 0 and 1 at the top. Those edges move the position as well
    // as the size, the other two only the size.
    if (c == 0 || c == 2) {
      resize_near_edge(r.x, r.width, x0, w0, dx);
    } else {
      // The image's edge is applied last and wins over the minimum side: with only 12 pixels left
      // of the image the width becomes 12, not 20.
      r.width = std::min(std::max(w0 + dx, kMinCropSide), W - x0);
    }
    if (c == 0 || c == 1) {
      resize_near_edge(r.y, r.height, y0, h0, dy);
    } else {
      r.height = std::min(std::max(h0 + dy, kMinCropSide), H - y0);
    }
  }
  // Numbers that overflowed are dropped and the last good rectangle stays.
  if (all_finite({r.x, r.y, r.width, r.height})) view.pending_crop = r;
}

// Tries a corner of the existing rectangle first, then its inside, and otherwise starts a new one
// that replaces it. The corner test must come first because the corners also count as inside.
void press_crop(EditorView& view, Point p) {
  const double W = view.image().width, H = view.image().height;
  if (view.pending_crop) {
    CropRect r = *view.pending_crop;
    // A rectangle drawn leftwards or upwards still has negative sizes. It is normalised before a
    // drag begins, because `apply_crop_drag` expects positive sizes and corners in this fixed
    // order.
    r = {r.x + std::min(r.width, 0.0), r.y + std::min(r.height, 0.0), std::abs(r.width), std::abs(r.height)};
    // Eight pixels on the screen whatever the zoom: at zoom 2 that is 4 image pixels.
    const double reach = 8 / view.zoom();
    const std::array<Point, 4> corners{
        {{r.x, r.y}, {r.x + r.width, r.y}, {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}}};
    for (std::uint8_t i = 0; i < corners.size(); ++i) {
      if (std::abs(p.x - corners[i].x) <= reach && std::abs(p.y - corners[i].y) <= reach) {
        view.pending_crop = r;
        view.gesture.crop_drag = GestureState::CropDrag{i, p, r};
        return;
      }
    }
    if (p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height) {
      view.pending_crop = r;
      view.gesture.crop_drag = GestureState::CropDrag{std::nullopt, p, r};
      return;
    }
  }
  view.gesture.drawing = true;
  view.gesture.draw_start = p;
  // The start is clamped into the image; `draw_to` clamps the moving end, so the rectangle cannot
  // leave the image.
  view.pending_crop = CropRect{std::clamp(p.x, 0.0, W), std::clamp(p.y, 0.0, H), 0, 0};
}

// A handle of the one selected mark under `p`; true when the press belongs to it.
bool press_handle(EditorView& view, Point p) {
  if (view.selection.size() != 1) return false;
  const AnnotationList& list = view.current_annotations();
  const auto at = index_of(list, view.selection.front());
  if (!at) return false;
  const Annotation& mark = *list[*at];
  // Six screen pixels to each side, converted to image pixels.
  const double reach = 6 / view.zoom();
  for (const Handle& h : mark.handles()) {
    // The press is used up even when the mark's kind refuses the handle, so it does not go on to
    // change the selection or start a drawing.
    if (std::abs(p.x - h.x) <= reach && std::abs(p.y - h.y) <= reach) {
      (void)start_handle_drag(view, mark, h.kind, p);
      return true;
    }
  }
  return false;
}

// Commits a text still open first, since both would need `in_progress`. The new text is not in the
// list yet: `commit_text_edit` finds no mark with its id and appends it, or drops it if it stayed
// blank.
void open_new_text(EditorView& view, Point p) {
  commit_text_edit(view);
  view.selection.clear();
  const EditorPreferences& s = view.tool_styles();
  Text text;
  text.id = view.next_annotation_id();
  text.x = p.x, text.y = p.y;
  text.font_size = s.text_font_size;
  text.fill = s.color;
  text.font_family = s.text_font_family;
  if (s.text_background) {
    text.background_color = "rgba(0, 0, 0, 0.75)";
    text.background_padding = Offset{8, 4};
    text.background_radius = 4;
  }
  view.inline_text = text.id;
  view.in_progress = Annotation(std::move(text));
}

// Decides at the release whether a drawing is kept, so that a plain click leaves no mark. Strokes
// hold flat x, y pairs and start with the pair of the press, so more than 2 numbers means the
// pointer moved. For boxes and lines one side above 1 is enough, which keeps a flat horizontal
// line.
bool big_enough(const Annotation& mark) {
  if (const auto* p = mark.as<Pen>()) return p->points.size() > 2;
  if (const auto* h = mark.as<Highlight>()) return h->points.size() > 2;
  if (const auto* r = mark.as<Rectangle>()) return std::abs(r->width) > 1 || std::abs(r->height) > 1;
  if (const auto* r = mark.as<Redact>()) return std::abs(r->width) > 1 || std::abs(r->height) > 1;
  if (const auto* c = mark.as<Circle>()) return c->radius > 1;
  if (const auto* l = mark.as<Line>())
    return std::abs(l->points[0] - l->points[2]) > 1 || std::abs(l->points[1] - l->points[3]) > 1;
  if (const auto* a = mark.as<Arrow>())
    return std::abs(a->points[0] - a->points[2]) > 1 || std::abs(a->points[1] - a->points[3]) > 1;
  if (const auto* t = mark.as<Text>()) return !is_blank(t->text);
  return true;
}

// Turns a live drag into one undo step whose undo returns to `before`.
void commit_drag_snapshot(EditorView& view, std::optional<AnnotationList> before, bool unchanged) {
  // No earlier list means the drag never changed the live one, so there is nothing to store.
  if (!before) return;
  if (unchanged) {
    view.replace_current_annotations(std::move(*before));
    return;
  }
  AnnotationList after = view.current_annotations();
  const bool differs = !same_annotations(after, *before);
  // The earlier list must be back in place before the push. Otherwise undo would return to the
  // last moment of the drag instead of its beginning.
  view.replace_current_annotations(std::move(*before));
  if (differs) push_undo_step(view, std::move(after));
}

// Without a mark in progress this can only be a crop being drawn, whose size keeps its sign until
// it is used.
void draw_to(EditorView& view, Point p) {
  if (!view.in_progress) {
    if (view.tool() == EditorTool::Crop && view.pending_crop) {
      CropRect& r = *view.pending_crop;
      r.width = std::clamp(p.x, 0.0, static_cast<double>(view.image().width)) - r.x;
      r.height = std::clamp(p.y, 0.0, static_cast<double>(view.image().height)) - r.y;
    }
    return;
  }
  Annotation& mark = *view.in_progress;
  const EditorTool tool = view.tool();
  // Shapes are rebuilt from the press point on each move and keep their id. Should the tool have
  // changed during the drawing, nothing is rebuilt and the mark stays as it is.
  const Point a = view.gesture.draw_start;
  std::optional<Annotation> rebuilt;
  switch (mark.kind()) {
    case AnnotationKind::Pen:
    case AnnotationKind::Highlight:
      mark.push_point(static_cast<float>(p.x), static_cast<float>(p.y));
      return;
    case AnnotationKind::Rectangle:
      if (tool == EditorTool::Rectangle) rebuilt = build_shape(view, tool, a, p, std::string(mark.id()));
      break;
    case AnnotationKind::Circle:
      if (tool == EditorTool::Circle) rebuilt = build_shape(view, tool, a, p, std::string(mark.id()));
      break;
    case AnnotationKind::Line:
      if (tool == EditorTool::Line) rebuilt = build_line(view, tool, a, p, std::string(mark.id()));
      break;
    case AnnotationKind::Arrow:
      if (tool == EditorTool::Arrow) rebuilt = build_line(view, tool, a, p, std::string(mark.id()));
      break;
    case AnnotationKind::Redact:
      if (tool == EditorTool::Redact) {
        // Copied from the mark rather than built anew, so it keeps the style and intensity it had
        // at the press.
        Redact r = *mark.as<Redact>();
        r.width = p.x - a.x, r.height = p.y - a.y;
        rebuilt = Annotation(std::move(r));
      }
      break;
    default:
      break;
  }
  // A shape that cannot be stored is not applied.
  if (rebuilt && !contains_non_finite(*rebuilt)) mark = std::move(*rebuilt);
}

}  // namespace

// Unknown styles fall back to plain digits.
std::string number_style_sample(std::string_view style) {
  if (style == "alpha-upper") return "A";
  if (style == "roman") return "I";
  if (style == "alpha-lower") return "a";
  return "1";
}

// Even indexes are x, odd ones y: {1, 2, 3, 4} with sx 2 and sy 10 gives {2, 20, 6, 40}.
std::vector<double> scale_xy_coords(const std::vector<double>& flat, double sx, double sy) {
  std::vector<double> out(flat);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] *= i % 2 == 0 ? sx : sy;
  return out;
}

// Handles one press in a fixed order: a double click on a text, then the crop tool, then a handle
// of the single selected mark, and only then the tool's own action. A selected mark's handles
// therefore work while a drawing tool is active.
void press_canvas(EditorView& view, Point p, int clicks, bool shift) {
  const EditorTool tool = view.tool();
  const double zoom = view.zoom();
  if (clicks >= 2 && tool != EditorTool::Crop) {
    if (auto id = text_annotation_at(p, marks_of(view), zoom, &view.stroke_boxes)) {
      edit_text_annotation(view, *id);
      return;
    }
  }
  // A move, resize or crop drag that is still open is finished here, before a new gesture
  // overwrites its state.
  flush_pending_edits(view);
  GestureState& g = view.gesture;
  if (tool == EditorTool::Crop) {
    press_crop(view, p);
  } else if (!press_handle(view, p)) {
    const EditorPreferences& s = view.tool_styles();
    switch (tool) {
      case EditorTool::Select: {
        const auto hit = annotation_at(p, marks_of(view), zoom, &view.stroke_boxes);
        // With shift a press only toggles the mark in the selection. It starts neither a move nor
        // a marquee, and a press on empty canvas keeps the selection.
        if (shift) {
          if (!hit) break;
          const auto at = std::find(view.selection.begin(), view.selection.end(), *hit);
          if (at != view.selection.end()) {
            view.selection.erase(at);
          } else {
            view.selection.push_back(*hit);
          }
        } else if (hit) {
          // Pressing a mark that is already selected keeps the whole selection, so that a group
          // can be dragged by one of its members.
          if (!is_selected(view, *hit)) view.selection = {*hit};
          g.move = GestureState::SelectionMove{p, p, std::nullopt};
        } else {
          // The old selection stays until the release, where `finish_gesture` replaces it.
          g.marquee = GestureState::Marquee{p, p};
        }
        break;
      }
      case EditorTool::Pen:
        g.drawing = true, g.draw_start = p;
        view.in_progress = Pen{view.next_annotation_id(), {p.x, p.y}, s.color, s.stroke_width};
        break;
      case EditorTool::Highlight:
        g.drawing = true, g.draw_start = p;
        // The highlighter is 2.5 times as wide as the stroke setting: 4 draws 10.
        view.in_progress = Highlight{view.next_annotation_id(),
                                     {p.x, p.y},
                                     s.highlight_color,
                                     s.highlight_opacity,
                                     s.stroke_width * 2.5};
        break;
      case EditorTool::Rectangle:
      case EditorTool::Circle:
        g.drawing = true, g.draw_start = p;
        // Starts with both points equal, so with no size; `draw_to` stretches it, and `big_enough`
        // drops it if the pointer never moves.
        view.in_progress = build_shape(view, tool, p, p, view.next_annotation_id());
        break;
      case EditorTool::Line:
      case EditorTool::Arrow:
        g.drawing = true, g.draw_start = p;
        view.in_progress = build_line(view, tool, p, p, view.next_annotation_id());
        break;
      case EditorTool::Text:
        if (auto id = text_annotation_at(p, marks_of(view), zoom, &view.stroke_boxes)) {
          edit_text_annotation(view, *id);
        } else {
          open_new_text(view, p);
        }
        break;
      case EditorTool::Number: {
        const AnnotationList& current = view.current_annotations();
        // Counts the badges present now and adds the start value: two badges and a start of 1 make
        // the new one 3. A badge is complete at the press, so it becomes an undo step at once and
        // starts no gesture.
        const auto badges = std::count_if(current.begin(), current.end(), [](const auto& a) {
          return a && a->kind() == AnnotationKind::Number;
        });
        const double value = static_cast<double>(badges) + s.number_start_value;
        AnnotationList list = current;
        list.push_back(std::make_shared<const Annotation>(Number{view.next_annotation_id(), p.x, p.y, value,
                                                                 format_number_label(value, s.number_style),
                                                                 s.color, s.number_size}));
        push_undo_step(view, std::move(list));
        break;
      }
      case EditorTool::Redact:
        g.drawing = true, g.draw_start = p;
        view.in_progress =
            Redact{view.next_annotation_id(), p.x, p.y, 0, 0, s.redact_style, s.redact_intensity};
        break;
      default:
        break;
    }
  }
  sync_flags(view);
  view.refresh_canvas();
}

// Every point shapes a freehand stroke, so those are collected, while for other gestures only the
// newest position counts. Returns true just for the first move since the last apply: the caller
// then has one `apply_pending_pointer_move` to schedule, and later moves join it.
bool queue_pointer_move(EditorView& view, Point p, bool shift) {
  GestureState& g = view.gesture;
  const bool freehand = view.in_progress && (view.in_progress->kind() == AnnotationKind::Pen ||
                                             view.in_progress->kind() == AnnotationKind::Highlight);
  if (freehand) {
    g.pending_points.push_back(p);
    // The newest event decides for the whole batch whether shift was held.
    g.pending_points_shift = shift;
  } else {
    g.pending_move = p;
  }
  if (g.apply_scheduled) return false;
  g.apply_scheduled = true;
  return true;
}

// The area that the points still waiting will add to the stroke, from its last stored point
// onwards. For a last point (10, 10), a waiting point (20, 5) and a width of 4 it is (8, 3) to
// (22, 12). None while shift is held, since the stroke is then constrained to an axis instead of
// extended by these points.
std::optional<Bounds> pending_stroke_extent(const EditorView& view) {
  const GestureState& g = view.gesture;
  if (!g.drawing || !view.in_progress || g.pending_points_shift) return std::nullopt;
  const std::vector<double>* points = nullptr;
  double width = 0;
  if (const auto* pen = view.in_progress->as<Annotation::Pen>()) {
    points = &pen->points, width = pen->stroke_width;
  } else if (const auto* highlight = view.in_progress->as<Annotation::Highlight>()) {
    points = &highlight->points, width = highlight->stroke_width;
  }
  // Written as a negation so that a width that is not a number is refused as well as a negative
  // one.
  if (points == nullptr || points->size() < 2 || !(width >= 0)) return std::nullopt;
  // Begins at the stroke's last stored point, because the next segment is joined to it.
  Bounds b{points->end()[-2], points->end()[-1], points->end()[-2], points->end()[-1]};
  for (const Point& p : g.pending_points) {
    b.min_x = std::min(b.min_x, p.x), b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x), b.max_y = std::max(b.max_y, p.y);
  }
  // A dot is drawn at least half a pixel wide.
  const double grow = std::max(width / 2, 0.5);
  b = {b.min_x - grow, b.min_y - grow, b.max_x + grow, b.max_y + grow};
  if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !std::isfinite(b.max_x) ||
      !std::isfinite(b.max_y))
    return std::nullopt;
  return b;
}

// Unlike `pending_stroke_extent` this covers the whole stroke with its waiting points, plus a
// wider margin: a pen of width 4 grows by 10 on each side, a highlighter of width 10 by 7.
std::optional<Bounds> stroke_commit_extent(const EditorView& view) {
  const GestureState& g = view.gesture;
  if (!g.drawing || !view.in_progress || g.pending_points_shift) return std::nullopt;
  double grow = 0;
  if (const auto* pen = view.in_progress->as<Annotation::Pen>()) {
    grow = 2 * pen->stroke_width + 2;  // a pen's outline swells past half its width
  } else if (const auto* highlight = view.in_progress->as<Annotation::Highlight>()) {
    grow = highlight->stroke_width / 2 + 2;
  } else {
    return std::nullopt;
  }
  Bounds b = view.in_progress->bounds();
  for (const Point& p : g.pending_points) {
    b.min_x = std::min(b.min_x, p.x), b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x), b.max_y = std::max(b.max_y, p.y);
  }
  grow = std::max(grow, 0.5);
  b = {b.min_x - grow, b.min_y - grow, b.max_x + grow, b.max_y + grow};
  if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !std::isfinite(b.max_x) ||
      !std::isfinite(b.max_y))
    return std::nullopt;
  return b;
}

void apply_pending_pointer_move(EditorView& view) {
  GestureState& g = view.gesture;
  // Cleared before any work, so that the next queued move asks for a new apply; left set,
  // `queue_pointer_move` would keep returning false.
  g.apply_scheduled = false;
  // The position is taken out and goes to one gesture only, the first that is open in this order.
  if (const auto p = std::exchange(g.pending_move, std::nullopt)) {
    if (g.drag) {
      if (!(*p == g.drag->last)) {
        const AnnotationList& current = view.current_annotations();
        // The mark is looked up by id on each move instead of keeping an index in the gesture.
        const auto at = view.selection.size() == 1 ? index_of(current, view.selection.front()) : std::nullopt;
        if (at) {
          // The marks in the list are shared and const, so the change is made on a copy that then
          // takes the old one's place.
          Annotation changed = *current[*at];
          apply_handle_drag(changed, *g.drag, *p);
          // A resize of an empty text box or any other overflow gives numbers the document cannot store.
          if (!contains_non_finite(changed) && !(changed == *current[*at])) {
            AnnotationList list = current;
            list[*at] = std::make_shared<const Annotation>(std::move(changed));
            // The list is kept only once a change really goes in. A press on a handle without
            // movement therefore leaves nothing to undo.
            if (!g.drag->before) g.drag->before = current;
            view.replace_current_annotations(std::move(list));
          }
        }
        g.drag->last = *p;
      }
    } else if (g.move && !view.selection.empty()) {
      if (!(*p == g.move->last)) {
        if (!g.move->before) {
          g.move->before = view.current_annotations();
          g.move->start = g.move->last;
        }
        const AnnotationList& before = *g.move->before;
        AnnotationList list = view.current_annotations();
        // The offset is the total since the start and is applied to the marks as they were before
        // the move, so rounding does not pile up. Old and new marks are paired by index, so the
        // list must keep its order while a move runs.
        const double dx = p->x - g.move->start.x, dy = p->y - g.move->start.y;
        for (std::size_t i = 0; i < list.size() && i < before.size(); ++i) {
          if (!list[i] || !is_selected(view, list[i]->id())) continue;
          Annotation moved = *list[i];
          moved.move_from(*before[i], dx, dy);
          list[i] = std::make_shared<const Annotation>(std::move(moved));
        }
        view.replace_current_annotations(std::move(list));
        g.move->last = *p;
      }
    } else if (g.marquee) {
      g.marquee->current = *p;
    } else if (g.crop_drag) {
      apply_crop_drag(view, *g.crop_drag, *p);
    } else if (g.drawing) {
      draw_to(view, *p);
    }
  }
  // Points that arrive after the stroke has ended are dropped, or they would be added to the next
  // one.
  if (!g.drawing) {
    g.pending_points.clear();
  } else if (!g.pending_points.empty()) {
    const std::vector<Point> points = std::exchange(g.pending_points, {});
    const bool shift = std::exchange(g.pending_points_shift, false);
    if (view.in_progress && (view.in_progress->kind() == AnnotationKind::Pen ||
                             view.in_progress->kind() == AnnotationKind::Highlight)) {
      if (shift) {
        // With shift only the newest point counts; the ones collected before it are skipped.
        view.in_progress->constrain_to_axis(static_cast<float>(points.back().x),
                                            static_cast<float>(points.back().y));
      } else {
        for (const Point& q : points)
          view.in_progress->push_point(static_cast<float>(q.x), static_cast<float>(q.y));
      }
    }
  }
}

void finish_gesture(EditorView& view) {
  GestureState& g = view.gesture;
  if (g.crop_drag) {
    // `pending_crop` already holds the result, and it is no undo step until `apply_crop` runs.
    g.crop_drag.reset();
  } else if (g.move) {
    // Taken out of the gesture before the commit. `commit_drag_snapshot` can reach
    // `push_undo_step`, whose `flush_pending_edits` would find the move still open and finish it
    // again, without end.
    auto move = std::exchange(g.move, std::nullopt);
    // A pointer that came back to where it started counts as no change, and the earlier list is
    // restored.
    commit_drag_snapshot(view, std::move(move->before), move->last == move->start);
  } else if (g.drag) {
    auto drag = std::exchange(g.drag, std::nullopt);
    commit_drag_snapshot(view, std::move(drag->before), drag->last == drag->press);
  } else if (g.marquee) {
    const auto m = *std::exchange(g.marquee, std::nullopt);
    const double left = std::min(m.start.x, m.current.x), right = std::max(m.start.x, m.current.x);
    const double top = std::min(m.start.y, m.current.y), bottom = std::max(m.start.y, m.current.y);
    view.selection.clear();
    // A marquee of at most 5 in both directions counts as a click on empty canvas and just clears
    // the selection.
    if (right - left > 5 || bottom - top > 5) {
      for (const auto& mark : view.current_annotations()) {
        if (!mark) continue;
        const Bounds b = mark->bounds();
        // Touching the marquee is enough; a mark need not lie inside it.
        if (b.min_x <= right && b.max_x >= left && b.min_y <= bottom && b.max_y >= top)
          view.selection.emplace_back(mark->id());
      }
    }
  } else if (view.inline_text) {
    // Releasing the button must not end a text being typed. It stays in `in_progress` until
    // `commit_text_edit`.
    g.drawing = false;
    sync_flags(view);
    return;
  } else if (view.in_progress) {
    Annotation mark = *std::exchange(view.in_progress, std::nullopt);
    if (big_enough(mark)) {
      AnnotationList list = view.current_annotations();
      list.push_back(std::make_shared<const Annotation>(std::move(mark)));
      push_undo_step(view, std::move(list));
    }
  } else if (view.tool() == EditorTool::Crop && g.drawing && view.pending_crop &&
             (std::abs(view.pending_crop->width) < 2 || std::abs(view.pending_crop->height) < 2)) {
    // Under 2 pixels on either side the drawing counts as a click, which removes the crop
    // rectangle.
    view.pending_crop.reset();
  }
  g.drawing = false;
  sync_flags(view);
  view.refresh_canvas();
}

// Settles an open move, resize or crop drag; strokes, shapes and marquees are left running. The
// waiting position is applied first, so the last stretch of the drag is not lost.
void flush_pending_edits(EditorView& view) {
  const GestureState& g = view.gesture;
  if (!g.move && !g.drag && !g.crop_drag) return;
  apply_pending_pointer_move(view);
  finish_gesture(view);
}

// Stores `list` as a new undo step. `crop_undo` belongs to a crop that was the latest step, so
// every other step drops it; `apply_crop` therefore pushes its snapshot itself and sets the record
// afterwards.
void push_undo_step(EditorView& view, AnnotationList list) {
  flush_pending_edits(view);
  view.crop_undo.reset();
  view.push_undo_snapshot(std::move(list));
}

// Returns false only when no crop rectangle is pending. A rectangle too small to cut is discarded,
// which still returns true.
bool apply_crop(EditorView& view) {
  // This also flushes a crop drag, so the rectangle read below includes the last pointer position.
  commit_text_edit(view);
  if (!view.pending_crop) return false;
  flush_pending_edits(view);
  const CropRect r = *std::exchange(view.pending_crop, std::nullopt);
  view.gesture.drawing = false;
  // The negated tests also discard a size that is not a number.
  if (!(std::abs(r.width) >= 1) || !(std::abs(r.height) >= 1)) {
    view.refresh_canvas();
    return true;
  }
  const double x0 = r.width < 0 ? r.x + r.width : r.x, y0 = r.height < 0 ? r.y + r.height : r.y;
  std::optional<EditorView::CropUndo> record;
  const EditorImage& image = view.image();
  const render::RgbaImage* rgba = image.pixels.image.get();
  if (rgba != nullptr && !rgba->pixels.empty()) {
    constexpr double kMaxU32 = 4294967295.0;
    // Clamped before the cast, because converting a negative or too large double to an unsigned
    // integer is undefined. Fractions are cut off: 10.7 becomes 10.
    const auto left =
        std::min<std::uint64_t>(image.width, static_cast<std::uint64_t>(std::clamp(x0, 0.0, kMaxU32)));
    const auto top =
        std::min<std::uint64_t>(image.height, static_cast<std::uint64_t>(std::clamp(y0, 0.0, kMaxU32)));
    // Limited to what remains right of `left`, so the cut stays inside the image: at left 80 in an
    // image 100 wide, a width of 50 becomes 20.
    const auto width =
        std::min<std::uint64_t>(image.width - left, static_cast<std::uint64_t>(std::abs(r.width)));
    const auto height =
        std::min<std::uint64_t>(image.height - top, static_cast<std::uint64_t>(std::abs(r.height)));
    const ImageCrop cut{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    // Must be taken before the crop and the image are replaced below, as it holds the marks, image
    // and crop to go back to.
    record = EditorView::CropUndo{view.current_annotations(), image, view.crop()};
    // The document keeps the crop in the file's pixels, so that it opens again as it was left.
    const ImageCrop before = view.crop().value_or(ImageCrop{0, 0, image.width, image.height});
    // A second crop adds to the first: with the image already cut at x 100, a cut at 30 is stored
    // as 130.
    view.set_crop(ImageCrop{before.x + cut.x, before.y + cut.y, cut.width, cut.height});
    view.set_image(cut_editor_image(image, cut));
  }
  // The marks move with the image; those left wholly outside the rectangle go.
  const double w = std::abs(r.width), h = std::abs(r.height);
  AnnotationList list;
  for (const auto& mark : view.current_annotations()) {
    if (!mark) continue;
    Annotation moved = *mark;
    moved.translate(-x0, -y0);
    const Bounds b = moved.bounds();
    // Marks that cross or just touch the new edges stay whole; they are not clipped.
    if (b.max_x >= 0 && b.max_y >= 0 && b.min_x <= w && b.min_y <= h)
      list.push_back(std::make_shared<const Annotation>(std::move(moved)));
  }
  view.push_undo_snapshot(std::move(list));
  view.crop_undo = std::move(record);
  view.refresh_canvas();
  return true;
}

// Converts the crop from image pixels to the canvas box as position × zoom + origin, then lays out
// the dimmed area, the frame, the handles and the label.
CropOverlayLayout crop_overlay_layout(const CropRect& crop, QPointF origin, QSizeF box, double zoom) {
  const double left = crop.width < 0 ? crop.x + crop.width : crop.x;
  const double top = crop.height < 0 ? crop.y + crop.height : crop.y;
  const double w = std::abs(crop.width), h = std::abs(crop.height);
  const double sx = left * zoom + origin.x(), sy = top * zoom + origin.y(), sw = w * zoom, sh = h * zoom;
  const double bw = box.width(), bh = box.height();
  // The part of the frame visible in the box. The nested max calls keep each upper limit at or
  // above its lower one, also for an empty box or a frame wholly outside.
  const double x0 = std::clamp(sx, 0.0, std::max(bw, 0.0)), y0 = std::clamp(sy, 0.0, std::max(bh, 0.0));
  const double x1 = std::clamp(sx + sw, x0, std::max(bw, x0)), y1 = std::clamp(sy + sh, y0, std::max(bh, y0));
  CropOverlayLayout out;
  // Left and right strips over the full height, then top and bottom strips only between them. They
  // do not overlap, so no area is dimmed twice.
  out.dims = {QRectF(0, 0, x0, bh), QRectF(x1, 0, bw - x1, bh), QRectF(x0, 0, x1 - x0, y0),
              QRectF(x0, y1, x1 - x0, bh - y1)};
  out.frame = {sx, sy, sw, sh};
  // Squares of 8 centred on the corners, in the same order as the corner numbers in `press_crop`.
  out.handles = {QRectF(sx - 4, sy - 4, 8, 8), QRectF(sx + sw - 4, sy - 4, 8, 8),
                 QRectF(sx - 4, sy + sh - 4, 8, 8), QRectF(sx + sw - 4, sy + sh - 4, 8, 8)};
  if (w >= 2 && h >= 2) {
    // The label's centre keeps 76 from both sides of the box; a box of 152 or narrower has no room
    // for that, and the label goes to its middle.
    const double cx = bw > 152 ? std::clamp(sx + sw / 2, 76.0, bw - 76) : bw / 2;
    double ly = 0;
    // The label goes below the frame if 38 fit there, else above, else inside near the bottom. In
    // a box 600 high, a frame from 100 to 500 puts it at 510, one from 100 to 580 at 62, and one
    // from 10 to 590 at 552.
    if (bh >= sy + sh + 38) {
      ly = sy + sh + 10;
    } else if (sy >= 38) {
      ly = sy - 38;
    } else {
      ly = std::max(sy + sh - 38, sy + 10);
    }
    out.label_anchor = QPointF(cx, ly);
  }
  return out;
}

CropPointer crop_overlay_pointer(const CropOverlayLayout& overlay, QPointF at) {
  constexpr CropPointer kHandles[] = {CropPointer::ResizeNwSe, CropPointer::ResizeNeSw,
                                      CropPointer::ResizeNeSw, CropPointer::ResizeNwSe};
  // The handles are tested before the frame because they overlap its corners. Where the handles of
  // a tiny crop overlap each other, the last one wins.
  for (std::size_t i = overlay.handles.size(); i-- > 0;) {
    if (overlay.handles[i].contains(at)) return kHandles[i];
  }
  return overlay.frame.contains(at) ? CropPointer::Move : CropPointer::None;
}

// Ends a text edit and keeps its result. A text already in the list is replaced, or deleted if it
// was emptied; a new one is appended unless blank. With no text open it only settles drags and
// clears what is in progress.
void commit_text_edit(EditorView& view) {
  flush_pending_edits(view);
  const bool was_open = std::exchange(view.inline_text, std::nullopt).has_value();
  if (was_open && view.in_progress && view.in_progress->kind() == AnnotationKind::Text) {
    const Annotation& edited = *view.in_progress;
    const bool keep = !is_blank(edited.as<Text>()->text);
    AnnotationList list = view.current_annotations();
    if (const auto at = index_of(list, edited.id())) {
      if (keep) {
        list[*at] = std::make_shared<const Annotation>(edited);
      } else {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
        // The deleted mark's id must leave the selection too, or the selection would name a mark
        // that no longer exists.
        std::erase(view.selection, std::string(edited.id()));
      }
      // Opening a text and closing it unchanged adds no undo step.
      if (!same_annotations(list, view.current_annotations())) push_undo_step(view, std::move(list));
    } else if (keep) {
      list.push_back(std::make_shared<const Annotation>(edited));
      push_undo_step(view, std::move(list));
    }
  }
  // Runs in every case, so a shape still being drawn is dropped here as well. It must come after
  // the branch above, which reads the text through a reference into `in_progress`.
  view.in_progress.reset();
  sync_flags(view);
  view.refresh_canvas();
}

// Opens a copy of the text for editing while the original stays in the list until the commit
// replaces it by id. The text open before is committed first, which can change the list, so the
// lookup comes after it. `id` must not point into a mark or `inline_text`, since that commit can
// free them.
void edit_text_annotation(EditorView& view, std::string_view id) {
  commit_text_edit(view);
  const AnnotationList& list = view.current_annotations();
  const auto at = index_of(list, id);
  if (!at || list[*at]->kind() != AnnotationKind::Text) return;
  view.in_progress = *list[*at];
  view.inline_text = std::string(id);
  view.refresh_canvas();
}

}  // namespace kestrova
