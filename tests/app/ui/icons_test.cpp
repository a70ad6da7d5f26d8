#include "app/ui/icons.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include "app/ui/icon_table.h"

namespace kestrova {
namespace {

TEST(Icons, NamesMatchAfterNormalising) {
  ASSERT_TRUE(lookup_icon_path("chevron_down"));
  for (const char* name : {"Chevron-Down", "chevron-down", "CHEVRON DOWN"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookup_icon_path(name), lookup_icon_path("chevron_down"));
  }
  EXPECT_EQ(lookup_icon_path("app-window"), lookup_icon_path("app_window"));
  EXPECT_FALSE(lookup_icon_path("no-such-icon"));
  const Icon unknown = icon("no-such-icon", 16);
  EXPECT_EQ(unknown.size, 0);
  EXPECT_TRUE(unknown.path.empty());
  EXPECT_EQ(icon("pin", 14).size, 14);
  // Every outline is there and draws something.
  for (const IconOutline& o : kIconOutlines) {
    SCOPED_TRACE(std::string(o.name));
    EXPECT_FALSE(o.path.empty());
  }
}

// An outline joined from several elements must not draw one of them relative to the one before it: that
// moves it off the 24 x 24 grid (the "x" lost one of its strokes so).
TEST(Icons, EveryOutlineStaysOnItsGrid) {
  for (const IconOutline& o : kIconOutlines) {
    SCOPED_TRACE(std::string(o.name));
    const std::string document =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path id="o" d=")" +
        std::string(o.path) + R"(" fill="none" stroke="black"/></svg>)";
    QSvgRenderer renderer(QByteArray::fromStdString(document));
    ASSERT_TRUE(renderer.isValid());
    const QRectF bounds = renderer.boundsOnElement("o");
    EXPECT_TRUE(QRectF(0, 0, 24, 24).contains(bounds))
        << bounds.x() << " " << bounds.y() << " " << bounds.width() << " " << bounds.height();
  }
}

TEST(Icons, OneImageIdPerOutlineAndStrokeWidth) {
  const std::string_view path = *lookup_icon_path("pin");
  EXPECT_EQ(icon_image_id(path, 2.0f), icon_image_id(path, 2.0f));
  EXPECT_NE(icon_image_id(path, 2.0f), icon_image_id(path, 1.5f));
  EXPECT_NE(icon_image_id(path, 2.0f), icon_image_id(*lookup_icon_path("x"), 2.0f));
  EXPECT_TRUE(icon_image_id(path, 2.0f).ends_with(":40000000"));
  EXPECT_NE(icon_svg_document(path, 1.5f).find(R"(stroke-width="1.5")"), std::string::npos);
}

QImage draw(const Icon& i) {
  QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paint_icon(painter, QRectF(0, 0, 48, 48), i, QColor(200, 30, 40));
  return image;
}

TEST(Icons, DrawsTintedAndHalfATurnIsUpsideDown) {
  Icon arrow = icon("arrow-up", 48);
  const QImage upright = draw(arrow);
  // The arrow's head is at the top: more ink in the top quarter than the bottom one.
  auto ink = [](const QImage& img, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 128;
    }
    return n;
  };
  EXPECT_GT(ink(upright, 0, 12), ink(upright, 36, 48));
  bool tinted = false;
  for (int y = 0; y < 48 && !tinted; ++y) {
    for (int x = 0; x < 48; ++x) {
      const QColor c = QColor::fromRgba(upright.pixel(x, y));
      if (c.alpha() == 255) {
        EXPECT_EQ(c.rgb(), QColor(200, 30, 40).rgb());
        tinted = true;
        break;
      }
    }
  }
  EXPECT_TRUE(tinted);
  arrow.rotation = 0.5f;
  const QImage turned = draw(arrow);
  // The arrow is symmetric left to right, so half a turn is its vertical flip.
  const QImage flipped = upright.mirrored(false, true);
  int differing = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x)
      differing += std::abs(qAlpha(turned.pixel(x, y)) - qAlpha(flipped.pixel(x, y))) > 64;
  }
  EXPECT_LT(differing, 20);
}

}  // namespace
}  // namespace kestrova
