#include "app/render/freehand.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::render {
namespace {

TEST(Freehand, StrokePointCounts) {
  std::vector<QPointF> one{{5, 5}};
  EXPECT_EQ(stroke_points(one, 10).size(), 2u);  // gains (x + 1, y + 1)
  std::vector<QPointF> same{{5, 5}, {5, 5}, {5, 5}};
  auto dot = stroke_points(same, 10);
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(dot[0].vector_x, 0);
  // Two points become five before smoothing: a short straight stroke keeps a tapered body.
  std::vector<QPointF> two{{0, 0}, {40, 0}};
  EXPECT_EQ(stroke_points(two, 0).size(), 5u);
  // Points within the first minimum length are dropped, except the last.
  std::vector<QPointF> near{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {100, 0}};
  auto kept = stroke_points(near, 50);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_DOUBLE_EQ(kept[1].x, 57.5);
  EXPECT_TRUE(stroke_points({}, 1).empty());
}

TEST(Freehand, DotOfIdenticalPoints) {
  std::vector<QPointF> same{{10, 20}, {10, 20}};
  StrokeOptions opts{8, 0.5, 0.6, 0.5, true};
  auto outline = stroke_outline(stroke_points(same, 8), opts);
  ASSERT_TRUE(outline);
  ASSERT_EQ(outline->size(), 13u);
  for (QPointF p : *outline) EXPECT_NEAR(std::hypot(p.x() - 10, p.y() - 20), 0.375 * 8, 1e-9);
  EXPECT_FALSE(stroke_outline(stroke_points(same, 8), opts, 12));
}

TEST(Freehand, PenOutlineHugsAStraightStroke) {
  std::vector<double> flat;
  for (int i = 0; i <= 40; ++i) flat.insert(flat.end(), {i * 5.0, 100.0});
  flat.push_back(7);  // an odd last number is ignored
  Outline outline = pen_outline(flat, 4);
  ASSERT_GT(outline.size(), 42u);  // both sides plus the 29 + 13 cap points
  for (QPointF p : outline) {
    EXPECT_LE(std::abs(p.y() - 100), 4.0 + 1e-9);
    EXPECT_GE(p.x(), -4.0 - 1e-9);
  }
  auto path = outline_to_path(outline);
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->contains(QPointF(100, 100)));
  // A budget smaller than the outline gives none.
  EXPECT_FALSE(stroke_outline(stroke_points(std::vector<QPointF>{{0, 0}, {50, 0}, {100, 0}}, 8),
                              {8, 0.5, 0.6, 0.5, true}, 20));
}

TEST(Freehand, DoublingBackMakesACornerFan) {
  std::vector<double> flat;
  for (int i = 0; i <= 20; ++i) flat.insert(flat.end(), {i * 6.0, 0.0});
  for (int i = 19; i >= 0; --i) flat.insert(flat.end(), {i * 6.0, 0.0});
  Outline straight = pen_outline(std::span(flat).first(42), 3);
  Outline back = pen_outline(flat, 3);
  EXPECT_GE(back.size(), straight.size() + 28);  // 14 fan points a side at the turn
}

TEST(Freehand, HighlightBandAndNonFiniteInput) {
  EXPECT_TRUE(highlight_outline(std::vector<double>{1, 2}, 10).empty());
  Outline band = highlight_outline(std::vector<double>{0, 0, 10, 0}, 6);
  ASSERT_EQ(band.size(), 4u);
  EXPECT_EQ(band[0], QPointF(0, 3));
  EXPECT_EQ(band[1], QPointF(10, 3));
  EXPECT_EQ(band[2], QPointF(10, -3));
  EXPECT_EQ(band[3], QPointF(0, -3));
  EXPECT_FALSE(outline_to_path(pen_outline(std::vector<double>{0, 0, NAN, 4, 8, 8}, 2)));
  EXPECT_FALSE(outline_to_path(pen_outline(std::vector<double>{0, 0, 1e39, 4}, 2)));
  EXPECT_FALSE(outline_to_path({}));
}

}  // namespace
}  // namespace kestrova::render
