// The band-parallel PNG encoder, read back by decoders that are not ours: pngcheck checks every chunk,
// CRC and the zlib stream's Adler-32; ImageMagick gives back the pixels.

#include "platform/image/png_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using platform::PngChannels;
using platform::PngColour;
using platform::PngEnd;
using platform::PngFilter;
using platform::PngImageInfo;
using platform::PngSourceOrder;
using test::run_command;

// 4-byte pixels in `order`: noise, flat runs and a gradient, so bands meet both kinds of data; alpha
// varies unless the image is opaque.
std::vector<std::uint8_t> make_image(std::uint32_t w, std::uint32_t h, bool opaque, unsigned seed) {
  // The first factor is widened to size_t so that a large width times height times 4 does not wrap
  // in 32 bits.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // Tiles 13 pixels wide and 7 rows high take the three kinds in turn along both axes: (0, 0)
      // is noise, (13, 0) flat, (26, 0) gradient and (0, 7) flat. Flat tiles hold 10, 50 and 90 in
      // bytes 0 to 2; gradient sums past 255 wrap.
      const unsigned kind = (y / 7 + x / 13) % 3;
      for (int c = 0; c < 3; ++c) {
        p[c] = kind == 0   ? static_cast<std::uint8_t>(rng())
               : kind == 1 ? static_cast<std::uint8_t>(40 * c + 10)
                           : static_cast<std::uint8_t>(x + y * (c + 1));
      }
      // About a third of the varied pixels are fully opaque and the rest draw a second random
      // byte, in flat tiles too.
      p[3] = opaque ? 255 : static_cast<std::uint8_t>(rng() % 3 == 0 ? 255 : rng());
    }
  }
  return px;
}

// What the file must decode to: RGBA, alpha 255 when only RGB was stored.
std::vector<std::uint8_t> expected_rgba(const std::vector<std::uint8_t>& px, PngSourceOrder order,
                                        PngChannels channels) {
  std::vector<std::uint8_t> out(px);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    // Bytes 0 and 2 trade places, so 1, 2, 3, 4 becomes 3, 2, 1, 4; green and alpha sit at the
    // same offset in both orders.
    if (order == PngSourceOrder::Bgra) std::swap(out[i], out[i + 2]);
    if (channels == PngChannels::Rgb) out[i + 3] = 255;
  }
  return out;
}

// Runs the encoder between two callbacks: one lends it rows straight from px, the other appends
// its bytes to the file. A file that cannot be opened is an error before the encoder starts; after
// that the result is the encoder's own. px must hold width times height 4-byte pixels with no
// padding between rows.
std::expected<PngEnd, std::string> encode_to_file(platform::WorkerPool& pool, const PngImageInfo& info,
                                                  const std::vector<std::uint8_t>& px,
                                                  const std::string& path, PngFilter filter,
                                                  PngColour colour = PngColour::AsGiven, int level = 3) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::unexpected("cannot open " + path);
  const std::size_t stride = std::size_t{info.width} * 4;
  auto result = platform::encode_png(
      pool, info,
      [&](std::uint32_t first, std::uint32_t, std::uint8_t*) -> const std::uint8_t* {
        // Rows lie back to back, so a pointer to the band's first row is enough, and the buffer
        // passed as the third argument stays unused. At width 301 the stride is 1204 bytes and row
        // 10 starts at byte 12040.
        return px.data() + first * stride;
      },
      [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
        if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
          return std::unexpected("short write");
        return {};
      },
      platform::PngEncodeOptions{.level = level, .filter = filter, .colour = colour});
  std::fclose(f);
  return result;
}

