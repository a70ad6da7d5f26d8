/*
 * Checks the numeric helpers behind hit testing and drawing, and the rules that fill in export
 * settings. Nearly all tests call a function with literal values and compare the result with one
 * worked out by hand, often with NaN, infinity or a zero size among the inputs. The curve tests
 * are the ones with running state: a budget and a winding number are passed by reference and keep
 * counting from call to call. A budget must therefore be set back to zero before each check that
 * relies on its count.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/render/arrow_geometry.h"
#include "app/render/hit_geometry.h"
#include "app/render/path_shapes.h"
#include "app/video/project/export_settings.h"

namespace kestrova {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(HitGeometry, DistanceToSegment) {
  struct Case {
    double px, py, ax, ay, bx, by, distance;
  };
  // A segment of no length is measured to its point. When the foot of the perpendicular falls off
  // the segment the nearer end counts, as in hypot(3, 5). Non-finite input gives infinity, which
  // is within no tolerance, and so does the ±1e300 segment, whose squared length overflows.
  for (Case c :
       {Case{0, 5, 0, 0, 0, 0, 5}, Case{0, 5, -10, 0, 10, 0, 5}, Case{0, 5, 3, 0, 10, 0, std::hypot(3, 5)},
        Case{20, 0, -10, 0, 10, 0, 10}, Case{kNaN, 0, 0, 0, 1, 1, kInf}, Case{0, 0, 0, 0, kInf, 1, kInf},
        Case{0, 0, -1e300, 0, 1e300, 0, kInf}}) {
    SCOPED_TRACE(testing::Message() << c.px << "," << c.py << " to " << c.ax << "," << c.ay << "-" << c.bx
                                    << "," << c.by);
    EXPECT_DOUBLE_EQ(distance_to_segment(c.px, c.py, c.ax, c.ay, c.bx, c.by), c.distance);
  }
}

TEST(HitGeometry, CrossingsCountTheWindingOfAClosedOutline) {
  const double square[][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  auto winding_at = [&](double px, double py) {
    int w = 0;
    // The modulo joins the last corner to the first. Left open, the outline would give meaningless
    // counts.
    for (int i = 0; i < 4; ++i) {
      const auto& a = square[i];
      const auto& b = square[(i + 1) % 4];
      add_crossing(px, py, a[0], a[1], b[0], b[1], w);
    }
    return w;
  };
  // Only zero or non-zero matters here, as the sign depends on the direction in which the outline
  // runs.
  EXPECT_NE(winding_at(5, 5), 0);
  EXPECT_EQ(winding_at(15, 5), 0);
  EXPECT_EQ(winding_at(5, 15), 0);
}

TEST(HitGeometry, CurveTests) {
  std::uint32_t budget = 0;
  int winding = 0;
  // A straight quadratic is flat at once: one round, tested against the chord.
  EXPECT_EQ(curve_hit_with_winding(5, 1, {0, 0}, {5, 0}, {10, 0}, 1.5, 1, 16, budget, winding),
            CurveHit::Hit);
  EXPECT_EQ(budget, 1u);
  budget = 0;
  // The point is 3 from the chord, past the tolerance of 1.5, while the hit above was 1 away.
  EXPECT_EQ(curve_near(5, 3, {0, 0}, {5, 0}, {10, 0}, 1.5, 1, 16, budget), CurveHit::Miss);
  // A bent curve: its apex at (50, 50) is hit, the chord's middle is not.
  budget = 0;
  // At t = 0.5 the height is 2 × 0.25 × 100 = 50, half that of the control point.
  EXPECT_EQ(curve_near(50, 50, {0, 0}, {50, 100}, {100, 0}, 1, 1, 16, budget), CurveHit::Hit);
  budget = 0;
  EXPECT_EQ(curve_near(50, 2, {0, 0}, {50, 100}, {100, 0}, 1, 1, 16, budget), CurveHit::Miss);
  // Outside the box grown by the tolerance: no flattening at all.
  budget = 0;
  EXPECT_EQ(curve_near(500, 500, {0, 0}, {50, 100}, {100, 0}, 1, 1, 16, budget), CurveHit::Miss);
  EXPECT_EQ(budget, 0u);
  // Non-finite input.
  budget = 0;
  // The two entry points answer non-finite input differently: the one that also counts winding
  // cannot decide, the plain one reports a miss.
  EXPECT_EQ(curve_hit_with_winding(0, 0, {kNaN, 0}, {1, 1}, {2, 0}, 1, 1, 16, budget, winding),
            CurveHit::Undecided);
  EXPECT_EQ(curve_near(0, 0, {kNaN, 0}, {1, 1}, {2, 0}, 1, 1, 16, budget), CurveHit::Miss);
  // Too deep: a scale that never lets a piece count as flat.
  budget = 0;
  EXPECT_EQ(curve_near(50, 50, {0, 0}, {50, 100}, {100, 0}, 0, 1e12, 4, budget), CurveHit::Undecided);
}

TEST(HitGeometry, ACurveTestThatExhaustsTheSharedBudgetGivesUp) {
  std::uint32_t budget = 0;
  int winding = 0;
  CurveHit last = CurveHit::Miss;
  int tests = 0;
  // Each test flattens into ~2^13 pieces that all miss; the shared budget runs out after a few dozen.
  while (last == CurveHit::Miss && tests < 1000) {
    // The point is 5 to the left of the curve, so no piece comes within 0.1. Its height is within
    // the curve's, though, so the winding still needs the pieces.
    last = curve_hit_with_winding(-5, 50, {0, 0}, {5000, 100000}, {10000, 0}, 0.1, 1, 16, budget, winding);
    ++tests;
  }
  EXPECT_EQ(last, CurveHit::Undecided);
  EXPECT_EQ(budget, kCurveSubdivisionBudget);
  // More than one test must have fitted, which shows that the budget is used up by their sum and
  // not by a single curve.
  EXPECT_GT(tests, 1);
}

TEST(HitGeometry, RoundedRectAndArrowHeadAndTexts) {
  RectD r{0, 0, 100, 40};
  EXPECT_TRUE(rounded_rect_contains(50, 20, r, 10));
  // Inside the bounding box, just outside the top-left corner arc (centre (10, 10), radius 10).
  EXPECT_FALSE(rounded_rect_contains(2, 2, r, 10));
  EXPECT_TRUE(rounded_rect_contains(2, 2, r, 0));
  EXPECT_TRUE(rounded_rect_contains(10 - 7, 10 - 7, r, 10));  // on the arc's inside
  // Half the shorter side is 20. From the arc's centre (20, 20) the point is 25.5 away, hence
  // outside.
  EXPECT_FALSE(rounded_rect_contains(2, 2, r, kNaN));         // NaN radius takes the largest: 20
  EXPECT_FALSE(rounded_rect_contains(101, 20, r, 0));
  EXPECT_FALSE(rounded_rect_contains(kNaN, 20, r, 0));
  EXPECT_FALSE(rounded_rect_contains(1, 1, RectD{0, 0, 0, 10}, 0));

  auto [w1, w2] = arrow_head_points(100, 0, 0, 16);
  // The wings leave the tip at 30 degrees to the shaft: 16 long, they end at x = 86.14 and y = ±8.
  EXPECT_NEAR(w1.x, 100 - 16 * std::cos(M_PI / 6), 1e-9);
  EXPECT_NEAR(w1.y, 16 * std::sin(M_PI / 6), 1e-9);
  EXPECT_NEAR(w2.y, -8, 1e-9);
  EXPECT_TRUE(arrow_head_hit(w1.x, w1.y + 0.5, 100, 0, 0, 16, 1));
  EXPECT_FALSE(arrow_head_hit(90, 0, 100, 0, 0, 16, 1));  // between the wings

  // Case is ignored but spaces are not trimmed.
  EXPECT_TRUE(is_none_text("NONE"));
  EXPECT_TRUE(is_none_text("None"));
  EXPECT_FALSE(is_none_text("none "));
  EXPECT_TRUE(contains_non_finite({1, kInf}));
  EXPECT_TRUE(all_finite({1, 2}));
}

TEST(ArrowGeometry, ControlPoint) {
  // The offset is added to the middle of the line: (5, 0) + (5, 0). The tiny offset in the next
  // case leaves the arrow straight.
  EXPECT_EQ(arrow_control_point(0, 0, 10, 0, "standard", Offset{5, 0}), (Point{10, 0}));
  EXPECT_EQ(arrow_control_point(0, 0, 10, 0, "standard", Offset{0.5, 0.5}), std::nullopt);
  EXPECT_EQ(arrow_control_point(0, 0, 10, 0, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(arrow_control_point(0, 0, 10, 0, "curved", std::nullopt), (Point{5, 2}));
  EXPECT_EQ(arrow_control_point(3, 3, 3, 3, "double-curved", std::nullopt), (Point{3, 3}));
  EXPECT_EQ(arrow_head_length(2), 16);
  EXPECT_EQ(arrow_head_length(4), 20);
}

TEST(PathShapes, RoundedRectClampsTheRadiusAndCirclesNeedARadius) {
  // A radius of 50 is cut to half the shorter side, 10, so the top edge runs from 10 to 50.
  auto path = build_rounded_rect_path(0, 0, 60, 20, 50);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->elementAt(0).x, 10);  // radius 10: starts g to the right of the corner
  EXPECT_EQ(path->elementAt(1).x, 50);
  EXPECT_EQ(path->boundingRect(), QRectF(0, 0, 60, 20));
  EXPECT_FALSE(build_rounded_rect_path(0, 0, 0, 20, 4));
  EXPECT_FALSE(build_rounded_rect_path(0, 0, 10, NAN, 4));
  // A negative radius counts as none, which leaves a move and four lines.
  auto plain = build_rounded_rect_path(1, 2, 10, 20, -3);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->elementCount(), 5);  // the plain rectangle
  auto nan_radius = build_rounded_rect_path(0, 0, 60, 20, NAN);
  ASSERT_TRUE(nan_radius);
  EXPECT_EQ(nan_radius->elementAt(0).x, 10);
  EXPECT_FALSE(circle_path(0, 0, 0));
  EXPECT_EQ(circle_path(10, 10, 5)->boundingRect(), QRectF(5, 5, 10, 10));
}

TEST(ExportSettings, FormatDefaultsAndNormalising) {
  struct Case {
    const char* name;
    ExportSettings before;
    ExportSettings changed;  // `before` with the one new value stored
    bool differs;
    ExportSettings after;
  };
  const ExportSettings mp4{"mp4", "1080p", "social", "60", false};
  const ExportSettings gif{"gif", "480p", "studio", "10", true};
  // A change of format replaces resolution, quality and frame rate with that format's defaults and
  // keeps the final flag. Any other change is stored as given. Format names are case-sensitive, so
  // "GIF" becomes mp4.
  const Case cases[] = {
      {"mp4 to gif", mp4, {"gif", "1080p", "social", "60", false}, true, {"gif", "720p", "web", "20", false}},
      {"gif to mp4", gif, {"mp4", "480p", "studio", "10", true}, true, {"mp4", "4k", "studio", "30", true}},
      {"1080p on gif",
       gif,
       {"gif", "1080p", "studio", "10", true},
       true,
       {"gif", "1080p", "studio", "10", true}},
      {"same format", gif, gif, false, gif},
      {"GIF is not gif",
       mp4,
       {"GIF", "1080p", "social", "60", false},
       true,
       {"mp4", "4k", "studio", "30", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportSettings s = c.before;
    EXPECT_EQ(update_export_settings(s, c.changed), c.differs);
    EXPECT_EQ(s, c.after);
  }
  EXPECT_EQ(export_defaults_for_format("GIF").resolution, "4k");
  EXPECT_EQ(export_defaults_for_format("").frame_rate, "30");
  // Normalising replaces just the values that gif does not offer: "original" and "60" change,
  // "studio" stays.
  ExportSettings odd{"gif", "original", "studio", "60", true};
  odd.normalize();
  EXPECT_EQ(odd, (ExportSettings{"gif", "720p", "studio", "20", true}));
  ExportSettings fraction{"mp4", "1080p", "medium", "30.0", false};
  fraction.normalize();
  EXPECT_EQ(fraction, (ExportSettings{"mp4", "1080p", "studio", "30", false}));
}

}  // namespace
}  // namespace kestrova
