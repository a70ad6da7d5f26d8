/*
 * Edits and measures one annotation, a variant over the mark kinds, mostly by visiting the stored
 * kind. Strokes grow or are straightened point by point, and whole marks are shifted or placed
 * relative to a saved copy. The geometry queries build on one another: bounds and handles of a
 * text come from its text box, and a rectangle's handles come from its bounds. Mutators that take
 * coordinates leave the mark untouched when one of them is NaN or infinite. The style and point
 * setters return a bool telling whether the mark took the change.
 */
#include "app/annotation/annotation.h"

#include <algorithm>
#include <cmath>

#include "app/annotation/annotation_fonts.h"
#include "common/overloaded.h"
#include "common/text/code_points.h"

namespace kestrova {

namespace {

// Guards coordinate pairs before they are stored, so one bad value rejects the whole pair rather
// than half of it.
bool finite(double a, double b) {
  return std::isfinite(a) && std::isfinite(b);
}

// The value of the other number when one of them is NaN.
double min_of(double a, double b) {
  return std::fmin(a, b);
}
double max_of(double a, double b) {
  return std::fmax(a, b);
}

// A rectangle with signed sizes, as (left, top, right, bottom).
Bounds normalized(double x, double y, double width, double height) {
  // A negative size means the rectangle extends left of or above its origin: x 10 with width -4
  // gives left 6 and right 10.
  double left = width < 0 ? x + width : x;
  double top = height < 0 ? y + height : y;
  return {left, top, left + std::fabs(width), top + std::fabs(height)};
}

// Points are a flat list x0, y0, x1, y1 and so on. A list without one full pair gives a default
// Bounds. For 0, 5, 10, 2 the result runs from (0, 2) to (10, 5).
Bounds points_bounds(const std::vector<double>& points) {
  if (points.size() < 2) return {};
  Bounds b{points[0], points[1], points[0], points[1]};
  // Testing i + 1 skips a trailing x that has no y, so an odd-length list is never read past its
  // end.
  for (std::size_t i = 2; i + 1 < points.size(); i += 2) {
    b.min_x = min_of(b.min_x, points[i]);
    b.max_x = max_of(b.max_x, points[i]);
    b.min_y = min_of(b.min_y, points[i + 1]);
    b.max_y = max_of(b.max_y, points[i + 1]);
  }
  return b;
}

// Shifts a flat x, y list in place; a trailing value without a partner stays as it is.
void translate_points(std::vector<double>& points, double dx, double dy) {
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
    points[i] += dx;
    points[i + 1] += dy;
  }
}

// Whether a numeric style value can be stored; a non-finite one would make the document unreadable.
bool storable(double value) {
  return std::isfinite(value);
}

// The colour of a mark: a line's stroke, a filled shape's stroke and fill, the fill of the others.
bool set_color(Annotation::Variant& value, const std::string& color) {
  using A = Annotation;
  // Each branch assigns and then yields true through the comma operator. A redaction has no
  // colour, so it reports false and stays unchanged.
  return std::visit(Overloaded{
                        [&](A::Pen& k) { return k.stroke = color, true; },
                        [&](A::Highlight& k) { return k.fill = color, true; },
                        [&](A::Rectangle& k) {
                          k.stroke = color;
                          // Only an existing fill is recoloured, so an outlined shape does not
                          // turn into a filled one when its colour changes.
                          if (k.fill) k.fill = color;
                          return true;
                        },
                        [&](A::Circle& k) {
                          k.stroke = color;
                          if (k.fill) k.fill = color;
                          return true;
                        },
                        [&](A::Line& k) { return k.stroke = color, true; },
                        [&](A::Arrow& k) { return k.stroke = color, true; },
                        [&](A::Text& k) { return k.fill = color, true; },
                        [&](A::Number& k) { return k.fill = color, true; },
                        [](A::Redact&) { return false; },
                    },
                    value);
}

// The fill of a highlight, number or text, and of a shape only when it is filled.
bool set_highlight_color(Annotation::Variant& value, const std::string& color) {
  using A = Annotation;
  // For the two shapes the && stops at an absent fill, so an unfilled shape is left alone and
  // reports false, as do the kinds that reach the catch-all.
  return std::visit(Overloaded{
                        [&](A::Highlight& k) { return k.fill = color, true; },
                        [&](A::Number& k) { return k.fill = color, true; },
                        [&](A::Text& k) { return k.fill = color, true; },
                        [&](A::Rectangle& k) { return k.fill && (k.fill = color, true); },
                        [&](A::Circle& k) { return k.fill && (k.fill = color, true); },
                        [](auto&) { return false; },
                    },
                    value);
}

}  // namespace

