#include "daemon/print/print_layout.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// A 600-dpi printer whose printable area is `width` × `height` at the paper's corner, paper size unknown:
// the area keeps half an inch (300 pixels) from each edge.
PrinterMetrics printer_600(std::int32_t width, std::int32_t height) {
  return {width, height, 600, 600, 0, 0, 0, 0};
}

TEST(PrintLayout, SizeOnPaperFollowsTheImageResolution) {
  struct Case {
    const char* what;
    std::uint32_t image_width;
    double dpi;
    std::int32_t area_width;
    std::int32_t printed_width;
  } cases[] = {
      {"96 dpi, wider than the area: shrunk by 0.9", 800, 96, 4500, 4500},
      {"300 dpi prints at its physical size", 2480, 300, 6000, 4960},
      {"never enlarged", 100, 96, 6000, 625},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = place_image(printer_600(c.area_width + 600, 7000), c.image_width, 1000, c.dpi, c.dpi);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->area, (PrintArea{300, 300, c.area_width, 6400}));
    EXPECT_EQ(p->printed_width, c.printed_width);
    EXPECT_EQ(p->x, 300 + (c.area_width - c.printed_width) / 2);  // centred
  }
}

TEST(PrintLayout, AreaKeepsHalfAnInchFromThePaperEdges) {
  // Paper 5100 × 6600 with the printable area 100 pixels in from the left and top edges.
  PrinterMetrics m{4900, 6400, 600, 600, 5100, 6600, 100, 100};
  auto p = place_image(m, 10, 10, 96, 96);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->area, (PrintArea{200, 200, 4500, 6000}));
  // Margins that leave nothing: the whole printable area.
  auto tiny = place_image(printer_600(500, 500), 10, 10, 96, 96);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->area, (PrintArea{0, 0, 500, 500}));
}

TEST(PrintLayout, RefusesUnusableMetricsAndHeights) {
  EXPECT_FALSE(place_image(printer_600(0, 7000), 10, 10, 96, 96));
  EXPECT_FALSE(place_image({5000, 7000, 0, 600, 0, 0, 0, 0}, 10, 10, 96, 96));
  EXPECT_FALSE(place_image(printer_600(5000, 7000), 1, 4'000'000'000u, 96, 1));  // height beyond 32 bits
}

TEST(PrintLayout, TallImageSlicesCoverEverySourceRowOnce) {
  // 96 dpi, 1000 × 5000 pixels on 600 dpi: 6250 × 31250 natural, shrunk to the 4500-wide area.
  const std::uint32_t height = 5000;
  auto p = place_image(printer_600(5100, 7000), 1000, height, 96, 96);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->printed_height, 22500);
  EXPECT_EQ(p->page_count, 4);  // 6400 rows a page
  std::uint32_t next_row = 0;
  std::int32_t rows_on_paper = 0;
  for (std::int32_t page = 0; page < p->page_count; ++page) {
    SCOPED_TRACE(page);
    PageSlice s = page_slice(*p, height, page);
    EXPECT_EQ(s.first_row, next_row);
    EXPECT_GT(s.end_row, s.first_row);
    next_row = s.end_row;
    rows_on_paper += s.height;
  }
  EXPECT_EQ(next_row, height);
  EXPECT_EQ(rows_on_paper, p->printed_height);
  EXPECT_EQ(page_slice(*p, height, 3).height, 22500 - 3 * 6400);  // the last page only the remainder
}

TEST(PrintLayout, UnusableResolutionsFallBackTo96) {
  for (double dpi : {0.0, 0.5, 5000.0, double{NAN}, double{INFINITY}})
    EXPECT_EQ(usable_dpi(dpi), 96.0) << dpi;
  EXPECT_EQ(usable_dpi(1.0), 1.0);
  EXPECT_EQ(usable_dpi(1200.0), 1200.0);
}

std::vector<std::uint8_t> png_with_chunk(std::string_view type, std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](std::string_view t, const std::vector<std::uint8_t>& d) {
    std::uint32_t n = d.size();
    for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<std::uint8_t>(n >> shift));
    png.insert(png.end(), t.begin(), t.end());
    png.insert(png.end(), d.begin(), d.end());
    png.insert(png.end(), 4, 0);  // CRC, not checked here
  };
  chunk("IHDR", std::vector<std::uint8_t>(13, 0));
  chunk(type, data);
  chunk("IEND", {});
  return png;
}

TEST(PrintLayout, ResolutionFromThePngPhysChunk) {
  // 11811 pixels per metre is 300 dpi (299.9994).
  auto dpi = png_resolution_dpi(png_with_chunk("pHYs", {0, 0, 0x2E, 0x23, 0, 0, 0x0E, 0xC4, 1}));
  ASSERT_TRUE(dpi);
  EXPECT_NEAR(dpi->first, 300.0, 0.01);
  EXPECT_NEAR(dpi->second, 96.0, 0.1);
  EXPECT_FALSE(
      png_resolution_dpi(png_with_chunk("pHYs", {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 0})));  // aspect only
  EXPECT_FALSE(png_resolution_dpi(png_with_chunk("tEXt", {'a', 0, 'b'})));
}

TEST(PrintLayout, FlattensOntoWhite) {
  std::vector<std::uint8_t> bgra = {0,  0,  255, 128,  // half-transparent red
                                    10, 20, 30,  0,    // fully transparent
                                    10, 20, 30,  255};
  flatten_onto_white(bgra);
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{127, 127, 255, 255, 255, 255, 255, 255, 10, 20, 30, 255}));
}

}  // namespace
}  // namespace kestrova