// pngcheck passes the file and ImageMagick decodes it to exactly `px` (as RGBA, alpha 255 where it does
// not count); gives the IHDR's bit depth and colour type.
std::pair<int, int> check_round_trip(const std::string& path, const std::vector<std::uint8_t>& px,
                                     const PngImageInfo& info) {
  // The checks here are EXPECT and not ASSERT because GoogleTest's fatal assertions need a
  // function that returns void.
  auto check = run_command({"pngcheck", path});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // Raw 8-bit RGBA is asked for whatever the file stores, so grey, palette and RGB files all
  // compare as four bytes a pixel.
  auto decoded = run_command({"convert", path, "-depth", "8", "rgba:-"});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  const auto want = expected_rgba(px, info.order, info.channels);
  EXPECT_EQ(decoded.out.size(), want.size());
  // std::equal reads want.size() bytes from the decoder's output, so a shorter output must be kept
  // away from it or it would be read past its end.
  if (decoded.out.size() == want.size()) {
    EXPECT_TRUE(
        std::equal(want.begin(), want.end(), reinterpret_cast<const std::uint8_t*>(decoded.out.data())));
  }
  std::ifstream in(path, std::ios::binary);
  // The signature takes 8 bytes, the IHDR's length and type 4 each, and width and height 4 each:
  // 24 bytes, which puts the bit depth at offset 24 and the colour type at 25.
  char head[26] = {};
  in.read(head, sizeof head);
  return {head[24], head[25]};
}

// The colour stays at AsGiven, so the stored type must follow the requested channels even where
// the pixels would fit a smaller form.
TEST(PngEncoder, RoundTripsThroughOtherDecoders) {
  struct Case {
    std::uint32_t w, h;
    PngSourceOrder order;
    PngChannels channels;
    PngFilter filter;
  };
  const Case cases[] = {
      {1, 1, PngSourceOrder::Bgra, PngChannels::Rgb, PngFilter::Paeth},
      {7, 3, PngSourceOrder::Rgba, PngChannels::Rgba, PngFilter::Sub},
      {7, 3, PngSourceOrder::Bgra, PngChannels::Rgb, PngFilter::None},
      // Tall and thin: many bands, each with the rows before it as its dictionary.
      {1, 100000, PngSourceOrder::Bgra, PngChannels::Rgba, PngFilter::Up},
      {1, 100000, PngSourceOrder::Rgba, PngChannels::Rgb, PngFilter::Paeth},
      {3840, 2160, PngSourceOrder::Bgra, PngChannels::Rgb, PngFilter::Adaptive},
      {333, 777, PngSourceOrder::Bgra, PngChannels::Rgba, PngFilter::Paeth},
      {333, 777, PngSourceOrder::Rgba, PngChannels::Rgba, PngFilter::Average},
      {333, 777, PngSourceOrder::Bgra, PngChannels::Rgba, PngFilter::Adaptive},
      {1, 100000, PngSourceOrder::Bgra, PngChannels::Rgb, PngFilter::Adaptive},
  };
  test::TempDir dir;
  platform::WorkerPool pool(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " filter " +
                 std::to_string(static_cast<int>(c.filter)) +
                 (c.channels == PngChannels::Rgb ? " rgb" : " rgba"));
    // The seed depends on the size alone, 7 * 31 + 3 = 220 for 7x3, so a failing case meets the
    // same pixels on the next run.
    const auto px = make_image(c.w, c.h, c.channels == PngChannels::Rgb, c.w * 31 + c.h);
    const std::string path = (dir.path() / "image.png").string();
    auto written = encode_to_file(pool, PngImageInfo{c.w, c.h, c.order, c.channels}, px, path, c.filter);
    ASSERT_EQ(written, PngEnd::Written);
    if (c.h > 16000) {  // beyond Debian's ImageMagick policy (16K rows)
      auto check = run_command({"pngcheck", path});
      EXPECT_EQ(check.exit_code, 0) << check.out;
      continue;
    }
    // The file says what it was asked to hold: colour type 2 (RGB) or 6 (RGBA).
    EXPECT_EQ(check_round_trip(path, px, PngImageInfo{c.w, c.h, c.order, c.channels}).second,
              c.channels == PngChannels::Rgb ? 2 : 6);
  }
}