// Any string other than the two tested, including an empty one, falls back to 18. The bounds of a
// number mark use this radius.
double badge_radius(std::string_view size) {
  if (size == "small") return 14;
  if (size == "large") return 24;
  return 18;
}

// The view refers to the id held inside the mark, so it must not outlive the mark or a change to
// its value.
std::string_view Annotation::id() const {
  return std::visit([](const auto& k) -> std::string_view { return k.id; }, value);
}

// Adds a point to a pen or highlight stroke. It returns false when nothing was added: a non-finite
// coordinate, another kind of mark, or a repeat of the last point.
bool Annotation::push_point(float x, float y) {
  if (!finite(x, y)) return false;
  auto push = [&](std::vector<double>& points) {
    auto dx = static_cast<double>(x), dy = static_cast<double>(y);
    std::size_t n = points.size();
    // Exact comparison works here because widening a float to double loses nothing, so a pointer
    // resting in place gives the same stored pair. Only the last point is compared; a stroke may
    // still cross itself.
    if (n >= 2 && points[n - 2] == dx && points[n - 1] == dy) return false;
    points.push_back(dx);
    points.push_back(dy);
    return true;
  };
  if (auto* pen = as<Pen>()) return push(pen->points);
  if (auto* highlight = as<Highlight>()) return push(highlight->points);
  return false;
}

// Replaces the whole stroke with a straight horizontal or vertical one from its first point
// towards (x, y). The points in between are discarded, and other kinds of mark, or a stroke
// without a first point, are left alone.
void Annotation::constrain_to_axis(float x, float y) {
  std::vector<double>* points = nullptr;
  if (auto* pen = as<Pen>()) points = &pen->points;
  if (auto* highlight = as<Highlight>()) points = &highlight->points;
  if (!points || points->size() < 2 || !finite(x, y)) return;
  double x0 = (*points)[0], y0 = (*points)[1];
  if (!finite(x0, y0)) return;
  // Vertical is the default and also wins a tie. From (0, 0) to (100, 30) the horizontal distance
  // is larger, so the target becomes (100, 0).
  double tx = x0, ty = y;
  if (std::fabs(x - x0) > std::fabs(y - y0)) {
    tx = x;
    ty = y0;
  }
  double dx = tx - x0, dy = ty - y0;
  // Bounded: a far-away first point (a hand-edited document) would otherwise ask for ~10^29 points.
  double steps = std::floor(std::hypot(dx, dy) / 5);
  // Segments are about 5 units long: a length of 100 gives 20 segments and 21 points. The minimum
  // of 2 gives three points even for zero length. The upper limit is one less than the point limit
  // because n segments need n + 1 points. Clamping comes before the cast, since converting an
  // out-of-range double to an integer is undefined.
  auto n = static_cast<std::uint32_t>(std::clamp(steps, 2.0, static_cast<double>(kMaxAxisStrokePoints - 1)));
  std::vector<double> out;
  out.reserve(2 * (static_cast<std::size_t>(n) + 1));
  out.push_back(x0);
  out.push_back(y0);
  // Multiplying by i first keeps the arithmetic in double, so dividing by n is not an integer
  // division.
  for (std::uint32_t i = 1; i <= n; ++i) {
    out.push_back(x0 + dx * i / n);
    out.push_back(y0 + dy * i / n);
  }
  *points = std::move(out);
}

// Shifts the mark by a relative amount, so repeated calls add up; move_from instead works from a
// fixed starting copy.
void Annotation::translate(double dx, double dy) {
  if (!finite(dx, dy)) return;
  std::visit(Overloaded{
                 [&](Pen& k) { translate_points(k.points, dx, dy); },
                 [&](Highlight& k) { translate_points(k.points, dx, dy); },
                 [&](Line& k) {
                   k.points = {k.points[0] + dx, k.points[1] + dy, k.points[2] + dx, k.points[3] + dy};
                 },
                 [&](Arrow& k) {
                   // The bend needs no update: it is stored as an offset from the middle of the
                   // two ends and so travels with them.
                   k.points = {k.points[0] + dx, k.points[1] + dy, k.points[2] + dx, k.points[3] + dy};
                 },
                 [&](auto& k) {
                   k.x += dx;
                   k.y += dy;
                 },
             },
             value);
}

// Places the mark at the origin's position plus a total offset, so calls during a drag do not
// accumulate. With an origin x of 100, offsets of 5 and then 8 end at 108, not 113.
void Annotation::move_from(const Annotation& origin, double dx, double dy) {
  if (!finite(dx, dy)) return;
  auto same_points = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size();
  };
  // Compares the variant kinds first, because the point count checks below dereference as<Pen>()
  // and as<Highlight>() on this mark, which are null for another kind.
  bool same_shape = value.index() == origin.value.index();
  if (const auto* o = origin.as<Pen>(); o && same_shape)
    same_shape = same_points(as<Pen>()->points, o->points);
  if (const auto* o = origin.as<Highlight>(); o && same_shape) {
    same_shape = same_points(as<Highlight>()->points, o->points);
  }
  // With another kind or point count the positions cannot be paired up, so the whole origin is
  // copied, style included, and then shifted.
  if (!same_shape) {
    *this = origin;
    translate(dx, dy);
    return;
  }
  // Only the position is rewritten, so a style changed during the drag stays.
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        // The pointer cannot be null here, since both variants were found to hold the same kind.
        const K& o = *origin.as<K>();
        // Chosen at compile time for each kind: those with a points member copy pairs, the others
        // copy x and y. The size check above keeps the reads from o within range for strokes.
        if constexpr (requires { k.points.size(); }) {
          for (std::size_t i = 0; i + 1 < k.points.size(); i += 2) {
            k.points[i] = o.points[i] + dx;
            k.points[i + 1] = o.points[i + 1] + dy;
          }
        } else {
          k.x = o.x + dx;
          k.y = o.y + dy;
        }
      },
      value);
}

// The mark's reference position: its first point, or its x and y. That is the centre for a circle
// or number, and the unpadded top left for a text before rotation. An empty stroke gives (0, 0).
Point Annotation::anchor() const {
  return std::visit(
      Overloaded{
          [](const Pen& k) {
            return Point{k.points.empty() ? 0 : k.points[0], k.points.size() > 1 ? k.points[1] : 0};
          },
          [](const Highlight& k) {
            return Point{k.points.empty() ? 0 : k.points[0], k.points.size() > 1 ? k.points[1] : 0};
          },
          [](const Line& k) {
            return Point{k.points[0], k.points[1]};
          },
          [](const Arrow& k) {
            return Point{k.points[0], k.points[1]};
          },
          [](const auto& k) {
            return Point{k.x, k.y};
          },
      },
      value);
}

// Boxes the geometry alone: stroke width does not widen it, and an arrow counts only its two ends,
// not its bend.
Bounds Annotation::bounds() const {
  auto segment = [](const std::array<double, 4>& p) {
    return Bounds{min_of(p[0], p[2]), min_of(p[1], p[3]), max_of(p[0], p[2]), max_of(p[1], p[3])};
  };
  return std::visit(
      Overloaded{
          [](const Pen& k) { return points_bounds(k.points); },
          [](const Highlight& k) { return points_bounds(k.points); },
          [](const Rectangle& k) { return normalized(k.x, k.y, k.width, k.height); },
          [](const Redact& k) { return normalized(k.x, k.y, k.width, k.height); },
          [](const Circle& k) {
            return Bounds{k.x - k.radius, k.y - k.radius, k.x + k.radius, k.y + k.radius};
          },
          [&](const Line& k) { return segment(k.points); },
          [&](const Arrow& k) { return segment(k.points); },
          [](const Number& k) {
            double r = badge_radius(k.size);
            return Bounds{k.x - r, k.y - r, k.x + r, k.y + r};
          },
          [this](const Text&) {
            // Dereferencing is valid because this branch runs only for a text, the one kind for
            // which text_box returns a value.
            TextBox box = *text_box();
            if (box.rotation == 0)
              return Bounds{box.left, box.top, box.left + box.width, box.top + box.height};
            // Converts degrees to radians, then takes the upright box around the turned one. A 100
            // by 20 box turned 90 degrees has half extents 10 and 50, so it becomes 20 wide and
            // 100 high about the same centre.
            double theta = box.rotation * 0.017453292519943295;
            double hx =
                (box.height * std::fabs(std::sin(theta)) + box.width * std::fabs(std::cos(theta))) / 2;
            double hy =
                (box.height * std::fabs(std::cos(theta)) + box.width * std::fabs(std::sin(theta))) / 2;
            return Bounds{box.center_x - hx, box.center_y - hy, box.center_x + hx, box.center_y + hy};
          },
      },
      value);
}

