// Dropped pictures: which files may be attached, the edge a drop lands on, and reading one.

#include "app/windows/editor/image_attach.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(ImageAttach, PictureNamesAndTheNearestEdge) {
  for (const char* name : {"a.png", "b.PNG", "c.Jpg", "d.jpeg", "e.gif"})
    EXPECT_TRUE(is_attachable_image_path(name)) << name;
  for (const char* name : {"a.webp", "png", "a.", "a.png.txt"})
    EXPECT_FALSE(is_attachable_image_path(name)) << name;

  const QRectF area(10, 20, 400, 300);
  const struct {
    QPointF p;
    LayerEdge edge;
  } cases[] = {
      {{10, 20}, LayerEdge::Top},    // the corner: top and left tie, top wins
      {{210, 170}, LayerEdge::Top},  // the centre: all four tie
      {{400, 170}, LayerEdge::Right},  {{15, 170}, LayerEdge::Left},
      {{210, 310}, LayerEdge::Bottom}, {{500, 170}, LayerEdge::Right},  // beyond a side, that side
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_drop_edge(area, c.p), c.edge) << c.p.x() << "," << c.p.y();
  EXPECT_EQ(nearest_drop_edge(QRectF(0, 0, 0, 0), {0, 0}), LayerEdge::Right);
}

TEST(ImageAttach, OnlyARegularPictureFileIsReadAndAFifoIsRefusedAtOnce) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("kestrova-attach-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path png = dir / "p.PNG";
  ASSERT_EQ(std::system(fmt::format("convert -size 7x5 xc:#22aa55 '{}'", png.string()).c_str()), 0);
  const auto read = read_attached_image(png);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->width, 7);
  EXPECT_EQ(read->height, 5);
  EXPECT_TRUE(read->url.starts_with("data:image/png;base64,iVBORw0KGgo"));

  std::ofstream(dir / "x.png") << "not a picture";
  EXPECT_FALSE(read_attached_image(dir / "x.png"));
  ASSERT_EQ(::mkfifo((dir / "f.png").c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  const auto fifo = read_attached_image(dir / "f.png");
  EXPECT_FALSE(fifo);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // no writer ever comes
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrova
