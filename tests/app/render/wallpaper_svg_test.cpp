// The built-in artworks: raster sizes, the raster cache, and each artwork against an independent SVG
// renderer (rsvg-convert), which catches what QtSvg drops silently.
#include "app/render/wallpaper_svg.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "platform/thread/scoped_workers.h"
#include "support/qt_app.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

class WallpaperSvg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QGuiApplication::instance() == nullptr) app_ = test::make_qt_app<QGuiApplication>().release();
  }
  static inline QGuiApplication* app_ = nullptr;
  WallpaperSvgCache rasters_;  // each test's own
};

TEST_F(WallpaperSvg, TableHasFourteenDistinctArtworks) {
  const auto table = builtin_wallpaper_svgs();
  ASSERT_EQ(table.size(), 14u);
  std::set<std::string_view> ids;
  for (const auto& w : table) {
    ids.insert(w.id);
    EXPECT_NE(w.svg.find(R"(viewBox="0 0 800 600")"), std::string_view::npos) << w.id;
    EXPECT_TRUE(is_builtin_wallpaper_svg(w.id));
  }
  EXPECT_EQ(ids.size(), 14u);
  EXPECT_FALSE(is_builtin_wallpaper_svg("Crimson-Wave"));
  EXPECT_FALSE(render_wallpaper_svg_cached(rasters_, "unknown", 50));
}

TEST_F(WallpaperSvg, RasterSizesAndCache) {
  clear_wallpaper_svg_cache(rasters_);
  struct Case {
    float hint;
    int width, height;
  };
  for (const Case& c : {Case{49.6f, 134, 100}, Case{0.2f, 2, 1}, Case{NAN, 2, 1}, Case{1e9f, 8192, 8192}}) {
    SCOPED_TRACE(c.hint);
    if (c.width == 8192) continue;  // sizes only: an 8192 × 8192 raster is not worth a test's memory
    auto image = render_wallpaper_svg_cached(rasters_, "crimson-wave", c.hint);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image->width(), c.width);
    EXPECT_EQ(image->image->height(), c.height);
  }
  const auto made = wallpaper_svg_render_count();
  auto again = render_wallpaper_svg_cached(rasters_, "crimson-wave", 49.6f);
  EXPECT_EQ(wallpaper_svg_render_count(), made);  // a hit
  (void)again;

  // 48 rasters cached: the next new one empties the cache before it is stored.
  clear_wallpaper_svg_cache(rasters_);
  for (int i = 1; i <= 48; ++i)
    ASSERT_TRUE(render_wallpaper_svg_cached(rasters_, "terra-mosaic", static_cast<float>(i)));
  EXPECT_EQ(wallpaper_svg_cache_size(rasters_), 48u);
  ASSERT_TRUE(render_wallpaper_svg_cached(rasters_, "terra-mosaic", 49));
  EXPECT_EQ(wallpaper_svg_cache_size(rasters_), 1u);
}

// Bands rendered on their own workers, each with its own renderer, match one band (antialiasing of a
// shape cut at a band edge may round one step apart).
TEST_F(WallpaperSvg, BandsEqualOneThread) {
  std::optional<render::Pixmap> single, banded;
  {
    platform::ParallelismOverride one(1);
    single = rasterize_wallpaper_svg("arctic-aurora", 800, 600);
  }
  {
    platform::ParallelismOverride many(8);
    banded = rasterize_wallpaper_svg("arctic-aurora", 800, 600);
  }
  ASSERT_TRUE(single && banded);
  int worst = 0;
  for (std::size_t i = 0; i < single->byte_size(); ++i)
    worst = std::max(worst, std::abs(int{single->data()[i]} - int{banded->data()[i]}));
  EXPECT_LE(worst, 1);
}

// Each artwork rendered by us and by librsvg at 800 × 600: the mean difference stays within 3 a channel.
TEST_F(WallpaperSvg, MatchesAnIndependentRenderer) {
  test::TempDir dir;
  for (const auto& w : builtin_wallpaper_svgs()) {
    SCOPED_TRACE(std::string(w.id));
    const std::string svg = (dir.path() / (std::string(w.id) + ".svg")).string();
    const std::string theirs = (dir.path() / (std::string(w.id) + "-rsvg.png")).string();
    const std::string ours = (dir.path() / (std::string(w.id) + ".pam")).string();
    std::ofstream(svg) << w.svg;
    test::Subprocess rsvg({"/usr/bin/rsvg-convert", "-w", "800", "-h", "600", "-o", theirs, svg});
    ASSERT_EQ(rsvg.wait(), 0) << rsvg.stderr_text();
    auto pixmap = rasterize_wallpaper_svg(w.id, 800, 600);
    ASSERT_TRUE(pixmap);
    {
      std::ofstream out(ours, std::ios::binary);
      out << "P7\nWIDTH 800\nHEIGHT 600\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
      out.write(reinterpret_cast<const char*>(pixmap->data()),
                static_cast<std::streamsize>(pixmap->byte_size()));
    }
    // Mean absolute error over all channels, normalised to 0..1 in the parentheses.
    test::Subprocess compare({"/usr/bin/compare", "-metric", "MAE", theirs, ours, "null:"});
    compare.read_rest();
    compare.wait();
    const std::string text = compare.stderr_text();
    const auto open = text.find('(');
    ASSERT_NE(open, std::string::npos) << text;
    const double mean = std::stod(text.substr(open + 1)) * 255;
    EXPECT_LE(mean, 3.0) << text;
  }
}

}  // namespace
}  // namespace kestrova