std::optional<TextBox> Annotation::text_box() const {
  return text_box(annotation_font_set());
}

// Measures the text as a single line and adds the background's padding. The result describes the
// box before rotation, with the angle beside it; callers turn it about its centre.
std::optional<TextBox> Annotation::text_box(const AnnotationFontSet& fonts) const {
  const auto* t = as<Text>();
  if (!t) return std::nullopt;
  double text_width = 0, text_height = 0;
  const LoadedFont* font = annotation_font(fonts, t->font_family.value_or("sans"), false);
  const platform::FontLineMetrics* metrics = font ? font->font->line_metrics() : nullptr;
  if (metrics) {
    // Font units become pixels here: at size 20 with 1000 units per em the scale is 0.02, so an
    // ascender of 800 and a descender of -200 give a height of 20.
    double scale = static_cast<double>(static_cast<float>(t->font_size)) / metrics->units_per_em;
    text_width = font->font->advance_sum(t->text) * scale;
    text_height = (metrics->ascender - metrics->descender) * scale;
  } else {
    // Without font metrics each code point counts as 0.6 of the font size: five characters at size
    // 20 are 60 wide and 20 high. Counting code points rather than bytes keeps accented letters
    // from being counted twice.
    text_height = t->font_size;
    text_width = t->font_size * static_cast<double>(decode_utf8_lossy(t->text).size()) * 0.6;
  }
  double px = 0, py = 0;
  // Padding counts only while there is a background; a stored padding without one does not change
  // the box.
  if (t->background_color) {
    Offset pad = t->background_padding.value_or(Offset{8, 4});
    px = pad.x;
    py = pad.y;
  }
  TextBox box;
  // The text's x and y mark the glyphs' corner, so padding grows the box outwards. With x 50,
  // padding 8 and text width 60, left is 42, the width 76 and the centre 80.
  box.left = t->x - px;
  box.top = t->y - py;
  box.width = text_width + 2 * px;
  box.height = text_height + 2 * py;
  box.center_x = box.left + box.width / 2;
  box.center_y = box.top + box.height / 2;
  box.rotation = t->rotation.value_or(0);
  return box;
}

// Gives the points by which a mark can be grabbed. Pens, highlights and numbers fall to the last
// branch and have none.
std::vector<Handle> Annotation::handles() const {
  auto corners = [](const Bounds& b) {
    // Built from normalized bounds, so TopLeft names the upper left corner even when the rectangle
    // has a negative width or height.
    return std::vector<Handle>{{b.min_x, HandleKind::TopLeft, b.min_y},
                               {b.max_x, HandleKind::TopRight, b.min_y},
                               {b.min_x, HandleKind::BottomLeft, b.max_y},
                               {b.max_x, HandleKind::BottomRight, b.max_y}};
  };
  return std::visit(Overloaded{
                        [&](const Rectangle&) { return corners(bounds()); },
                        [&](const Redact&) { return corners(bounds()); },
                        [](const Circle& k) {
                          // The factor is the cosine of 45 degrees, which puts the handles on the
                          // circle itself rather than on the corners of its box: radius 10 gives
                          // an offset of about 7.07.
                          double d = k.radius * 0.7071067811865476;
                          return std::vector<Handle>{{k.x - d, HandleKind::TopLeft, k.y - d},
                                                     {k.x + d, HandleKind::TopRight, k.y - d},
                                                     {k.x - d, HandleKind::BottomLeft, k.y + d},
                                                     {k.x + d, HandleKind::BottomRight, k.y + d}};
                        },
                        [](const Line& k) {
                          return std::vector<Handle>{{k.points[0], HandleKind::Start, k.points[1]},
                                                     {k.points[2], HandleKind::End, k.points[3]}};
                        },
                        [](const Arrow& k) {
                          // Without a bend the handle sits midway between the ends. From (0, 0) to
                          // (100, 0) with a bend of (0, 20) it is at (50, 20).
                          Offset bend = k.bend_offset.value_or(Offset{});
                          return std::vector<Handle>{
                              {k.points[0], HandleKind::Start, k.points[1]},
                              {k.points[2], HandleKind::End, k.points[3]},
                              {(k.points[0] + k.points[2]) / 2 + bend.x, HandleKind::Bend,
                               (k.points[1] + k.points[3]) / 2 + bend.y}};
                        },
                        [&](const Text&) {
                          TextBox b = *text_box();
                          double theta = b.rotation * 0.017453292519943295;
                          double s = std::sin(theta), c = std::cos(theta);
                          // Places the rotate handle 24 units beyond the middle of the top edge.
                          // Unrotated it is straight above the centre; at 90 degrees sine is 1 and
                          // cosine 0, so it lies to the right.
                          double reach = 24 + b.height / 2;
                          // The second handle is the box's bottom right corner turned about the
                          // centre, so it follows the visible corner at any angle.
                          return std::vector<Handle>{
                              {b.center_x + reach * s, HandleKind::Rotate, b.center_y - reach * c},
                              {b.center_x + b.width / 2 * c - b.height / 2 * s, HandleKind::BottomRight,
                               b.center_y + b.width / 2 * s + b.height / 2 * c}};
                        },
                        [](const auto&) { return std::vector<Handle>{}; },
                    },
                    value);
}

