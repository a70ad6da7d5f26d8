// The raster pipeline at 4K: 200 mixed marks split by kind, the box blur at two sigmas, and 24-megapixel
// JPEG and PNG decoding against the bare library loops. Worker counts follow the CPU affinity: run under
// `taskset -c 0` for one core and `taskset -c 0-3` for four.
#include <png.h>

#include <jpeglib.h>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/render/annotations.h"
#include "app/render/blur.h"
#include "app/render/images.h"
#include "app/render/text.h"

namespace kestrova::render {
namespace {

using A = Annotation;
constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

// Fills each pixel from its coordinates, keeping only the low byte, so x = 300 stores 44 and the
// pattern repeats every 256 pixels. Alpha is 255 everywhere, so marks land on an opaque picture.
Canvas background() {
  Canvas c = *Canvas::create(kWidth, kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = c.pixmap().row(y);
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      row[x * 4] = static_cast<std::uint8_t>(x);
      row[x * 4 + 1] = static_cast<std::uint8_t>(y);
      row[x * 4 + 2] = static_cast<std::uint8_t>(x ^ y);
      row[x * 4 + 3] = 255;
    }
  }
  return c;
}

// 200 marks: 20 labels, 10 redactions, the rest shapes and strokes, in a fixed random layout.
std::vector<A> mixed_marks() {
  // The fixed seed gives the same marks on each call. Braced initialisers draw from the generator
  // left to right, so adding, removing or moving one draw shifts every mark after it and changes
  // the workload.
  std::mt19937 rng(3);
  // Sizes reach 300, so a mark at the largest x still ends by 3840, while a 300-high one near y =
  // 1960 runs past the bottom edge.
  std::uniform_real_distribution<double> x(0, kWidth - 300), y(0, kHeight - 200), d(20, 300);
  std::vector<A> marks;
  const char* styles[] = {"blur", "pixelate", "blackout"};
  // The styles take turns: four blur, three pixelate, three blackout. Being first in the list, the
  // redactions come before the marks that could overlap them.
  for (int i = 0; i < 10; ++i)
    marks.push_back(A::Redact{"r", x(rng), y(rng), d(rng), d(rng), styles[i % 3], 5});
  for (int i = 0; i < 20; ++i) {
    marks.push_back(A::Text{"t",
                            x(rng),
                            y(rng),
                            "Label number " + std::to_string(i),
                            28,
                            "#FFFFFF",
                            "sans",
                            "rgba(0, 0, 0, 0.75)",
                            {},
                            Offset{8, 4},
                            4.0,
                            {}});
  }
  // Thirty marks exist by now, so this runs 170 times. As 170 = 24 × 7 + 2, pens and highlights
  // get 25 marks each and the other five kinds 24.
  for (int i = 0; marks.size() < 200; ++i) {
    const double x0 = x(rng), y0 = y(rng);
    switch (i % 7) {
      case 0: {
        std::vector<double> points;
        // Sixty points 4 pixels apart make a stroke 236 pixels wide, waving 30 pixels either side
        // of y0.
        for (int k = 0; k < 60; ++k) points.insert(points.end(), {x0 + k * 4, y0 + 30 * std::sin(k / 5.0)});
        marks.push_back(A::Pen{"p", std::move(points), "#FF3B30", 6});
        break;
      }
      case 1:
        marks.push_back(A::Highlight{"h", {x0, y0, x0 + d(rng), y0}, "#FFEB3B", 0.5, 24});
        break;
      case 2:
        marks.push_back(A::Rectangle{"b", x0, y0, d(rng), d(rng), "#1E88E5", 4, std::string("#1E88E533")});
        break;
      case 3:
        marks.push_back(A::Circle{"c", x0, y0, d(rng) / 2, "#43A047", 4, {}});
        break;
      case 4:
        marks.push_back(A::Line{"l", {x0, y0, x0 + d(rng), y0 + d(rng)}, "#6D4C41", 4});
        break;
      case 5:
        marks.push_back(A::Arrow{"a", {x0, y0, x0 + d(rng), y0 + d(rng)}, "#8E24AA", 4, "curved", {}});
        break;
      default:
        marks.push_back(A::Number{"n", x0, y0, double(i), std::to_string(i), "#FF3B30", "medium"});
    }
  }
  return marks;
}

// Args: the kind index to draw alone (-1: all 200 marks in order), and whether the canvas casts a shadow.
void BM_MixedMarks4K(benchmark::State& state) {
  Canvas canvas = background();
  if (state.range(1) != 0) canvas.shadow = CanvasShadow{{0, 0, 0, 0.3f}, 6, 2, 3};
  std::vector<A> marks;
  // Filtering keeps the list's order, so a run of one kind draws the same marks, at the same
  // places, as the full run does.
  for (A& m : mixed_marks()) {
    if (state.range(0) < 0 || static_cast<std::int64_t>(m.kind()) == state.range(0))
      marks.push_back(std::move(m));
  }
  (void)measure_text("warm", "sans", 12, false);  // the font set loads once per process
  // The canvas is not reset between iterations: each pass draws over the pixels the last one left,
  // and no copying enters the timing.
  for (auto _ : state) {
    for (const A& m : marks) render_annotation(canvas, m);
    benchmark::ClobberMemory();
  }
  // Reading the first mark needs a non-empty list, so a kind registered below must be one that
  // mixed_marks() produces.
  state.SetLabel(state.range(0) < 0 ? "all 200"
                                    : std::string(annotation_tag(marks.front().kind())) + " x" +
                                          std::to_string(marks.size()));
}
BENCHMARK(BM_MixedMarks4K)
    ->ArgsProduct({{-1, 0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}})
    ->ArgNames({"kind", "shadow"})
    ->Unit(benchmark::kMillisecond);

void BM_BlurCanvas4K(benchmark::State& state) {
  Canvas canvas = background();
  const auto sigma = static_cast<float>(state.range(0));
  // The background is built once, outside the timing, and each iteration passes on the same pixmap
  // rather than a fresh one.
  for (auto _ : state) {
    blur_canvas(canvas.pixmap(), sigma);
    benchmark::ClobberMemory();
  }
  state.SetLabel("sigma " + std::to_string(state.range(0)));
}
BENCHMARK(BM_BlurCanvas4K)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

// A 6000 × 4000 picture with detail everywhere, encoded once by the bare libraries.
constexpr std::uint32_t kPhotoW = 6000, kPhotoH = 4000;

// Rows are packed with no padding, 72,000,000 bytes in all, and both encoders below rely on that.
// At x = 100, y = 50 red is 14 ^ 10 = 4 and green is 5000 / 97 = 51; blue is noise from 0 to 31.
std::vector<std::uint8_t> photo_rgb() {
  std::vector<std::uint8_t> rgb(std::size_t{kPhotoW} * kPhotoH * 3);
  std::mt19937 rng(8);
  for (std::uint32_t y = 0; y < kPhotoH; ++y)
    for (std::uint32_t x = 0; x < kPhotoW; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{y} * kPhotoW + x) * 3];
      p[0] = static_cast<std::uint8_t>((x / 7) ^ (y / 5));
      p[1] = static_cast<std::uint8_t>(x * y / 97);
      p[2] = static_cast<std::uint8_t>(rng() & 31);
    }
  return rgb;
}

