#pragma once
// Geometric predicates for hit tests on marks, over the same shapes the rasteriser draws: distance to a
// segment, nearness to a quadratic curve by adaptive subdivision, the non-zero winding of a closed outline,
// containment in a rounded rectangle, nearness to an arrow head. Pure functions, any thread; 64-bit floats.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/annotation/annotation.h"

namespace kestrova {

enum class CurveHit : std::uint8_t { Miss = 0, Hit = 1, Undecided = 2 };

// The subdivisions one hit test may spend over all its curve tests; past it a test gives up (Undecided).
inline constexpr std::uint32_t kCurveSubdivisionBudget = 262144;

struct RectD {
  double x = 0, y = 0, width = 0, height = 0;
};

// +infinity when any input (or the squared length of the segment) is not finite.
[[nodiscard]] double distance_to_segment(double px, double py, double ax, double ay, double bx, double by);

// Adds the signed crossing of edge a→b with the ray from p to the right (non-zero rule) to `winding`.
void add_crossing(double px, double py, double ax, double ay, double bx, double by, int& winding);

// Whether p lies within `tolerance` of the quadratic curve p0 (control p1) p2, flattening until a piece
// deviates at most 0.25 / `scale`; pieces that miss add their crossings to `winding`. Callers pass depth 16
// and share `subdivisions` (starting at 0) among all curve tests of one hit test.
[[nodiscard]] CurveHit curve_hit_with_winding(double px, double py, Point p0, Point p1, Point p2,
                                              double tolerance, double scale, int depth,
                                              std::uint32_t& subdivisions, int& winding);
// The same without winding; a point outside the curve's box grown by `tolerance` misses at once.
[[nodiscard]] CurveHit curve_near(double px, double py, Point p0, Point p1, Point p2, double tolerance,
                                  double scale, int depth, std::uint32_t& subdivisions);

[[nodiscard]] bool rounded_rect_contains(double px, double py, RectD rect, double radius);

// Whether p lies within `tolerance` of either wing of the head (see `arrow_head_points`).
[[nodiscard]] bool arrow_head_hit(double px, double py, double tip_x, double tip_y, double angle,
                                  double length, double tolerance);

[[nodiscard]] bool all_finite(std::initializer_list<double> values);
[[nodiscard]] bool contains_non_finite(std::initializer_list<double> values);

// "none" in any ASCII case, nothing around it.
[[nodiscard]] bool is_none_text(std::string_view text);

// What one click may spend over all the marks it tests; past a budget freehand strokes are only
// box-tested, and such an answer counts as a weak hit.
inline constexpr std::uint32_t kStrokePointBudget = 4096;
inline constexpr std::uint32_t kOutlineVertexBudget = 65536;

// The bounding boxes of freehand strokes, kept between hit tests so that a long stroke's points are
// scanned once rather than on every click. Marks are known by their shared object: an entry lives while
// its mark does and is dropped as the cache grows past it. One thread at a time (the editor's UI thread).
class StrokeBoxCache {
 public:
  struct Box {
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;  // over the finite coordinates
    bool finite = true;                                 // every coordinate is finite
  };
  // The box of `points`, the flat coordinates of `mark`; at least two coordinates.
  [[nodiscard]] const Box& box_of(const std::shared_ptr<const Annotation>& mark,
                                  const std::vector<double>& points);
  // Measures the freehand strokes among `marks` not measured yet: called as the document changes, so that
  // a click finds every box ready (a stroke is scanned once, when it first shows).
  void measure(std::span<const std::shared_ptr<const Annotation>> marks);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::weak_ptr<const Annotation> mark;
    Box box;
  };
  std::unordered_map<const Annotation*, Entry> entries_;
  std::size_t sweep_at_ = 1024;  // entries past which the dead ones are swept
};

// The id of the topmost mark under `p` (image pixels), testing the shapes as drawn: an outlined box is
// picked on its border, a filled one inside. The first strong hit from the top wins; a weak hit only when
// no strong one lies below it. `zoom` widens the tolerance to 4 screen pixels. `boxes`: the stroke boxes
// of earlier tests, filled as strokes are met; none scans every stroke met.
[[nodiscard]] std::optional<std::string> annotation_at(
    Point p, std::span<const std::shared_ptr<const Annotation>> marks, double zoom,
    StrokeBoxCache* boxes = nullptr);
// The same, kept only when that topmost mark is a text: a text under another mark is not found.
[[nodiscard]] std::optional<std::string> text_annotation_at(
    Point p, std::span<const std::shared_ptr<const Annotation>> marks, double zoom,
    StrokeBoxCache* boxes = nullptr);

}  // namespace kestrova