// Each kind of pixels takes the smallest form that holds it exactly. The pixel kinds sit in the rows of
// the last band only, or in its first, so the bands that looked like another form are encoded again.
TEST(PngEncoder, WritesTheSmallestFormThePixelsAllow) {
  enum class Where { Everywhere, FirstRows, LastRows };
  struct Case {
    const char* name;
    // An upper limit on what is stored: Rgba cases with opaque pixels still expect a type without
    // alpha, and Rgb cases ignore the fourth byte.
    PngChannels channels;
    // The pixel at (x, y) as R, G, B, A: a background from `base` and, in `where`, from `mark`.
    std::array<std::uint8_t, 4> (*base)(std::uint32_t x, std::uint32_t y);
    std::array<std::uint8_t, 4> (*mark)(std::uint32_t x, std::uint32_t y);
    Where where;
    // Both are the IHDR's values; colour type 0 is grey, 2 RGB, 3 palette, 4 grey with alpha and 6
    // RGBA.
    int depth, colour_type;
  };
  using Px = std::array<std::uint8_t, 4>;
  auto paper = [](std::uint32_t, std::uint32_t) { return Px{255, 255, 255, 255}; };
  // Roughly one pixel in five is black: (0, 0) gives 0 and (1, 1) gives 10, both multiples of 5,
  // while (1, 0) gives 7 and stays white.
  auto ink = [](std::uint32_t x, std::uint32_t y) {
    return (x * 7 + y * 3) % 5 == 0 ? Px{0, 0, 0, 255} : Px{255, 255, 255, 255};
  };
  // The sum wraps at 256 and a row is 301 pixels wide, so a single row already holds all 256 greys
  // and needs 8 bits.
  auto grey_ramp = [](std::uint32_t x, std::uint32_t y) {
    const auto v = static_cast<std::uint8_t>(x + y);
    return Px{v, v, v, 255};
  };
  // Grey and alpha run at different rates, which gives far more than 256 pairs, so no palette can
  // hold them and grey with alpha is the smallest form left.
  auto grey_fade = [](std::uint32_t x, std::uint32_t y) {
    const auto v = static_cast<std::uint8_t>(x * 3 + y);
    return Px{v, v, v, static_cast<std::uint8_t>(x + y * 5)};
  };
  // The levels 0, 85, 170 and 255 are exactly what 2-bit grey samples expand to, so no palette is
  // needed.
  auto four_levels = [](std::uint32_t x, std::uint32_t y) {
    const auto v = static_cast<std::uint8_t>((x + y) % 4 * 85);
    return Px{v, v, v, 255};
  };
  // None of these greys is a multiple of 17 or 85, so 4-bit and 2-bit grey samples cannot hold
  // them exactly; a palette of three entries can, with 2-bit indices.
  auto three_odd_greys = [](std::uint32_t x, std::uint32_t y) {
    const auto v = static_cast<std::uint8_t>(std::array{10, 100, 201}[(x + y) % 3]);
    return Px{v, v, v, 255};
  };
  auto ui = [](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t i = static_cast<std::uint8_t>((x / 3 + y / 5) % 200);
    return Px{i, static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2), 255};
  };
  // Every third entry is clear but keeps its own colour, such as 0, 255, 9 for i = 0. The round
  // trip compares all four bytes, so the palette may not merge clear pixels into one entry.
  auto ui_translucent = [](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t i = static_cast<std::uint8_t>((x / 3 + y / 5) % 200);
    return Px{i, static_cast<std::uint8_t>(255 - i), 9, static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 255)};
  };
  // 257 colours: one more than a palette holds.
  auto colours_257 = [](std::uint32_t x, std::uint32_t y) {
    // The second channel is 1 for i = 256 alone, which keeps that colour (0, 1, 7) apart from i =
    // 0 (0, 0, 7).
    const std::uint32_t i = (x + y * 40) % 257;
    return Px{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7, 255};
  };
  auto photo = [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u);
    return Px{static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16),
              static_cast<std::uint8_t>(x), 255};
  };
  auto photo_alpha = [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u);
    return Px{static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16),
              static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(h >> 24)};
  };
  // Added to black and white this makes three colours, which fit a 2-bit palette; added to the 256
  // greys of the ramp it makes 257, which forces RGB.
  auto red = [](std::uint32_t, std::uint32_t) { return Px{200, 0, 0, 255}; };
  // Black, white and clear fit a palette of three. The ramp's 256 greys plus clear are 257 pairs
  // of grey and alpha, one too many for a palette, so that case expects type 4.
  auto clear = [](std::uint32_t, std::uint32_t) { return Px{0, 0, 0, 0}; };
  const Case cases[] = {
      {"black on white", PngChannels::Rgb, paper, ink, Where::Everywhere, 1, 0},
      {"four grey levels", PngChannels::Rgba, four_levels, four_levels, Where::Everywhere, 2, 0},
      {"all grey", PngChannels::Rgb, paper, grey_ramp, Where::Everywhere, 8, 0},
      {"grey, ramp at the end", PngChannels::Rgb, paper, grey_ramp, Where::LastRows, 8, 0},
      {"three odd greys", PngChannels::Rgb, three_odd_greys, three_odd_greys, Where::Everywhere, 2, 3},
      {"text, one red row", PngChannels::Rgba, ink, red, Where::LastRows, 2, 3},
      {"grey ramp, one red row", PngChannels::Rgb, grey_ramp, red, Where::LastRows, 8, 2},
      {"200 colours", PngChannels::Rgb, ui, ui, Where::Everywhere, 8, 3},
      {"200 colours, some clear", PngChannels::Rgba, ui_translucent, ui_translucent, Where::Everywhere, 8, 3},
      {"text, clear first rows", PngChannels::Rgba, ink, clear, Where::FirstRows, 2, 3},
      {"grey ramp, clear first rows", PngChannels::Rgba, grey_ramp, clear, Where::FirstRows, 8, 4},
      {"grey with alpha", PngChannels::Rgba, grey_fade, grey_fade, Where::Everywhere, 8, 4},
      {"257 colours", PngChannels::Rgb, colours_257, colours_257, Where::Everywhere, 8, 2},
      {"full colour", PngChannels::Rgba, photo, photo, Where::Everywhere, 8, 2},
      {"text, photo at the end", PngChannels::Rgb, paper, photo, Where::LastRows, 8, 2},
      {"alpha ignored", PngChannels::Rgb, photo_alpha, photo_alpha, Where::Everywhere, 8, 2},
      {"full colour with alpha", PngChannels::Rgba, photo_alpha, photo_alpha, Where::Everywhere, 8, 6},
      {"photo, clear last rows", PngChannels::Rgba, photo, clear, Where::LastRows, 8, 6},
      {"photo, clear first rows", PngChannels::Rgba, photo, clear, Where::FirstRows, 8, 6},
  };
  test::TempDir dir;
  platform::WorkerPool pool(4);
  for (const Case& c : cases) {
    for (const PngSourceOrder order : {PngSourceOrder::Bgra, PngSourceOrder::Rgba}) {
      SCOPED_TRACE(std::string(c.name) + (order == PngSourceOrder::Bgra ? " bgra" : " rgba"));
      // Many small bands: 301 pixels wide (odd for the packed bit depths), 700 rows.
      const PngImageInfo info{301, 700, order, c.channels};
      // At 1 bit a row of 301 pixels fills 37 bytes and 5 bits, and at 2 bits 75 bytes and one
      // more pixel, so packed rows end in a partly used byte.
      std::vector<std::uint8_t> px(std::size_t{info.width} * info.height * 4);
      for (std::uint32_t y = 0; y < info.height; ++y) {
        // With 700 rows the marks fall in rows 0 to 2 or 697 to 699.
        const bool marked = c.where == Where::Everywhere || (c.where == Where::FirstRows && y < 3) ||
                            (c.where == Where::LastRows && y >= info.height - 3);
        for (std::uint32_t x = 0; x < info.width; ++x) {
          const Px p = marked ? c.mark(x, y) : c.base(x, y);
          std::uint8_t* out = &px[(std::size_t{y} * info.width + x) * 4];
          // The pattern functions give R, G, B, A, so for Bgra the red 200, 0, 0, 255 is stored as
          // 0, 0, 200, 255. Both orders must lead to the same form.
          out[0] = p[order == PngSourceOrder::Bgra ? 2 : 0];
          out[1] = p[1];
          out[2] = p[order == PngSourceOrder::Bgra ? 0 : 2];
          out[3] = p[3];
        }
      }
      const std::string path = (dir.path() / "smallest.png").string();
      ASSERT_EQ(encode_to_file(pool, info, px, path, PngFilter::Adaptive, PngColour::Smallest),
                PngEnd::Written);
      const auto [depth, colour_type] = check_round_trip(path, px, info);
      EXPECT_EQ(colour_type, c.colour_type);
      EXPECT_EQ(depth, c.depth);
    }
  }
}

