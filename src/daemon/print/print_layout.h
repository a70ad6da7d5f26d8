#pragma once
// The arithmetic of printing one image: where it goes on the page, at what size, over how many pages,
// and which source rows each page carries. Pure functions over plain values, in device pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kestrova {

inline constexpr double kDefaultImageDpi = 96.0;

// What the printer reports, in its device pixels.
struct PrinterMetrics {
  std::int32_t printable_width = 0;  // the printable area
  std::int32_t printable_height = 0;
  std::int32_t dpi_x = 0;  // logical dots per inch
  std::int32_t dpi_y = 0;
  std::int32_t physical_width = 0;  // the paper; 0 when unknown
  std::int32_t physical_height = 0;
  std::int32_t offset_x = 0;  // the printable area's offset on the paper
  std::int32_t offset_y = 0;
};

// Rectangles relative to the printable area's top-left corner.
struct PrintArea {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const PrintArea&, const PrintArea&) = default;
};

struct PrintPlacement {
  PrintArea area;                  // half an inch from each paper edge, inside the printable area
  std::int32_t x = 0;              // left edge of the image: centred in the area
  std::int32_t printed_width = 0;  // the image's size on paper
  std::int32_t printed_height = 0;
  std::int32_t page_count = 0;
};

// Nothing when a printer metric is 0 or below, or the printed height does not fit 32 bits. The image is
// printed at its physical size (`image_dpi_*`) and shrunk to the area's width when wider, never enlarged.
[[nodiscard]] std::optional<PrintPlacement> place_image(const PrinterMetrics& printer,
                                                        std::uint32_t image_width, std::uint32_t image_height,
                                                        double image_dpi_x, double image_dpi_y);

// One page: destination rows from the area's top, and the source rows [first_row, end_row) they show.
struct PageSlice {
  std::int32_t height = 0;
  std::uint32_t first_row = 0;
  std::uint32_t end_row = 0;
  friend bool operator==(const PageSlice&, const PageSlice&) = default;
};
[[nodiscard]] PageSlice page_slice(const PrintPlacement& placement, std::uint32_t image_height,
                                   std::int32_t page);

// An image resolution outside 1 to 1200 dpi (or not a number) stands for the default.
[[nodiscard]] double usable_dpi(double dpi);

// The resolution a PNG file declares in its pHYs chunk (pixels per metre), in dots per inch; nothing
// when it declares none or only an aspect ratio.
[[nodiscard]] std::optional<std::pair<double, double>> png_resolution_dpi(std::span<const std::uint8_t> png);

// Composes BGRA pixels onto white, rounding to nearest, and makes them opaque.
void flatten_onto_white(std::span<std::uint8_t> bgra);

}  // namespace kestrova
