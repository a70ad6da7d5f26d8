/*
 * Checks how annotation marks are edited in place and measured: adding and straightening stroke
 * points, moving, bounds and handles, text boxes and style changes. Each test builds its own
 * marks, applies an edit and compares the whole mark or the fields at stake, so a field changed by
 * mistake shows up where whole marks are compared. Edits that do not fit the kind of mark, or that
 * carry a non-finite number, are expected to leave it as it was. Coordinates have y growing
 * downwards, which matters for the rotation tests.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/annotation/annotation.h"

namespace kestrova {
namespace {

namespace sc = style_change;
using A = Annotation;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Points are one flat list of alternating x and y. The mark must be a pen, because the pointer
// from `as` is used unchecked.
std::vector<double> pen_points(const Annotation& a) {
  return a.as<A::Pen>()->points;
}

TEST(AnnotationEdit, PushPointSkipsRepeatsOtherKindsAndNonFiniteInput) {
  Annotation pen = A::Pen{"p", {}, "red", 2};
  EXPECT_TRUE(pen.push_point(10, 20));
  // The same point again is refused, so a pointer that rests does not grow the stroke.
  EXPECT_FALSE(pen.push_point(10, 20));
  EXPECT_FALSE(pen.push_point(NAN, 20));
  EXPECT_FALSE(pen.push_point(10, INFINITY));
  EXPECT_EQ(pen_points(pen), (std::vector<double>{10, 20}));
  Annotation rect = A::Rectangle{"r", 0, 0, 1, 1, "red", 1, {}};
  EXPECT_FALSE(rect.push_point(1, 2));
}

TEST(AnnotationEdit, ConstrainToAxisMakesEvenlySpacedPointsAndStaysBounded) {
  struct Case {
    const char* name;
    float x, y;
    std::vector<double> points;
  };
  // Each stroke starts at (0, 0), and its old end (7, 7) is replaced. For (23, 4) the horizontal
  // distance is larger, so y stays 0 and x advances in four steps of 23 / 4 = 5.75. Equal
  // distances go vertical, here in two steps of 1.5. A target on the first point still gives three
  // points, and a NaN target leaves the stroke alone.
  const Case cases[] = {
      {"horizontal", 23, 4, {0, 0, 5.75, 0, 11.5, 0, 17.25, 0, 23, 0}},
      {"tie goes vertical", 3, 3, {0, 0, 0, 1.5, 0, 3}},
      {"on the first point", 0, 0, {0, 0, 0, 0, 0, 0}},
      {"not finite", NAN, 5, {0, 0, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Annotation pen = A::Pen{"p", {0, 0, 7, 7}, "red", 2};
    pen.constrain_to_axis(c.x, c.y);
    EXPECT_EQ(pen_points(pen), c.points);
  }
  // A hand-edited first point far away would ask for ~10^29 points.
  Annotation far = A::Highlight{"h", {-1e30, 0, 0, 0}, "yellow", 0.4, 10};
  far.constrain_to_axis(0, 0);
  const auto& points = far.as<A::Highlight>()->points;
  // The limit counts points while the list holds two numbers for each, hence the factor 2.
  EXPECT_EQ(points.size(), 2u * kMaxAxisStrokePoints);
  EXPECT_EQ(points.back(), 0);
  // A line is not a freehand stroke, so constraining it must change nothing.
  Annotation line = A::Line{"l", {0, 0, 1, 1}, "red", 1};
  line.constrain_to_axis(5, 5);
  EXPECT_EQ(line, (A::Line{"l", {0, 0, 1, 1}, "red", 1}));
}

TEST(AnnotationEdit, TranslateAndMoveFromRewriteOnlyThePosition) {
  Annotation arrow = A::Arrow{"a", {0, 0, 10, 10}, "red", 2, "curved", Offset{3, 4}};
  arrow.translate(5, -5);
  // The offset {3, 4} stays as it is because it is relative to the arrow; adding the movement to
  // it as well would bend the arrow differently.
  EXPECT_EQ(arrow, (A::Arrow{"a", {5, -5, 15, 5}, "red", 2, "curved", Offset{3, 4}}));
  // One NaN cancels the move; added to the points, it would destroy the coordinates for good.
  arrow.translate(kNaN, 1);
  EXPECT_EQ(arrow.as<A::Arrow>()->points[0], 5);

  // Same shape: the style changed during the drag is kept.
  Annotation origin = A::Pen{"p", {0, 0, 2, 2}, "red", 2};
  Annotation moved = A::Pen{"p", {9, 9, 9, 9}, "blue", 6};
  // Positions come from the origin plus the movement, not from the mark's current points: (0, 0)
  // and (2, 2) moved by (1, 2) give (1, 2) and (3, 4), and the 9s vanish. Calling it repeatedly
  // with the total movement therefore adds up no error.
  moved.move_from(origin, 1, 2);
  EXPECT_EQ(moved, (A::Pen{"p", {1, 2, 3, 4}, "blue", 6}));
  // Another point count: a translated copy of the origin.
  Annotation longer = A::Pen{"p", {9, 9, 9, 9, 9, 9}, "blue", 6};
  // Six numbers against the origin's four cannot be matched up, so the origin's colour and width
  // come along too.
  longer.move_from(origin, 1, 2);
  EXPECT_EQ(longer, (A::Pen{"p", {1, 2, 3, 4}, "red", 2}));
  Annotation other_kind = A::Circle{"c", 0, 0, 5, "red", 1, {}};
  other_kind.move_from(origin, 1, 1);
  EXPECT_EQ(other_kind, (A::Pen{"p", {1, 1, 3, 3}, "red", 2}));
  Annotation text = A::Text{"t", 1, 1, "x", 20, "red", {}, {}, {}, {}, {}, {}};
  text.move_from(A::Text{"t", 10, 10, "x", 12, "red", {}, {}, {}, {}, {}, {}}, 2, 3);
  // The origin's 10 plus 2 gives 12; the mark's own x of 1 plays no part, while its font size of
  // 20 survives.
  EXPECT_EQ(text.as<A::Text>()->x, 12);
  EXPECT_EQ(text.as<A::Text>()->font_size, 20);
}

TEST(AnnotationEdit, AnchorsBoundsAndHandles) {
  // A width of -40 means the rectangle was drawn leftwards from x 100 to 60. Bounds and handles
  // are put in order, but the anchor stays at the stored corner.
  Annotation rect = A::Rectangle{"r", 100, 50, -40, 30, "red", 1, {}};
  EXPECT_EQ(rect.bounds(), (Bounds{60, 50, 100, 80}));
  EXPECT_EQ(rect.handles(), (std::vector<Handle>{{60, HandleKind::TopLeft, 50},
                                                 {100, HandleKind::TopRight, 50},
                                                 {60, HandleKind::BottomLeft, 80},
                                                 {100, HandleKind::BottomRight, 80}}));
  EXPECT_EQ(rect.anchor(), (Point{100, 50}));

  Annotation circle = A::Circle{"c", 10, 10, 10, "red", 1, {}};
  EXPECT_EQ(circle.bounds(), (Bounds{0, 0, 20, 20}));
  auto ch = circle.handles();
  ASSERT_EQ(ch.size(), 4u);
  // Circle handles sit on the outline at 45 degrees, 10 × 0.7071 from the centre, and not at the
  // corner (20, 20) of the bounds.
  EXPECT_NEAR(ch[3].x, 10 + 7.0710678, 1e-6);
  EXPECT_EQ(ch[3].kind, HandleKind::BottomRight);

  Annotation arrow = A::Arrow{"a", {0, 10, 20, kNaN}, "red", 2, {}, Offset{5, -5}};
  EXPECT_EQ(arrow.bounds(), (Bounds{0, 10, 20, 10}));  // NaN loses to the other number
  // The bend handle is the midpoint plus the offset: (10, 5) and (5, -5) give (15, 0). Without an
  // offset it rests on the midpoint, as the next check shows.
  auto ah = A(A::Arrow{"a", {0, 0, 20, 10}, "red", 2, {}, Offset{5, -5}}).handles();
  EXPECT_EQ(ah, (std::vector<Handle>{
                    {0, HandleKind::Start, 0}, {20, HandleKind::End, 10}, {15, HandleKind::Bend, 0}}));
  EXPECT_EQ(A(A::Arrow{"a", {0, 0, 20, 10}, "red", 2, {}, {}}).handles()[2],
            (Handle{10, HandleKind::Bend, 5}));

  // The trailing 4 has no partner. It must not count as a point with y 0, or the lowest y would be
  // 0 instead of 1.
  Annotation pen = A::Pen{"p", {5, 1, -3, 8, 4}, "red", 2};
  EXPECT_EQ(pen.bounds(), (Bounds{-3, 1, 5, 8}));
  EXPECT_TRUE(pen.handles().empty());
  EXPECT_EQ(A(A::Pen{"p", {}, "red", 2}).bounds(), Bounds{});
  // Unlike the bounds, the anchor of a lone x takes 0 for the missing y.
  EXPECT_EQ(A(A::Pen{"p", {7}, "red", 2}).anchor(), (Point{7, 0}));

  Annotation badge = A::Number{"n", 50, 50, 1, "1", "red", "large"};
  // A large badge has radius 24, so its bounds run from 50 - 24 to 50 + 24.
  EXPECT_EQ(badge.bounds(), (Bounds{26, 26, 74, 74}));
  EXPECT_EQ(badge_radius("small"), 14);
  EXPECT_EQ(badge_radius("medium"), 18);
  // Size names are case-sensitive; "Large" falls back to 18 like an unknown name.
  EXPECT_EQ(badge_radius("Large"), 18);
  EXPECT_EQ(badge_radius("huge"), 18);
}

TEST(AnnotationEdit, TextBoxWithoutFontsEstimatesAndPadsOnlyWithABackground) {
  const AnnotationFontSet no_fonts;
  A::Text t{"t", 100, 50, "abc", 20, "red", {}, {}, {}, Offset{2, 2}, {}, {}};
  auto plain = Annotation(t).text_box(no_fonts);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->left, 100);  // padding without a background counts for nothing
  // Without fonts a character counts as 0.6 of the font size: 3 × 20 × 0.6 = 36.
  EXPECT_EQ(plain->width, 36);
  EXPECT_EQ(plain->height, 20);

  t.background_color = "black";
  // With a background but no padding of its own, the text gets 8 across and 4 down on each side:
  // left 100 - 8 = 92, width 36 + 16 = 52, height 20 + 8 = 28.
  t.background_padding.reset();
  auto boxed = Annotation(t).text_box(no_fonts);
  EXPECT_EQ(boxed->left, 92);
  EXPECT_EQ(boxed->top, 46);
  EXPECT_EQ(boxed->width, 52);
  EXPECT_EQ(boxed->height, 28);
  EXPECT_EQ(boxed->center_x, 118);
  EXPECT_EQ(boxed->center_y, 60);

  t.text = "Grüß";  // four characters, not six bytes
  t.background_color.reset();
  EXPECT_EQ(Annotation(t).text_box(no_fonts)->width, 48);
  // Marks other than text have no text box.
  EXPECT_FALSE(Annotation(A::Pen{}).text_box(no_fonts));
}

TEST(AnnotationEdit, RotatedTextBoundsAndHandlesTurnWithTheBox) {
  // Expected values are built from the unrotated box rather than from fixed numbers, so they hold
  // whatever size the text is measured at. At 90 degrees the bounds swap the box's width and
  // height.
  Annotation text = A::Text{"t", 0, 0, "abc", 20, "red", {}, {}, {}, {}, {}, 90.0};
  TextBox box = *text.text_box();
  Bounds b = text.bounds();
  EXPECT_NEAR(b.max_x - b.min_x, box.height, 1e-9);
  EXPECT_NEAR(b.max_y - b.min_y, box.width, 1e-9);
  auto h = text.handles();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].kind, HandleKind::Rotate);
  // Unrotated, this handle is 24 above the middle of the top edge. A quarter turn clockwise takes
  // an offset (dx, dy) from the centre to (-dy, dx), so "up" becomes "right".
  EXPECT_NEAR(h[0].x, box.center_x + 24 + box.height / 2, 1e-9);  // turned to the right of the box
  EXPECT_NEAR(h[0].y, box.center_y, 1e-9);
  EXPECT_EQ(h[1].kind, HandleKind::BottomRight);
  // The same turn takes the corner offset (width / 2, height / 2) to (-height / 2, width / 2).
  EXPECT_NEAR(h[1].x, box.center_x - box.height / 2, 1e-9);
  EXPECT_NEAR(h[1].y, box.center_y + box.width / 2, 1e-9);
}

// One table: change × kind × prior fields -> flag, and the mark afterwards.
TEST(AnnotationEdit, ApplyStyle) {
  const A::Rectangle open_rect{"r", 0, 0, 5, 5, "red", 1, {}};
  // Differs from open_rect in its fill alone, which lets the outline case below expect open_rect
  // itself.
  const A::Rectangle filled_rect{"r", 0, 0, 5, 5, "red", 1, "red"};
  const A::Circle circle{"c", 0, 0, 5, "#FF3B30", 1, {}};
  const A::Text text{"t", 0, 0, "x", 20, "red", {}, "blue", 0.3, Offset{1, 1}, 9.0, {}};
  const A::Number number{"n", 0, 0, 1, "1", "red", "small"};
  const A::Redact redact{"x", 0, 0, 5, 5, "blur", 3};
  const A::Highlight highlight{"h", {}, "yellow", 0.4, 10};
  const A::Arrow arrow{"a", {0, 0, 1, 1}, "red", 2, {}, {}};
  const A::Line line{"l", {0, 0, 1, 1}, "red", 2};
  // Builds the expected mark from a copy of the prior one, changing just the named fields, so the
  // later comparison also catches any field that should have been left alone.
  auto with = [](auto mark, auto&& edit) {
    edit(mark);
    return Annotation(mark);
  };
  struct Case {
    const char* name;
    Annotation before;
    AnnotationStyleChange change;
    bool applies;
    Annotation after;
  };
  // Where `applies` is false, the expected mark equals the prior one. A colour change reaches the
  // fill of a rectangle only if it already has one, so an outline does not become filled by
  // recolouring. A highlight colour changes the fill and keeps the stroke, and is refused where
  // there is no fill.
  const Case cases[] = {
      {"colour, unfilled rectangle", open_rect, sc::SetColor{"blue"}, true,
       with(open_rect, [](auto& k) { k.stroke = "blue"; })},
      {"colour, filled rectangle", filled_rect, sc::SetColor{"blue"}, true,
       with(filled_rect,
            [](auto& k) {
              k.stroke = "blue";
              k.fill = "blue";
            })},
      {"colour, highlight fill", highlight, sc::SetColor{"green"}, true,
       with(highlight, [](auto& k) { k.fill = "green"; })},
      {"colour, text fill", text, sc::SetColor{"green"}, true, with(text, [](auto& k) { k.fill = "green"; })},
      {"colour, redaction", redact, sc::SetColor{"green"}, false, redact},
      {"width, arrow", arrow, sc::SetStrokeWidth{6}, true, with(arrow, [](auto& k) { k.stroke_width = 6; })},
      {"width, number", number, sc::SetStrokeWidth{6}, false, number},
      {"width, not finite", line, sc::SetStrokeWidth{kNaN}, false, line},
      {"arrow style", arrow, sc::SetArrowStyle{"double"}, true,
       with(arrow, [](auto& k) { k.arrow_style = "double"; })},
      {"arrow style, line", line, sc::SetArrowStyle{"double"}, false, line},
      {"highlight colour, number", number, sc::SetHighlightColor{"pink"}, true,
       with(number, [](auto& k) { k.fill = "pink"; })},
      {"highlight colour, filled", filled_rect, sc::SetHighlightColor{"pink"}, true,
       with(filled_rect, [](auto& k) { k.fill = "pink"; })},
      {"highlight colour, unfilled", open_rect, sc::SetHighlightColor{"pink"}, false, open_rect},
      {"number size", number, sc::SetNumberSize{"large"}, true,
       with(number, [](auto& k) { k.size = "large"; })},
      {"background on restores defaults", text, sc::SetTextBackground{true}, true,
       with(text,
            [](auto& k) {
              // The mark already has a blue background, padding {1, 1} and radius 9; switching the
              // background on replaces them with the defaults, but not the opacity of 0.3.
              k.background_color = "rgba(0, 0, 0, 0.75)";
              k.background_padding = Offset{8, 4};
              k.background_radius = 4;
            })},
      {"background off keeps opacity", text, sc::SetTextBackground{false}, true,
       with(text,
            [](auto& k) {
              k.background_color.reset();
              k.background_padding.reset();
              k.background_radius.reset();
            })},
      {"font size", text, sc::SetTextFontSize{32}, true, with(text, [](auto& k) { k.font_size = 32; })},
      {"font size, infinite", text, sc::SetTextFontSize{INFINITY}, false, text},
      {"font family", text, sc::SetTextFontFamily{"mono"}, true,
       with(text, [](auto& k) { k.font_family = "mono"; })},
      {"redact style", redact, sc::SetRedactStyle{"pixelate"}, true,
       with(redact, [](auto& k) { k.style = "pixelate"; })},
      {"redact intensity", redact, sc::SetRedactIntensity{9}, true,
       with(redact, [](auto& k) { k.intensity = 9; })},
      {"fill mode filled", circle, sc::SetShapeFillMode{"filled"}, true,
       with(circle, [](auto& k) { k.fill = "#FF3B30"; })},
      {"fill mode outline", filled_rect, sc::SetShapeFillMode{"outline"}, true, open_rect},
      {"fill mode, line", line, sc::SetShapeFillMode{"filled"}, false, line},
      {"tool-only opacity", highlight, sc::SetHighlightOpacity{0.2}, false, highlight},
      {"tool-only number style", number, sc::SetNumberStyle{"alpha"}, false, number},
      {"tool-only start value", number, sc::SetNumberStartValue{5}, false, number},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // apply_style edits in place, so it works on a copy and the table row stays intact.
    Annotation mark = c.before;
    EXPECT_EQ(mark.apply_style(c.change), c.applies);
    EXPECT_EQ(mark, c.after);
  }
  // Off, then on again, restores the defaults whatever was set before.
  Annotation t = text;
  t.apply_style(sc::SetTextBackground{false});
  t.apply_style(sc::SetTextBackground{true});
  EXPECT_EQ(t.as<A::Text>()->background_padding, (Offset{8, 4}));
  EXPECT_EQ(t.as<A::Text>()->background_radius, 4);
  // Opacity is the one background setting that survives switching off, so it is still 0.3 here.
  EXPECT_EQ(t.as<A::Text>()->background_opacity, 0.3);
}

}  // namespace
}  // namespace kestrova