// Full-colour pictures at the default options come out at most 1.05 times ImageMagick's default file of
// the same pixels and decode back to them: a grainy photo, a photo beside a flat window (its bands switch
// between photo and drawn rows) and a busy pattern that repeats (dense bytes that are drawn after all).
TEST(PngEncoder, FullColourPicturesAreAsSmallAsImageMagicksFiles) {
  using Px = std::array<std::uint8_t, 3>;
  struct Case {
    const char* name;
    Px (*pixel)(std::uint32_t x, std::uint32_t y, std::mt19937& grain);
  };
  // Static storage lets the window case call this without capturing it; a capture would stop that
  // lambda from converting to the function pointer in Case.
  static auto photo = [](std::uint32_t x, std::uint32_t y, std::mt19937& grain) {
    const double u = x / 97.0, v = y / 61.0;
    Px p;
    for (int c = 0; c < 3; ++c) {
      // The waves stay within 128 plus or minus 90, that is 38 to 218, and the grain below adds -6
      // to 6, so values run from 32 to 224 at the widest.
      const double smooth = 128 + 60 * std::sin(u + c) * std::cos(v - c) + 30 * std::sin((u + v) * 0.7);
      p[c] = static_cast<std::uint8_t>(std::clamp(smooth + static_cast<int>(grain() % 13) - 6.0, 0.0, 255.0));
    }
    return p;
  };
  const Case cases[] = {
      {"grainy photo", photo},
      {"photo beside a window",
       [](std::uint32_t x, std::uint32_t y, std::mt19937& grain) {
         // Below row 80 one row holds 420 photo pixels followed by 380 drawn ones, while the rows
         // above are drawn across the full width.
         if (x < 420 && y > 80) return photo(x, y, grain);
         // Ink covers 11 of every 18 rows and 4 of every 11 pixels along them. It is tested before
         // the background, so it also appears on the bar in the top 40 rows.
         const bool ink = x > 460 && y % 18 < 11 && (x * 7 + y * 3) % 11 < 4;
         return ink ? Px{35, 38, 39} : y < 40 ? Px{43, 87, 154} : Px{239, 240, 241};
       }},
      {"repeating busy pattern",
       [](std::uint32_t x, std::uint32_t y, std::mt19937&) {
         // The hash sees only x % 48 and y % 32, so the tile comes back every 48 pixels, or 144
         // bytes of RGB, and every 32 rows.
         const std::uint32_t h = ((x % 48) * 2654435761u) ^ ((y % 32) * 40503u);
         return Px{static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16),
                   static_cast<std::uint8_t>(h >> 24)};
       }},
  };
  test::TempDir dir;
  platform::WorkerPool pool(4);
  const PngImageInfo info{800, 600, PngSourceOrder::Rgba, PngChannels::Rgb};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh generator for each case keeps its grain independent of the cases before it.
    std::mt19937 grain(7);
    // The fill sets alpha to 255, since the loop copies just three bytes into each pixel; the same
    // three go to rgb, so both encoders get equal pictures.
    std::vector<std::uint8_t> px(std::size_t{info.width} * info.height * 4, 255);
    std::string rgb;
    for (std::uint32_t y = 0; y < info.height; ++y) {
      for (std::uint32_t x = 0; x < info.width; ++x) {
        const Px p = c.pixel(x, y, grain);
        std::copy(p.begin(), p.end(), &px[(std::size_t{y} * info.width + x) * 4]);
        rgb.append(p.begin(), p.end());
      }
    }
    const auto ours = dir.path() / "ours.png", raw = dir.path() / "pixels.rgb",
               magick = dir.path() / "magick.png";
    // The level is taken from default-constructed options and not from the helper's own default of
    // 3, so the size limit applies to what callers get when they choose nothing.
    ASSERT_EQ(encode_to_file(pool, info, px, ours.string(), PngFilter::Adaptive, PngColour::Smallest,
                             platform::PngEncodeOptions{}.level),
              PngEnd::Written);
    EXPECT_EQ(check_round_trip(ours.string(), px, info).second, 2);  // RGB
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before convert reads it.
    std::ofstream(raw, std::ios::binary) << rgb;
    // Raw RGB has no header, so the size and depth must be given here, and 800x600 has to stay in
    // step with info.
    ASSERT_EQ(
        run_command({"convert", "-size", "800x600", "-depth", "8", "rgb:" + raw.string(), magick.string()})
            .exit_code,
        0);
    const double ratio = static_cast<double>(std::filesystem::file_size(ours)) /
                         static_cast<double>(std::filesystem::file_size(magick));
    EXPECT_LE(ratio, 1.05);
  }
}