// The first call encodes and later calls return the same bytes, so the decoder and the bare loop
// work on identical input. Callers fetch it before their timed loop to keep the encoding out of
// the figure.
const std::vector<std::uint8_t>& jpeg_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto rgb = photo_rgb();
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The standard handler ends the process on a fatal error, which is why the calls after it have
    // no checks.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer makes libjpeg allocate its own. The pointer and size are final only after
    // jpeg_finish_compress, and the buffer stays the caller's to free, as jpeg_destroy_compress
    // leaves it alone.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kPhotoW;
    c.image_height = kPhotoH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(&rgb[std::size_t{c.next_scanline} * kPhotoW * 3]);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> result(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return result;
  }();
  return bytes;
}

const std::vector<std::uint8_t>& png_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto rgb = photo_rgb();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kPhotoW;
    image.height = kPhotoH;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Without a buffer this only works out the size; the second call writes the file. A row stride
    // of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<std::uint8_t> result(size);
    png_image_write_to_memory(&image, result.data(), &size, 0, rgb.data(), 0, nullptr);
    result.resize(size);
    return result;
  }();
  return bytes;
}

void BM_Decode24MP(benchmark::State& state) {
  const auto& bytes = state.range(0) == 0 ? jpeg_bytes() : png_bytes();
  for (auto _ : state) {
    auto image = decode_image_from_memory(bytes);
    if (!image) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel(state.range(0) == 0 ? "jpeg" : "png");
}
BENCHMARK(BM_Decode24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bare library loops the decoder is held to: RGBA out, no budget checks, no colour profile.
void BM_BareLibjpeg24MP(benchmark::State& state) {
  const auto& bytes = jpeg_bytes();
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), bytes.size());
    jpeg_read_header(&d, TRUE);
    // This has to sit between jpeg_read_header, which picks a default output space, and
    // jpeg_start_decompress, which fixes it along with output_width and output_height.
    d.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    // Allocating and zeroing these 96,000,000 bytes is part of the timed work.
    std::vector<std::uint8_t> out(std::size_t{d.output_width} * d.output_height * 4);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &out[std::size_t{d.output_scanline} * d.output_width * 4];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareLibjpeg24MP)->Unit(benchmark::kMillisecond);

void BM_BareLibpng24MP(benchmark::State& state) {
  const auto& bytes = png_bytes();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
    // Beginning the read fills in the format from the file, so the override comes after it, and
    // before PNG_IMAGE_SIZE, which counts four bytes a pixel because of it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareLibpng24MP)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova::render
