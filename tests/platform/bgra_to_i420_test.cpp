#include "platform/media/bgra_to_i420.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kestrova::platform {
namespace {

struct Colour {
  std::uint8_t r, g, b;
  int y, u, v;  // BT.601 limited range
};

// A frame of 4 x 2 blocks of 2 x 2 pixels, one colour each, with padding at the end of every row of
// every plane: each block's Y, U and V are the standard values, and nothing outside the planes is written.
TEST(BgraToI420, StandardColoursPerBlockAndStrides) {
  const std::array<Colour, 8> colours{{{0, 0, 0, 16, 128, 128},
                                       {255, 255, 255, 235, 128, 128},
                                       {255, 0, 0, 82, 90, 240},
                                       {0, 255, 0, 145, 54, 34},
                                       {0, 0, 255, 41, 240, 110},
                                       {128, 128, 128, 126, 128, 128},
                                       {255, 255, 0, 210, 16, 146},
                                       {0, 255, 255, 170, 166, 16}}};
  const std::uint32_t width = 8, height = 4;
  const std::size_t stride = width * 4 + 12;
  std::vector<std::uint8_t> bgra(stride * height, 0xee);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Colour& c = colours[(y / 2) * 4 + x / 2];
      std::uint8_t* p = &bgra[y * stride + x * 4];
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0x5a;
    }
  }
  const std::size_t ys = width + 3, cs = width / 2 + 5;
  std::vector<std::uint8_t> y_plane(ys * height, 0xaa), u_plane(cs * height / 2, 0xaa),
      v_plane(cs * height / 2, 0xaa);
  convert_bgra_to_i420(bgra.data(), stride, width, height,
                       {y_plane.data(), ys, u_plane.data(), cs, v_plane.data(), cs});
  for (std::uint32_t by = 0; by < 2; ++by) {
    for (std::uint32_t bx = 0; bx < 4; ++bx) {
      const Colour& c = colours[by * 4 + bx];
      for (std::uint32_t dy = 0; dy < 2; ++dy)
        for (std::uint32_t dx = 0; dx < 2; ++dx)
          EXPECT_NEAR(y_plane[(by * 2 + dy) * ys + bx * 2 + dx], c.y, 1) << by * 4 + bx;
      EXPECT_NEAR(u_plane[by * cs + bx], c.u, 1) << by * 4 + bx;
      EXPECT_NEAR(v_plane[by * cs + bx], c.v, 1) << by * 4 + bx;
    }
  }
  for (std::uint32_t row = 0; row < height; ++row)
    for (std::size_t x = width; x < ys; ++x) EXPECT_EQ(y_plane[row * ys + x], 0xaa);
  for (std::uint32_t row = 0; row < height / 2; ++row) {
    for (std::size_t x = width / 2; x < cs; ++x) {
      EXPECT_EQ(u_plane[row * cs + x], 0xaa);
      EXPECT_EQ(v_plane[row * cs + x], 0xaa);
    }
  }
}

// Chroma is the mean of its block: black and white pixels mixed in one block give grey chroma, and a
// block half red, half blue the mean of their U and V.
TEST(BgraToI420, ChromaAveragesItsBlock) {
  const std::uint32_t width = 2, height = 2;
  auto convert = [&](std::array<std::array<std::uint8_t, 3>, 4> rgb) {
    std::vector<std::uint8_t> bgra(width * height * 4);
    for (std::size_t i = 0; i < 4; ++i) {
      bgra[i * 4] = rgb[i][2], bgra[i * 4 + 1] = rgb[i][1], bgra[i * 4 + 2] = rgb[i][0];
    }
    std::array<std::uint8_t, 4> y{};
    std::uint8_t u = 0, v = 0;
    convert_bgra_to_i420(bgra.data(), width * 4, width, height, {y.data(), 2, &u, 1, &v, 1});
    return std::array<int, 2>{u, v};
  };
  EXPECT_EQ(convert({{{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}}}),
            (std::array<int, 2>{128, 128}));
  auto mixed = convert({{{255, 0, 0}, {0, 0, 255}, {255, 0, 0}, {0, 0, 255}}});
  EXPECT_NEAR(mixed[0], (90 + 240) / 2, 1);
  EXPECT_NEAR(mixed[1], (240 + 110) / 2, 1);
}