TEST(PngEncoder, CancelAndFailuresEndTheEncoding) {
  platform::WorkerPool pool(4);
  // A row is 64 * 4 = 256 bytes, the step both readers below use; changing the width means
  // changing it there too.
  const PngImageInfo info{64, 5000, PngSourceOrder::Bgra, PngChannels::Rgb};
  const auto px = make_image(info.width, info.height, true, 5);
  std::size_t written = 0;
  auto count = [&](std::span<const std::uint8_t> b) -> std::expected<void, std::string> {
    written += b.size();
    return {};
  };
  // A reader that cancels at row 3000: the bands before it may be written, never the end.
  auto cancelling = [&](std::uint32_t first, std::uint32_t n, std::uint8_t*) -> const std::uint8_t* {
    // A null pointer is how a reader cancels. A band of rows 2900 to 3099 would be refused whole,
    // because it ends past row 3000.
    return first + n > 3000 ? nullptr : px.data() + first * 256;
  };
  EXPECT_EQ(platform::encode_png(pool, info, cancelling, count), PngEnd::Cancelled);
  // The limit is 640,000 bytes. As filtered RGB, the 3000 rows that can be read come to 3000 * 193
  // = 579,000 bytes, so the bound holds even if they hardly compress.
  EXPECT_LT(written, px.size() / 2);

  auto whole = [&](std::uint32_t first, std::uint32_t, std::uint8_t*) -> const std::uint8_t* {
    return px.data() + first * 256;
  };
  std::size_t budget = 100;
  // A write larger than what is left is refused whole and takes nothing from the budget: after 60
  // bytes, a write of 50 fails with 40 left.
  auto full_disk = [&](std::span<const std::uint8_t> b) -> std::expected<void, std::string> {
    if (b.size() > budget) return std::unexpected("No space left on device");
    budget -= b.size();
    return {};
  };
  EXPECT_EQ(platform::encode_png(pool, info, whole, full_disk).error(), "No space left on device");
  EXPECT_EQ(platform::encode_png(pool, PngImageInfo{0, 5}, whole, count).error(), "The image has no pixels");
  // 1u << 31 is one more than the largest height PNG allows, 2^31 - 1. The reader has just 5000
  // rows behind it, so the size must be refused before rows are read.
  EXPECT_EQ(platform::encode_png(pool, PngImageInfo{1, 1u << 31}, whole, count).error(),
            "The image is too large for PNG");
}