// Applies one style change if this kind of mark supports it. True means the value was stored, even
// if it equals the old one; false means the mark is unchanged.
bool Annotation::apply_style(const AnnotationStyleChange& change) {
  namespace sc = style_change;
  return std::visit(Overloaded{
                        [&](const sc::SetColor& c) { return set_color(value, c.color); },
                        [&](const sc::SetStrokeWidth& c) {
                          if (!storable(c.width)) return false;
                          return std::visit(
                              [&](auto& k) {
                                // Checks for the member at compile time, so a kind that has a
                                // stroke width is covered without being listed here.
                                if constexpr (requires { k.stroke_width; }) {
                                  k.stroke_width = c.width;
                                  return true;
                                } else {
                                  return false;
                                }
                              },
                              value);
                        },
                        [&](const sc::SetArrowStyle& c) {
                          auto* k = as<Arrow>();
                          // The null test comes first, so another kind of mark yields false before
                          // the assignment is reached.
                          return k && (k->arrow_style = c.style, true);
                        },
                        [&](const sc::SetHighlightColor& c) { return set_highlight_color(value, c.color); },
                        [&](const sc::SetNumberSize& c) {
                          auto* k = as<Number>();
                          return k && (k->size = c.size, true);
                        },
                        [&](const sc::SetTextBackground& c) {
                          auto* k = as<Text>();
                          if (!k) return false;
                          // Switching the background on overwrites any earlier padding and radius
                          // with these values; switching it off clears all three, and the text box
                          // shrinks back to the bare text.
                          if (c.on) {
                            k->background_color = "rgba(0, 0, 0, 0.75)";
                            k->background_padding = Offset{8, 4};
                            k->background_radius = 4;
                          } else {
                            k->background_color.reset();
                            k->background_padding.reset();
                            k->background_radius.reset();
                          }
                          return true;
                        },
                        [&](const sc::SetTextFontSize& c) {
                          auto* k = as<Text>();
                          // The finite check precedes the assignment, so a rejected size leaves
                          // the old one in place.
                          return k && storable(c.size) && (k->font_size = c.size, true);
                        },
                        [&](const sc::SetTextFontFamily& c) {
                          auto* k = as<Text>();
                          return k && (k->font_family = c.family, true);
                        },
                        [&](const sc::SetRedactStyle& c) {
                          auto* k = as<Redact>();
                          return k && (k->style = c.style, true);
                        },
                        [&](const sc::SetRedactIntensity& c) {
                          auto* k = as<Redact>();
                          return k && storable(c.intensity) && (k->intensity = c.intensity, true);
                        },
                        [&](const sc::SetShapeFillMode& c) {
                          // Filling copies the stroke colour at this moment; any mode other than
                          // "filled" removes the fill. Later colour changes then update both,
                          // since they recolour a fill that is present.
                          auto fill_mode = [&](auto& k) {
                            if (c.mode == "filled") {
                              k.fill = k.stroke;
                            } else {
                              k.fill.reset();
                            }
                            return true;
                          };
                          if (auto* k = as<Rectangle>()) return fill_mode(*k);
                          if (auto* k = as<Circle>()) return fill_mode(*k);
                          return false;
                        },
                        // These change only the tool's setting for new marks.
                        [](const sc::SetHighlightOpacity&) { return false; },
                        [](const sc::SetNumberStyle&) { return false; },
                        [](const sc::SetNumberStartValue&) { return false; },
                    },
                    change);
}

}  // namespace kestrova
