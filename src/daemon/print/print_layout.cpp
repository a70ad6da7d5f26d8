/*
 * Computes the geometry of a printed image and prepares its inputs: the resolution and the opaque
 * pixels. place_image fixes the area, scale and page count once, and page_slice then derives each
 * page from that placement alone, so pages can be worked out independently. The functions share no
 * state.
 */
#include "daemon/print/print_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace kestrova {
namespace {

constexpr double kMinimumDpi = 1.0;
constexpr double kMaximumDpi = 1200.0;
constexpr double kMetresPerInch = 0.0254;

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::optional<PrintPlacement> place_image(const PrinterMetrics& m, std::uint32_t image_width,
                                          std::uint32_t image_height, double image_dpi_x,
                                          double image_dpi_y) {
  if (m.printable_width <= 0 || m.printable_height <= 0 || m.dpi_x <= 0 || m.dpi_y <= 0) return std::nullopt;
  if (image_width == 0 || image_height == 0) return std::nullopt;
  const std::int32_t mx = m.dpi_x / 2;
  const std::int32_t my = m.dpi_y / 2;
  const std::int32_t offset_x = std::max(m.offset_x, 0);
  const std::int32_t offset_y = std::max(m.offset_y, 0);
  // Only the part of the half-inch margin that the printer's own unprintable edge does not cover
  // is added. At 600 dpi with an offset of 100, the margin of 300 leaves left = 200; on paper 5100
  // wide with 4900 printable, right = min(4900, 5100 - 100 - 300) = 4700.
  std::int32_t left = std::max(mx - offset_x, 0);
  std::int32_t top = std::max(my - offset_y, 0);
  std::int32_t right = m.physical_width > 0 ? std::min(m.printable_width, m.physical_width - offset_x - mx)
                                            : m.printable_width - mx;
  std::int32_t bottom = m.physical_height > 0
                            ? std::min(m.printable_height, m.physical_height - offset_y - my)
                            : m.printable_height - my;
  PrintPlacement p;
  // On paper too small for the margins the whole printable area is used, so width and height stay
  // positive for the divisions below.
  p.area = right > left && bottom > top ? PrintArea{left, top, right - left, bottom - top}
                                        : PrintArea{0, 0, m.printable_width, m.printable_height};

  const double natural_width = static_cast<double>(m.dpi_x) * image_width / image_dpi_x;
  const double natural_height = static_cast<double>(m.dpi_y) * image_height / image_dpi_y;
  // With an area 4500 wide at 600 dpi, an image of 1920 x 1080 at 96 dpi is naturally 12000 x
  // 6750; the scale is 0.375 and the result 4500 x 2531.
  const double scale = std::min(p.area.width / natural_width, 1.0);
  // std::round rounds half away from zero.
  p.printed_width = std::max(static_cast<std::int32_t>(std::round(natural_width * scale)), 1);
  const double printed_height = natural_height * scale;
  // Tested before the cast, since converting a double that does not fit the integer type is
  // undefined.
  if (!std::isfinite(printed_height) || printed_height > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  p.printed_height = std::max(static_cast<std::int32_t>(std::round(printed_height)), 1);
  p.page_count =
      static_cast<std::int32_t>((std::int64_t{p.printed_height} + p.area.height - 1) / p.area.height);
  p.x = p.area.left + (p.area.width - p.printed_width) / 2;
  return p;
}

// One page's end and the next page's start round the same way, so slices of a shrunk image meet
// without a gap. For 500 rows printed 2500 high in an area of 1000, the pages show rows 0-200,
// 200-400 and 400-500, the last one 500 high. `page` must be below page_count.
PageSlice page_slice(const PrintPlacement& p, std::uint32_t image_height, std::int32_t page) {
  const std::int64_t start = std::int64_t{page} * p.area.height;
  const std::int64_t end = std::min(std::int64_t{page + 1} * p.area.height, std::int64_t{p.printed_height});
  const std::int64_t h = image_height;
  const std::int64_t printed = p.printed_height;
  std::int64_t first = std::min(h - 1, (start * h + printed / 2) / printed);
  // At least one source row is shown, even where a page covers less than a row.
  std::int64_t last = std::min(h, std::max(first + 1, (end * h + printed / 2) / printed));
  return {static_cast<std::int32_t>(end - start), static_cast<std::uint32_t>(first),
          static_cast<std::uint32_t>(last)};
}

double usable_dpi(double dpi) {
  return std::isfinite(dpi) && dpi >= kMinimumDpi && dpi <= kMaximumDpi ? dpi : kDefaultImageDpi;
}

std::optional<std::pair<double, double>> png_resolution_dpi(std::span<const std::uint8_t> png) {
  constexpr std::size_t kSignatureSize = 8;
  std::size_t at = kSignatureSize;
  // Chunks: length, type, data, CRC. pHYs comes before the image data.
  while (at + 8 <= png.size()) {
    const std::uint32_t length = read_be32(&png[at]);
    std::string_view type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    if (type == "IDAT" || type == "IEND") break;
    // The loop condition guarantees the 8 header bytes, so this subtraction cannot wrap; a chunk
    // claiming more data than remains ends the search.
    if (length > png.size() - at - 8) break;
    if (type == "pHYs" && length == 9) {
      const std::uint8_t* data = &png[at + 8];
      if (data[8] != 1) return std::nullopt;  // unit unknown: an aspect ratio only
      // A declared 3780 pixels per metre gives 96.012 dpi. The caller gets the value as declared,
      // with no range check here.
      return std::pair{read_be32(data) * kMetresPerInch, read_be32(data + 4) * kMetresPerInch};
    }
    at += std::size_t{length} + 12;
  }
  return std::nullopt;
}

void flatten_onto_white(std::span<std::uint8_t> bgra) {
  for (std::size_t i = 0; i + 4 <= bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    // Colour is taken as straight, not premultiplied, alpha. Black at alpha 128 becomes (0 + 127 *
    // 255 + 127) / 255 = 127.
    for (std::size_t k = 0; k < 3; ++k)
      bgra[i + k] = static_cast<std::uint8_t>((bgra[i + k] * a + (255 - a) * 255 + 127) / 255);
    bgra[i + 3] = 255;
  }
}

}  // namespace kestrova