// Each row takes the filter that predicts it: a horizontal gradient takes Sub, a row that repeats the
// one above takes Up. The filter bytes are read from the decompressed stream by Python's zlib.
TEST(PngEncoder, AdaptiveFilterPicksEachRowsPredictor) {
  const std::uint32_t w = 256, h = 64;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // Rows 0-31: the gradient; rows 32-63: rows 31's noise-like pattern, repeated.
      const std::uint32_t pattern = (x * 2654435761u) >> 24;
      // In the gradient each pixel is its left neighbour plus 1, so Sub leaves small differences;
      // Up does as well from row 1 on, which is why rows 1 to 31 are not checked below.
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(y < 32 ? x + y : pattern);
      p[3] = 255;
    }
  }
  test::TempDir dir;
  platform::WorkerPool pool(2);
  const PngImageInfo info{w, h, PngSourceOrder::Bgra, PngChannels::Rgb};
  const auto path = dir.path() / "adaptive.png";
  // Leaving the colour at AsGiven matters: these pixels are all grey, and a smaller form would
  // break the script's row length of 256 * 3 + 1 = 769 bytes.
  ASSERT_EQ(encode_to_file(pool, info, px, path.string(), PngFilter::Adaptive), PngEnd::Written);
  // Skips the 8-byte signature, then steps over chunks of 12 + n bytes (length, type, data, CRC)
  // and joins the IDAT data, which is one zlib stream however it is split. The first byte of each
  // row is its filter; 256 and 64 repeat w and h.
  const std::string script =
      "import sys, zlib, struct\n"
      "d = open(sys.argv[1], 'rb').read()[8:]\n"
      "idat = b''\n"
      "while d:\n"
      "    n, t = struct.unpack('>I4s', d[:8]); idat += d[8:8 + n] if t == b'IDAT' else b''; d = d[12 + n:]\n"
      "raw = zlib.decompress(idat)\n"
      "print(''.join(str(raw[r * (256 * 3 + 1)]) for r in range(64)))\n";
  auto read = run_command({"python3", "-c", script, path.string()});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // Row 0 has no row above, so Sub; rows 33-63 repeat the row above, so Up.
  ASSERT_EQ(read.out.size(), 65u) << read.out;
  EXPECT_EQ(read.out[0], '1');
  // Row 32 is left out because the row above it is still gradient. The length check before this
  // allows for 64 digits and a newline.
  EXPECT_EQ(read.out.substr(33, 31), std::string(31, '2')) << read.out;
}

TEST(PngEncoder, AllOpaqueLooksAtEveryAlphaByte) {
  // The last pixel's alpha is byte 4003, the end of the buffer, and 1001 is odd, so a loop that
  // takes pixels in even groups must still look at the one left over.
  std::vector<std::uint8_t> px(4 * 1001, 255);
  EXPECT_TRUE(platform::all_opaque(px.data(), 1001));
  px[4 * 1000 + 3] = 254;
  EXPECT_FALSE(platform::all_opaque(px.data(), 1001));
  px[4 * 1000 + 3] = 255;
  px[4 * 1000 + 2] = 0;  // colour bytes do not count
  EXPECT_TRUE(platform::all_opaque(px.data(), 1001));
}

}  // namespace
}  // namespace kestrova