// RGBA pixels convert to the bytes their BGRA twins give, on a frame wide enough for the vector path.
TEST(BgraToI420, RgbaGivesTheSamePlanesAsBgra) {
  const std::uint32_t width = 70, height = 6;
  std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4), rgba(bgra.size());
  for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    rgba[i] = bgra[i + 2], rgba[i + 1] = bgra[i + 1], rgba[i + 2] = bgra[i], rgba[i + 3] = bgra[i + 3];
  }
  auto planes = [&](const std::vector<std::uint8_t>& pixels, auto convert) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 3 / 2);
    std::uint8_t* u = out.data() + width * height;
    convert(pixels.data(), width * 4, width, height,
            I420Planes{out.data(), width, u, width / 2, u + width * height / 4, width / 2});
    return out;
  };
  EXPECT_EQ(planes(rgba, convert_rgba_to_i420), planes(bgra, convert_bgra_to_i420));
}

// Every byte of every plane is the formula's (luma (66 R + 129 G + 25 B + 4224) >> 8, chroma from the
// block's sums >> 10) on random pixels, at widths around the 32-pixel step of the vector path, for both byte
// orders and for premultiplied pixels that are all opaque.
TEST(BgraToI420, EveryByteIsTheFormulasAtEveryWidth) {
  std::uint32_t seed = 7;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (const std::uint32_t width : {2u, 30u, 32u, 34u, 64u, 96u, 130u}) {
    SCOPED_TRACE(width);
    const std::uint32_t height = 4;
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4), bgra(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = next(), rgba[i + 1] = next(), rgba[i + 2] = next(), rgba[i + 3] = 255;
      bgra[i] = rgba[i + 2], bgra[i + 1] = rgba[i + 1], bgra[i + 2] = rgba[i], bgra[i + 3] = 255;
    }
    const std::size_t cw = width / 2;
    std::vector<std::uint8_t> expected(std::size_t{width} * height + 2 * cw * (height / 2));
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
        expected[std::size_t{y} * width + x] =
            static_cast<std::uint8_t>((66 * p[0] + 129 * p[1] + 25 * p[2] + 0x1080) >> 8);
      }
    }
    for (std::uint32_t by = 0; by < height / 2; ++by) {
      for (std::uint32_t bx = 0; bx < cw; ++bx) {
        int sum[3] = {0, 0, 0};
        for (std::uint32_t dy = 0; dy < 2; ++dy)
          for (std::uint32_t dx = 0; dx < 2; ++dx)
            for (int c = 0; c < 3; ++c)
              sum[c] += rgba[((std::size_t{by} * 2 + dy) * width + bx * 2 + dx) * 4 + c];
        const std::size_t at = std::size_t{width} * height + by * cw + bx;
        expected[at] = static_cast<std::uint8_t>((112 * sum[2] - 74 * sum[1] - 38 * sum[0] + 0x20200) >> 10);
        expected[at + cw * (height / 2)] =
            static_cast<std::uint8_t>((112 * sum[0] - 94 * sum[1] - 18 * sum[2] + 0x20200) >> 10);
      }
    }
    auto planes = [&](const std::vector<std::uint8_t>& pixels, auto convert) {
      std::vector<std::uint8_t> out(expected.size(), 0xaa);
      std::uint8_t* u = out.data() + std::size_t{width} * height;
      convert(pixels.data(), std::size_t{width} * 4, width, height,
              I420Planes{out.data(), width, u, cw, u + cw * (height / 2), cw});
      return out;
    };
    EXPECT_EQ(planes(rgba, convert_rgba_to_i420), expected);
    EXPECT_EQ(planes(bgra, convert_bgra_to_i420), expected);
    const auto never = [](std::uint8_t*, std::size_t) { ADD_FAILURE() << "an opaque pair straightened"; };
    EXPECT_EQ(planes(rgba,
                     [&](const std::uint8_t* p, std::size_t stride, std::uint32_t w, std::uint32_t h,
                         const I420Planes& out) {
                       convert_premultiplied_rgba_to_i420(p, stride, w, h, out, never);
                     }),
              expected);
  }
}

}  // namespace
}  // namespace kestrova::platform
